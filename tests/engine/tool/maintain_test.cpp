// tabledb maintain over a directory of tables as a night's run finds them:
// sound, with a stale index, with a damaged header, one that cannot be
// opened, a Paradox table, and tables another process holds (released
// while the run waits, or held to the end); its exit statuses, summary,
// JSON report, metrics file (read by prometheus_client's parser, and by
// promtool where it is installed), run log, and an alias's MAINTAIN=
// defaults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/empty_index.h"
#include "support/needs.h"
#include "support/paradox_sample.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::BinPath;
using testing_support::ProgramOutput;
using testing_support::ReadFileBytes;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// A dBASE III table with an .NTX on NAME its own reindex filled.
void IndexedTable(const std::string& path, int64_t records = 20) {
  testing_support::SampleDbf sample;
  sample.version = 0x03;
  sample.records = records;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), path, sample);
  const std::string ntx = path.substr(0, path.size() - 4) + ".NTX";
  testing_support::CreateEmptyIndex(engine::xindex::IndexFile::kNtx, ntx,
                                    {{"NAME", "NAME", "", 'C', 24}});
  auto r = RunCommand({BinPath("tabledb"), "reindex", path});
  ASSERT_EQ(r.rc, 0) << r.err;
}

// Changes bytes of a file in place.
void Patch(const std::string& path, size_t offset, const std::string& bytes) {
  std::string b = ReadFileBytes(path);
  b.replace(offset, bytes.size(), bytes);
  WriteFileBytes(path, b);
}

// The first record's NAME, so the index no longer matches it.
void MakeStale(const std::string& path) {
  const std::string b = ReadFileBytes(path);
  const size_t header = static_cast<uint8_t>(b[8]) | static_cast<uint8_t>(b[9]) << 8;
  Patch(path, header + 1, "ZZZZ");
}

// The header counts records the file does not hold.
void CountTooMany(const std::string& path, uint8_t records) {
  Patch(path, 4, std::string(1, static_cast<char>(records)));
}

class MaintainTool : public ::testing::Test {
 protected:
  // tabledb maintain ARGS..., with the test's own aliases and run log.
  ProgramOutput Maintain(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"env", "XDG_CONFIG_HOME=" + config_.path(),
                                     "XDG_STATE_HOME=" + state_.path(), BinPath("tabledb"),
                                     "maintain"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
  }
  std::string LogPath() const { return state_ / "tabulon/runs.log"; }
  // The run log's lines as their six fields.
  std::vector<std::vector<std::string>> LogLines() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(ReadFileBytes(LogPath()));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::istringstream f(line);
      std::string field;
      while (std::getline(f, field, '\t')) fields.push_back(field);
      if (!line.empty() && line.back() == '\t') fields.push_back("");
      out.push_back(fields);
    }
    return out;
  }
  void WriteAliases(const std::string& text) {
    std::filesystem::create_directories(config_ / "tabledb");
    WriteFileBytes(config_ / "tabledb/aliases.ini", text);
  }

  TempDir dir_, config_, state_, out_;
};

// The outcome of each table in a report, by table name.
std::map<std::string, std::string> Outcomes(const json& report) {
  std::map<std::string, std::string> out;
  for (const auto& s : report["sources"])
    for (const auto& t : s["tables"]) out[t["table"]] = t["outcome"];
  return out;
}

// A metrics file read by prometheus_client's parser: every family has its
// help and is a gauge, no series comes twice; the samples by name.
std::map<std::string, double> ReadMetrics(const std::string& path) {
  std::map<std::string, double> out;
  const std::string reader = std::string(TABULON_SOURCE_DIR) + "/tests/oracles/prom_read.py";
  auto r = RunCommand({"/usr/bin/python3", reader, path});
  if (r.rc != 0 && r.err.find("ModuleNotFoundError") != std::string::npos) {
    ADD_FAILURE() << "python3-prometheus-client is not installed (scripts/install-deps)";
    return out;
  }
  EXPECT_EQ(r.rc, 0) << r.err;
  const json families = json::parse(r.out, nullptr, false);
  EXPECT_TRUE(families.is_array()) << r.out;
  if (!families.is_array()) return out;
  std::set<std::string> series;
  for (const auto& fam : families) {
    EXPECT_EQ(fam["type"], "gauge") << fam["name"];
    EXPECT_FALSE(fam["help"].get<std::string>().empty()) << fam["name"];
    for (const auto& s : fam["samples"]) {
      EXPECT_TRUE(series.insert(s["name"].get<std::string>() + s["labels"].dump()).second)
          << "twice: " << s["name"] << s["labels"].dump();
      out[s["name"]] = s["value"];
    }
  }
  const std::string text = ReadFileBytes(path);
  EXPECT_TRUE(!text.empty() && text.back() == '\n');
  // promtool, where Debian's prometheus package is installed, lints it too.
  if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
    auto lint = RunCommand({"promtool", "check", "metrics"}, text);
    EXPECT_EQ(lint.rc, 0) << lint.out << lint.err;
  }
  return out;
}

