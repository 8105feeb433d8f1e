// tabledb export: tables, directories and aliases into CSV files, an SQLite
// database, a PostgreSQL script or a PostgreSQL server.  The engine reads
// each table (engine/export_reader.h); the target's writer
// (engine/tools/export) takes the rows; this file names the tables in the
// target, carries each one over and says what happened.
#include <unistd.h>

#include <memory>
#include <string>

#include "commands.h"
#include "core/codepages.h"
#include "engine/catalog.h"
#include "engine/error.h"
#include "engine/export_reader.h"
#include "error_hint.h"
#include "escape_controls.h"
#include "export_report.h"
#include "export_sources.h"
#include "target_writer.h"

namespace tabledb {
namespace {

namespace ex = engine::exporting;

struct ExportArgs {
  std::vector<std::string> sources;
  std::string to, format, codepage;
  std::vector<std::string> tables;
  bool deleted = false, replace = false;
};

const char* kExportFooter =
    "TARGET: FILE.csv (one table), a directory (one NAME.csv per table), FILE.sqlite or FILE.db\n"
    "(SQLite), FILE.sql (a script for psql -f), or postgresql://... (loaded with COPY; keep the\n"
    "password in ~/.pgpass or PGPASSWORD, not in the URI).  A value that cannot be read is NULL "
    "and\n"
    "listed on standard error; the rest is exported.\n"
    "Exit status: 0 when every table and value went over, 1 when one did not (or a table changed\n"
    "while it was read), 2 on wrong usage.\n";

// One table of the export: its source and its name in the target.
struct Job {
  ExportSource source;
  std::string name;
};

// The target's names of the tables: their files' stems, made unique.
std::vector<Job> NameJobs(std::vector<ExportSource> sources, size_t max_bytes,
                          ExportReport& report) {
  ex::NameSet names(max_bytes);
  std::vector<Job> jobs;
  for (auto& s : sources) {
    const std::string stem = s.file.substr(0, s.file.rfind('.'));
    std::string name = names.Take(stem, "table");
    if (name != stem)
      report.Note(s.path + " is exported as " + name +
                  (name.size() < stem.size() ? ": the target's names are shorter"
                                             : ": another table has that name"));
    jobs.push_back({std::move(s), std::move(name)});
  }
  return jobs;
}

// A target file that lies among the sources (an SQLite .db file in the
// directory being exported, say) is not a source.
void LeaveOutTheTarget(const targets::Target& target, engine::FileSystem& fs,
                       std::vector<ExportSource>* sources, ExportReport& report) {
  engine::FileStat t;
  if (target.kind == targets::Kind::kPostgres || !fs.Stat(target.location, &t) || !t.is_regular)
    return;
  std::erase_if(*sources, [&](const ExportSource& s) {
    engine::FileStat st;
    const bool same = fs.Stat(s.path, &st) && st.identity == t.identity;
    if (same) report.Note(s.path + " is the target itself: it is not exported");
    return same;
  });
}

class TableExport {
 public:
  TableExport(const ExportArgs& args, targets::TargetWriter& writer, ExportReport& report)
      : args_(args), writer_(writer), report_(report) {}

  // Carries one table over; returns false when something of it did not.
  bool Run(const Job& job) {
    bool keyless = false;
    for (;;) {
      try {
        return Say(job, Read(job, keyless));
      } catch (const targets::KeyRefused& e) {
        if (keyless) throw;
        // Exported again without the key, rather than without the rows.
        keyless = true;
        report_.Note(std::string(e.what()) + ": " + job.name +
                     " is exported without its primary key");
      }
    }
  }

 private:
  ex::TableReading Read(const Job& job, bool keyless) {
    engine::OpenOptions options;
    options.codepage = args_.codepage;
    ex::ReadHooks hooks;
    hooks.plan = [&](const engine::TableHandle& t) {
      ex::PlanOptions po;
      po.deleted = args_.deleted;
      po.max_name_bytes = writer_.max_name_bytes();
      ex::TablePlan plan = ex::PlanExport(t.structure(), t.path(), job.name, po);
      if (keyless) plan.primary_key.clear();
      return plan;
    };
    hooks.progress = [&](int64_t done, int64_t total) {
      report_.Progress(job.source.path, done, total);
    };
    return ex::ReadTableForExport(*job.source.db, job.source.file, options, writer_, hooks);
  }

