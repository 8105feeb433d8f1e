// tabledb maintain: unattended maintenance of every table of directories
// and aliases, with a summary, a JSON report, a metrics file and the run
// log (maintain_run.h does the work, maintain_output.h says what it did).
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "commands.h"
#include "engine/catalog.h"
#include "engine/error.h"
#include "engine/run_log.h"
#include "error_hint.h"
#include "escape_controls.h"
#include "maintain_output.h"
#include "maintain_run.h"
#include "replace_file.h"
#include "table_json.h"

namespace tabledb {
namespace {

const char* kMaintainFooter =
    "SOURCE is a directory of tables (a path with a /: ./sales) or an alias.  An alias's\n"
    "MAINTAIN= line in aliases.ini\n"
    "gives the options for its tables (the same words: MAINTAIN=--reindex stale --wait 10m);\n"
    "those given here win.  Each table is checked; with --repair what its files prove is\n"
    "mended; with --reindex its index files are rebuilt; with --pack it is packed.  A table in\n"
    "use is tried again until --wait has passed, then left as busy.  Every table's functions\n"
    "are also written to the run log ($XDG_STATE_HOME/tabulon/runs.log).\n"
    "Exit status: 0 every table sound or done, 1 something left (busy, damage not mended, a\n"
    "failed step), 2 the run itself failed (a source, the report or the metrics file).\n";

// The run log, a table's lines as the table is done (a run stopped by a
// signal leaves every finished table's lines); a log that cannot be
// written is said once and stops nothing.
class RunLogLines {
 public:
  explicit RunLogLines(engine::RunLog log) : log_(std::move(log)) {}
  void Add(const std::vector<engine::RunLogLine>& lines) {
    try {
      log_.Append(lines);
    } catch (const std::exception& e) {
      if (!warned_)
        std::fprintf(stderr, "tabledb: warning: %s\n", EscapeControls(ErrorText(e)).c_str());
      warned_ = true;
    }
  }

 private:
  engine::RunLog log_;
  bool warned_ = false;
};

// One run-wide file option (--report, --metrics): the command line's, else
// the one the sources' MAINTAIN= lines agree on.
std::optional<std::string> RunFile(const std::vector<SourcePlan>& plans,
                                   std::optional<std::string> MaintainOptions::*file,
                                   const char* option) {
  std::optional<std::string> out;
  for (const auto& p : plans) {
    const auto& f = p.options.*file;
    if (!f) continue;
    if (out && *out != *f)
      throw UsageError{std::string("the sources' MAINTAIN= lines name different ") + option +
                       " files (" + *out + ", " + *f + "): give " + option + " here"};
    out = f;
  }
  return out;
}

std::vector<SourcePlan> Plans(const engine::Engine& eng, const std::vector<std::string>& sources,
                              const MaintainOptions& given) {
  std::vector<SourcePlan> plans;
  for (const auto& source : sources) {
    bool seen = false;
    for (const auto& p : plans) seen = seen || p.source == source;
    if (seen) continue;
    MaintainOptions defaults;
    std::string where;
    std::string words;
    try {
      words = eng.MaintainDefaults(source, &where);
    } catch (const engine::Error&) {
      // An unknown alias: the run says so for that source.
    }
    if (!words.empty()) defaults = ParseMaintainLine(words, where);
    plans.push_back({source, Merge(defaults, given)});
  }
  return plans;
}

int Maintain(const CLI::App& cmd, const std::vector<std::string>& sources,
             const MaintainWords& words) {
  engine::Engine eng;
  const MaintainOptions given = OptionsGiven(cmd, words);
  const std::vector<SourcePlan> plans = Plans(eng, sources, given);
  const auto report = RunFile(plans, &MaintainOptions::report, "--report");
  const auto metrics = RunFile(plans, &MaintainOptions::metrics, "--metrics");
  RunLogLines log{engine::RunLog(engine::Engine::DefaultRunLogFile())};
  const MaintainRun run = RunMaintenance(eng, plans, [&](const SourceRun& s, const TableRun& t) {
    Out::Put(TableSummary(s, t));
    Out::Flush();
    log.Add(LogLines(s, t, std::time(nullptr)));
  });
  for (const auto& s : run.sources) {
    if (s.error.empty()) continue;
    std::fprintf(stderr, "tabledb: %s: %s\n", EscapeControls(s.source).c_str(),
                 EscapeControls(s.error).c_str());
    log.Add(SourceFailureLines(s, run.finished));
  }
  Out::Put(RunSummary(run));
  int status = run.ExitStatus();
  auto& fs = *engine::DefaultFileSystem();
  // Each written whatever became of the other.
  auto write = [&](const std::optional<std::string>& file,
                   const std::function<std::string()>& text) {
    if (!file) return;
    try {
      ReplaceFile(fs, *file, text());
    } catch (const engine::Error& e) {
      std::fprintf(stderr, "tabledb: %s\n", EscapeControls(ErrorText(e)).c_str());
      status = 2;
    }
  };
  write(report, [&] { return Json(ReportJson(run)) + "\n"; });
  write(metrics, [&] { return MetricsText(run, ReadWhole(fs, *metrics)); });
  return status;
}

}  // namespace

Command AddMaintainCommand(CLI::App& app) {
  auto sources = std::make_shared<std::vector<std::string>>();
  auto words = std::make_shared<MaintainWords>();
  auto* cmd = app.add_subcommand(
      "maintain",
      "check every table of each SOURCE (directory or alias) and, as asked, repair, reindex "
      "and pack it; tables in use are tried again; a summary, a JSON report, metrics");
  cmd->add_option("SOURCE", *sources, "a directory of tables, or an alias")
      ->required()
      ->type_name("");
  AddMaintainOptions(cmd, words.get());
  cmd->footer(kMaintainFooter);
  return {cmd, [cmd, sources, words] {
            try {
              return Maintain(*cmd, *sources, *words);
            } catch (const engine::Error& e) {
              // The run itself failed (its output could not be written, say).
              std::fprintf(stderr, "tabledb: %s\n", EscapeControls(ErrorText(e)).c_str());
              return 2;
            }
          }};
}

}  // namespace tabledb