// One directory, three runs: a check alone, a dry run, then everything;
// what each found, did and left, in the summary, the report, the metrics
// and the run log.
TEST_F(MaintainTool, ADirectoryOfTablesAsANightFindsThem) {
  IndexedTable(dir_ / "SOUND.DBF");
  IndexedTable(dir_ / "STALE.DBF");
  MakeStale(dir_ / "STALE.DBF");
  testing_support::SampleDbf plain;
  plain.version = 0x03;
  plain.records = 10;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir_ / "COUNT.DBF", plain);
  CountTooMany(dir_ / "COUNT.DBF", 14);
  WriteFileBytes(dir_ / "BROKEN.DBF", "not a table at all");
  testing_support::WriteOrdersTable(dir_.path(), 30);

  auto check = Maintain({dir_.path()});
  EXPECT_EQ(check.rc, 1) << check.out << check.err;
  for (const char* line :
       {"/SOUND.DBF: sound\n", "/STALE.DBF: left\n", "/COUNT.DBF: left\n", "/BROKEN.DBF: failed\n",
        "/ORDERS.DB: sound\n", "5 tables, 4 checked, 2 with damage or hazards"})
    EXPECT_NE(check.out.find(line), std::string::npos) << line << "\n" << check.out;

  const auto before = testing_support::SnapshotDir(dir_.path());
  auto dry = Maintain({dir_.path(), "--dry-run", "--reindex", "all", "--repair", "--pack"});
  EXPECT_EQ(dry.rc, 1) << dry.out;
  EXPECT_NE(dry.out.find("would rebuild STALE.NTX"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("would pack the table"), std::string::npos) << dry.out;
  EXPECT_EQ(testing_support::SnapshotDir(dir_.path()), before);

  const std::string report = out_ / "night.json", metrics = out_ / "night.prom";
  auto all = Maintain({dir_.path(), "--reindex", "stale", "--repair", "--pack", "--report", report,
                       "--metrics", metrics});
  EXPECT_EQ(all.rc, 1) << all.out << all.err;  // BROKEN.DBF is left
  const json r = json::parse(ReadFileBytes(report), nullptr, false);
  ASSERT_TRUE(r.is_object()) << ReadFileBytes(report);
  EXPECT_EQ(r["exit_status"], 1);
  EXPECT_EQ(Outcomes(r), (std::map<std::string, std::string>{{"BROKEN.DBF", "failed"},
                                                             {"COUNT.DBF", "done"},
                                                             {"ORDERS.DB", "sound"},
                                                             {"SOUND.DBF", "done"},
                                                             {"STALE.DBF", "done"}}));
  for (const char* t : {"SOUND.DBF", "STALE.DBF", "COUNT.DBF", "ORDERS.DB"}) {
    auto v = RunCommand({BinPath("tabledb"), "verify", dir_ / t});
    EXPECT_EQ(v.rc, 0) << t << ": " << v.out;
  }
  const auto m = ReadMetrics(metrics);
  const std::map<std::string, double> want = {
      {"tabulon_maintain_tables", 5},
      {"tabulon_maintain_tables_checked", 4},
      {"tabulon_maintain_tables_damaged", 2},
      {"tabulon_maintain_tables_repaired", 2},
      {"tabulon_maintain_tables_rebuilt", 0},
      {"tabulon_maintain_tables_packed", 3},
      {"tabulon_maintain_tables_busy", 0},
      {"tabulon_maintain_tables_left", 1},
      {"tabulon_maintain_source_listed", 1},
      {"tabulon_maintain_last_success_timestamp_seconds", 0}};
  for (const auto& [name, value] : want) EXPECT_EQ(m.count(name) ? m.at(name) : -1, value) << name;
  EXPECT_GT(m.count("tabulon_maintain_last_run_timestamp_seconds")
                ? m.at("tabulon_maintain_last_run_timestamp_seconds")
                : 0,
            1.7e9);

  // With the unreadable file gone the run leaves nothing: a success, which
  // the next failing run's metrics keep.
  std::filesystem::remove(dir_ / "BROKEN.DBF");
  EXPECT_EQ(Maintain({dir_.path(), "--metrics", metrics}).rc, 0);
  const double success = ReadMetrics(metrics)["tabulon_maintain_last_success_timestamp_seconds"];
  EXPECT_GT(success, 1.7e9);
  MakeStale(dir_ / "SOUND.DBF");
  EXPECT_EQ(Maintain({dir_.path(), "--metrics", metrics}).rc, 1);
  EXPECT_EQ(ReadMetrics(metrics)["tabulon_maintain_last_success_timestamp_seconds"], success);
  // Without --repair the stale index is what --reindex stale rebuilds.
  auto stale = Maintain({dir_.path(), "--reindex", "stale"});
  EXPECT_EQ(stale.rc, 0) << stale.out;
  EXPECT_NE(stale.out.find("/SOUND.DBF: done\n"), std::string::npos) << stale.out;
  EXPECT_NE(stale.out.find("/STALE.DBF: sound\n"), std::string::npos) << stale.out;

  // The log: six fields a line, each run's functions of each table.
  std::map<std::string, int> seen;
  for (const auto& f : LogLines()) {
    ASSERT_EQ(f.size(), 6u) << (f.empty() ? "" : f[0]);
    EXPECT_EQ(f[1], dir_.path());
    ++seen[f[2] + " " + f[3] + " " + f[4]];
  }
  // With --repair the damaged index was rebuilt by the repair.
  EXPECT_EQ(seen["STALE.DBF repair done"], 1);
  EXPECT_EQ(seen["COUNT.DBF repair done"], 1);
  EXPECT_EQ(seen["SOUND.DBF reindex done"], 1);
  EXPECT_EQ(seen["BROKEN.DBF verify failed"], 3);
  EXPECT_EQ(seen["ORDERS.DB pack skipped"], 2);  // the dry run's and the real one
  EXPECT_EQ(seen["SOUND.DBF verify ok"], 4);
}