  bool Say(const Job& job, const ex::TableReading& r) {
    report_.EndProgress();
    for (const auto& n : r.plan.notes) report_.Note(n);
    if (writer_.has_indexes())
      for (const auto& n : r.plan.index_notes) report_.Note(n);
    for (const auto& n : writer_.TakeNotes()) report_.Note(n);
    for (const auto& p : r.problems) report_.NullValue(p.Text(job.source.path));
    if (r.problem_count > static_cast<int64_t>(r.problems.size()))
      report_.Problem(job.source.path + ": " +
                      Grouped(r.problem_count - static_cast<int64_t>(r.problems.size())) +
                      " more values could not be read and are NULL (not listed)");
    if (r.values_without_nul > 0)
      report_.Note(job.source.path + ": " + Grouped(r.values_without_nul) +
                   " text values held NUL characters, which are left out");
    if (r.changed)
      report_.Problem(job.source.path + ": another program changed the table while it was read, " +
                      std::to_string(r.readings) +
                      " times; the last reading is exported and may mix old and new records");
    Out::Printf("%s -> %s: %s records\n", EscapeControls(job.source.path).c_str(),
                EscapeControls(job.name).c_str(), Grouped(r.rows).c_str());
    return r.problem_count == 0 && !r.changed;
  }

  const ExportArgs& args_;
  targets::TargetWriter& writer_;
  ExportReport& report_;
};

int RunExport(const ExportArgs& args) {
  targets::Target target;
  try {
    target = targets::ParseTarget(args.to, args.format);
  } catch (const targets::BadTarget& b) {
    throw UsageError{b.text};
  }
  // An unknown code page is said once, not once per table.
  if (!args.codepage.empty()) engine::core::CanonicalCodepage(args.codepage);
  engine::Engine eng;
  std::vector<ExportSource> sources = ResolveExportSources(eng, args.sources, args.tables);
  auto writer = targets::MakeWriter(target, eng.shared_fs());
  ExportReport report(isatty(STDERR_FILENO) == 1);
  LeaveOutTheTarget(target, eng.fs(), &sources, report);
  if (sources.empty()) throw engine::Error(engine::ErrorKind::kNotFound, "No tables to export");
  std::vector<Job> jobs = NameJobs(std::move(sources), writer->max_name_bytes(), report);
  std::vector<std::string> names;
  for (const auto& j : jobs) names.push_back(j.name);
  writer->Open(names, args.replace);
  TableExport one(args, *writer, report);
  bool all = true;
  for (const auto& job : jobs) {
    try {
      all = one.Run(job) && all;
    } catch (const engine::Error& e) {
      report.Problem(job.source.path + ": not exported: " + ErrorText(e));
      all = false;
    }
  }
  writer->Finish();
  return all ? 0 : 1;
}

}  // namespace

Command AddExportCommand(CLI::App& app) {
  auto args = std::make_shared<ExportArgs>();
  auto* cmd = app.add_subcommand(
      "export",
      "tables (a table, a directory or an alias: all its tables) into CSV, SQLite or PostgreSQL, "
      "keeping the types, keys and indexes");
  cmd->add_option("SOURCE", args->sources,
                  "a table file, ALIAS:NAME, a directory (with a '/') or an alias name")
      ->required()
      ->type_name("");
  cmd->add_option("--to", args->to, "where the tables go (see below)")
      ->required()
      ->type_name("TARGET");
  cmd->add_option("--format", args->format,
                  "csv, sqlite, sql (a PostgreSQL script) or postgresql, when TARGET's name does "
                  "not say")
      ->type_name("FORMAT");
  cmd->add_option("--tables", args->tables,
                  "of the directories and aliases, only these tables (names or stems, any letter "
                  "case, * and ?; comma-separated or repeated)")
      ->type_name("NAMES")
      ->delimiter(',');
  cmd->add_flag("--deleted", args->deleted,
                "the records marked deleted too, with a boolean column _deleted");
  cmd->add_flag("--replace", args->replace,
                "replace tables the target already has (otherwise they are refused and nothing "
                "is written)");
  cmd->add_option("--codepage", args->codepage,
                  "read the tables' text in code page CP, whatever their marks or their alias "
                  "says")
      ->type_name("CP");
  cmd->footer(kExportFooter);
  return {cmd, [args] { return RunExport(*args); }};
}

}  // namespace tabledb