// Two tables held by another process: one let go while the run waits is
// maintained, the other is left as busy when the wait runs out.
TEST_F(MaintainTool, ATableInUseIsTriedAgainUntilTheWaitRunsOut) {
  IndexedTable(dir_ / "FREED.DBF");
  IndexedTable(dir_ / "HELD.DBF");
  testing_support::HeldProgram freed({BinPath("tabledb"), "hold", dir_ / "FREED.DBF"});
  testing_support::HeldProgram held({BinPath("tabledb"), "hold", dir_ / "HELD.DBF"});
  ASSERT_EQ(freed.line(), "holding");
  ASSERT_EQ(held.line(), "holding");
  const std::string report = out_ / "busy.json";
  ProgramOutput run;
  std::thread maintain([&] {
    run = Maintain({dir_.path(), "--reindex", "all", "--wait", "3s", "--report", report});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  freed.Release();
  maintain.join();
  EXPECT_EQ(run.rc, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("/HELD.DBF: busy (in use at each of"), std::string::npos) << run.out;
  const json r = json::parse(ReadFileBytes(report), nullptr, false);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(Outcomes(r),
            (std::map<std::string, std::string>{{"FREED.DBF", "done"}, {"HELD.DBF", "busy"}}));
  for (const auto& t : r["sources"][0]["tables"]) EXPECT_GE(t["attempts"].get<int>(), 2);
  EXPECT_EQ(r["sources"][0]["counts"]["busy"], 1);
  int busy_lines = 0;
  for (const auto& f : LogLines()) busy_lines += f[2] == "HELD.DBF" && f[4] == "busy";
  EXPECT_EQ(busy_lines, 2);  // verify and reindex
}

// An alias's MAINTAIN= line is the run's options when none are given (a
// timer's run), the command line's win, and a mistake there or an unknown
// source fails the run with status 2.
TEST_F(MaintainTool, AnAliasGivesItsDefaultsAndTheCommandLineWins) {
  IndexedTable(dir_ / "CUST.DBF");
  const std::string report = out_ / "with space.json";
  WriteAliases("[NIGHT]\nPATH=" + dir_.path() + "\nMAINTAIN=--reindex all --report \"" + report +
               "\"\n[BAD]\nPATH=" + dir_.path() + "\nMAINTAIN=--reindex sometimes\n");
  auto timer = Maintain({"NIGHT"});
  EXPECT_EQ(timer.rc, 0) << timer.out << timer.err;
  EXPECT_NE(timer.out.find("NIGHT:CUST.DBF: done\n"), std::string::npos) << timer.out;
  const json r = json::parse(ReadFileBytes(report), nullptr, false);
  ASSERT_TRUE(r.is_object()) << "no report at " << report;
  EXPECT_EQ(r["sources"][0]["options"]["reindex"], "all");

  auto own = Maintain({"night", "--reindex", "none"});
  EXPECT_EQ(own.rc, 0) << own.err;
  EXPECT_NE(own.out.find("night:CUST.DBF: sound\n"), std::string::npos) << own.out;

  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"BAD"}, "aliases.ini, line 6 (alias BAD): MAINTAIN=--reindex sometimes"},
      {{"NOSUCH"}, "Unknown alias: NOSUCH"},
      {{dir_ / "none"}, "Directory does not exist"},
      {{"NIGHT", "--wait", "soon"}, "--wait soon: not a duration"},
  };
  for (const Case& c : cases) {
    auto o = Maintain(c.args);
    EXPECT_EQ(o.rc, 2) << c.args[0] << ": " << o.out;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
}

}  // namespace
