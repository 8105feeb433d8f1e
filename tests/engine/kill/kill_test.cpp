// Kill test: `tabledb pack` and `tabledb reindex` on tables of 100,000
// records (40,000 with a three-tag index; a tenth under the sanitizers) in
// a child process, killed with SIGKILL at 50 moments spread over the run.
// Tables: FoxPro 2 with .FPT; dBASE III+ with .DBT and .NDX; dBASE IV with
// .DBT and a production .MDX; FoxPro 2 with .FPT and a structural .CDX; a
// keyed Paradox 7 table with .MB, .PX and secondary .Xnn/.Ynn and .XGn/.YGn
// indexes (reindex).  After
// each kill the table opens (which finishes or undoes the interrupted
// commit), it holds exactly its old records or exactly the new ones (no
// live record lost or changed), and no staged or journal file is left.
//
// Moments: a clean run is timed, and the moment its commit journal appears
// is watched for.  Twenty kills are spread evenly over the whole run.
// Thirty aim at the commit, where the syncs, the journal rename and the
// roll forward are: around an estimate of its moment (first where the
// journal appeared, else nine tenths into the run) that each kill moves
// later when it came too early (rolled back) and earlier when the command
// had already finished.  Where they land depends on timing: how many came
// after the commit point is printed, not checked.  Kills at every rename of
// the roll forward, on every machine, are kill_after_commit_test.cpp.  A SIGKILL loses nothing the
// kernel has, so the tables live on a RAM disk (/dev/shm) when it has room, which keeps the syncs
// cheap; else in the temporary directory.  A recovered table whose files are byte for byte those of
// the original (or of a clean run) is the old (or the new) table; those two were checked record by
// record and verified once, so each kill costs a file compare.  Whether a
// kill came before or after the commit shows in the inode of the file the
// command replaces (a commit renames new files into place).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "../bench/make_ndx.h"
#include "engine/error.h"
#include "engine/paradox_writer.h"
#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/empty_index.h"
#include "support/table_state.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TableState;
using testing_support::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Records per table: 100,000, but 40,000 for the tables whose three-tag
// index makes every run three times longer; a tenth of that under the
// sanitizers, which make every step ten times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kScale = 10;
#else
constexpr int64_t kScale = 1;
#endif
constexpr int kMoments = 50;
constexpr int kSpread = 20;  // of them evenly over the whole run

using Files = std::map<std::string, std::string>;

Files ReadFiles(const std::string& dir) {
  Files out;
  for (auto& e : fs::directory_iterator(dir))
    out[e.path().filename().string()] = testing_support::ReadFileBytes(e.path().string());
  return out;
}

void CopyFiles(const std::string& from, const std::string& to) {
  for (auto& e : fs::directory_iterator(to)) fs::remove_all(e.path());
  for (auto& e : fs::directory_iterator(from))
    fs::copy_file(e.path(), fs::path(to) / e.path().filename());
}

pid_t Spawn(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A directory for the big tables: on /dev/shm when it has room (a RAM disk
// keeps a kill test's hundred syncs cheap), else in the temporary folder.
class KillDir {
 public:
  KillDir() {
    struct statvfs vs;
    if (::statvfs("/dev/shm", &vs) == 0 && ::access("/dev/shm", W_OK) == 0 &&
        static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize > (uint64_t{1} << 30)) {
      std::string tmpl = "/dev/shm/tabulon-kill-XXXXXX";
      if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    if (path_.empty()) {
      fallback_ = std::make_unique<TempDir>();
      path_ = fallback_->path();
    }
  }
  ~KillDir() {
    if (!fallback_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::unique_ptr<TempDir> fallback_;
};

enum class Kind { kFoxPro, kDbaseNdx, kDbaseMdx, kFoxProCdx, kParadox };

struct Case {
  const char* name;
  const char* command;  // pack or reindex
  Kind kind;
  int64_t records;  // before scaling
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.command << " of " << c.name; }

// Fills `dir` with the table of case `c`; returns the table's file name and
// sets `replaced` to the file the command replaces.
std::string MakeTable(const Case& c, const std::string& dir, std::string* replaced) {
  using engine::xindex::IndexFile;
  if (c.kind == Kind::kParadox) {
    engine::ParadoxTableSpec table_def;
    table_def.version = 0x0C;
    table_def.block_kib = 4;
    table_def.fields = {{"Id", 'I', 0}, {"Customer", 'A', 16}, {"Qty", 'S', 0}, {"Note", 'M', 11}};
    table_def.key_fields = 1;
    table_def.indexes = {{"", {"Customer"}, false, false},
                         {"ByQty", {"Qty", "Customer"}, false, false}};
    std::vector<std::vector<engine::Value>> rows;
    const int64_t n = c.records / kScale;
    rows.reserve(n);
    for (int64_t i = 0; i < n; ++i) {
      engine::Value memo;
      if (i % 4 == 0)
        memo = engine::TextValue("note " + std::to_string(i) + std::string(i % 50, 'n'));
      rows.push_back({engine::IntValue((n - i) * 3),
                      engine::TextValue("cust" + std::to_string(i % 997)),
                      engine::IntValue(i % 300), memo});
    }
    engine::WriteParadoxTable(*engine::DefaultFileSystem(), dir + "/BIG.DB", table_def, rows);
    *replaced = "BIG.PX";
    return "BIG.DB";
  }
  testing_support::SampleDbf s;
  s.version = c.kind == Kind::kDbaseNdx ? 0x83 : c.kind == Kind::kDbaseMdx ? 0x8B : 0xF5;
  s.records = c.records / kScale;
  s.deleted_every = 10;
  s.long_memos = false;
  s.memo_every = 4;
  const std::string path = dir + "/BIG.DBF";
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), path, s);
  switch (c.kind) {
    case Kind::kDbaseNdx:
      bench_support::WriteEmptyNdx(*engine::DefaultFileSystem(), dir + "/BIG.NDX", "NAME", 24);
      *replaced = "BIG.NDX";
      break;
    case Kind::kDbaseMdx:
      testing_support::CreateEmptyIndex(IndexFile::kMdx, dir + "/BIG.MDX",
                                        {{"BYNAME", "UPPER(NAME)", "", 'C', 24},
                                         {"BYQTY", "QTY", "", 'N', 12, false, true},
                                         {"LIVE", "DAY", ".NOT.DELETED()", 'D', 8}});
      testing_support::SetProductionFlag(path);
      *replaced = "BIG.MDX";
      break;
    case Kind::kFoxProCdx:
      testing_support::CreateEmptyIndex(IndexFile::kCdx, dir + "/BIG.CDX",
                                        {{"BYNAME", "UPPER(NAME)", "", 'C', 24},
                                         {"BYQTY", "QTY", "", 'N', 8, false, true},
                                         {"LIVE", "DTOS(DAY)", "!DELETED()", 'C', 8}});
      testing_support::SetProductionFlag(path);
      *replaced = "BIG.CDX";
      break;
    default:
      *replaced = "";
      break;
  }
  if (!replaced->empty()) engine::OpenTablePath(nullptr, path, true)->Reindex();
  if (std::string(c.command) == "pack" || replaced->empty()) *replaced = "BIG.DBF";
  return "BIG.DBF";
}

class KillTest : public testing::TestWithParam<Case> {};

TEST_P(KillTest, KilledAtFiftyMoments) {
  const Case& param = GetParam();
  const std::string tabledb = testing_support::BinPath("tabledb");
  if (::access(tabledb.c_str(), X_OK) != 0) GTEST_SKIP() << "tabledb is not built: " << tabledb;
  KillDir templ, work;
  std::string replaced_name;
  const std::string file = MakeTable(param, templ.path(), &replaced_name);
  const bool pack = std::string(param.command) == "pack";
  // The old table and a clean run's one, checked record by record.
  auto check = [](const std::string& path, TableState* state) {
    auto t = engine::OpenTablePath(nullptr, path, true);
    auto rep = t->Verify();
    EXPECT_TRUE(rep.ok()) << path << ": " << rep.Text();
    *state = testing_support::ReadState(*t);
  };
  TableState old_state, new_state;
  check(templ / file, &old_state);
  const Files old_files = ReadFiles(templ.path());
  const std::string replaced = work / replaced_name;
  const std::string journal = work / ("." + file + ".tdbjournal");

  // Two clean runs; the second, with warm caches as the killed ones have,
  // sets the length of the run, and is watched for its commit journal.
  Clock::duration run{}, journal_at{-1};
  pid_t pid = 0;
  int status = 0;
  for (int round = 0; round < 2; ++round) {
    CopyFiles(templ.path(), work.path());
    const ino_t before = Inode(replaced);
    auto start = Clock::now();
    pid = Spawn({tabledb, param.command, work / file});
    journal_at = Clock::duration{-1};
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (journal_at.count() < 0 && (Exists(journal) || Inode(replaced) != before))
        journal_at = Clock::now() - start;
    }
    run = Clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tabledb failed";
  }
  check(work / file, &new_state);
  EXPECT_EQ(new_state, pack ? testing_support::PackedState(old_state) : old_state);
  const Files new_files = ReadFiles(work.path());
  ASSERT_FALSE(testing::Test::HasFailure());

  // Where the commit is thought to be; the aimed kills move it.
  using Micros = std::chrono::microseconds;
  const double run_us = static_cast<double>(std::chrono::duration_cast<Micros>(run).count());
  double aim_us = journal_at.count() >= 0
                      ? static_cast<double>(std::chrono::duration_cast<Micros>(journal_at).count())
                      : run_us * 0.9;
  // The estimate moves by a step that doubles while the kills keep landing
  // on one side of the commit and halves when they cross it.
  const double min_step_us = std::max(20.0, run_us / 200);
  double step_us = min_step_us;
  int last_dir = 0;

  int rolled_back = 0, completed = 0, finished_before_kill = 0, killed_in_commit = 0;
  for (int i = 0; i < kMoments; ++i) {
    const bool aimed = i >= kSpread;
    // Aimed kills: at the estimate, or a little either side of it in turn.
    static const int kOffsets[] = {0, -1, 1, 0, -2, 2};
    double at_us =
        aimed ? aim_us + min_step_us * kOffsets[(i - kSpread) % 6] : run_us * (i + 0.5) / kSpread;
    auto at = Micros(static_cast<int64_t>(std::max(0.0, at_us)));
    SCOPED_TRACE("kill " + std::to_string(i + 1) + " at " + std::to_string(at.count()) + " us");
    CopyFiles(templ.path(), work.path());
    const ino_t before = Inode(replaced);
    pid = Spawn({tabledb, param.command, work / file});
    std::this_thread::sleep_for(at);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    const bool finished = WIFEXITED(status);
    if (finished) ++finished_before_kill;

    try {
      engine::OpenTablePath(nullptr, work / file, true);  // recovers
    } catch (const engine::Error& e) {
      FAIL() << "the table does not open after the kill: " << e.what();
    }
    Files now = ReadFiles(work.path());
    const bool committed = Inode(replaced) != before;
    if (now == old_files || now == new_files) {
      ++(committed ? completed : rolled_back);
      if (now != (committed ? new_files : old_files) && old_files != new_files)
        ADD_FAILURE() << (committed ? "committed, but the files are the old ones"
                                    : "not committed, but the files are new");
    } else {
      // Not byte-identical to either: judge it by its records.
      std::string names;
      for (auto& [n, b] : now) {
        names += n + " ";
        if (n[0] == '.') ADD_FAILURE() << "left behind after recovery: " << n;
      }
      auto t = engine::OpenTablePath(nullptr, work / file, true);
      auto rep = t->Verify();
      EXPECT_TRUE(rep.ok()) << rep.Text();
      TableState st = testing_support::ReadState(*t);
      if (st == old_state || st == new_state)
        ++(st == old_state ? rolled_back : completed);
      else
        ADD_FAILURE() << "the table holds neither its old nor its new records (" << st.size()
                      << " records); files: " << names;
    }
    if (!finished && committed) ++killed_in_commit;
    if (aimed) {
      const int dir = finished ? -1 : committed ? 0 : 1;
      step_us = dir != 0 && dir == last_dir ? step_us * 2 : std::max(min_step_us, step_us / 2);
      aim_us = std::max(0.0, aim_us + dir * step_us);
      last_dir = dir;
    }
    if (testing::Test::HasFailure()) break;
  }
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::cout << "[ exercised ] kill of tabledb " << param.command << ", " << param.name << ", "
            << param.records / kScale << " records, run " << ms(run) << " ms (journal at "
            << (journal_at.count() >= 0 ? std::to_string(ms(journal_at)) + " ms" : std::string("?"))
            << "): " << kMoments << " kills, " << rolled_back << " rolled back, " << completed
            << " completed (" << killed_in_commit << " killed after the commit point, "
            << finished_before_kill << " had finished before the kill)\n";
}

std::string CaseName(const testing::TestParamInfo<Case>& p) {
  static const char* const kNames[] = {"FoxPro", "DBase_Ndx", "DBase_Mdx", "FoxPro_Cdx", "Paradox"};
  return std::string(p.param.command) + "_" + kNames[static_cast<int>(p.param.kind)];
}

INSTANTIATE_TEST_SUITE_P(
    Tables, KillTest,
    testing::Values(Case{"FoxPro 2 with FPT", "pack", Kind::kFoxPro, 100000},
                    Case{"dBASE III+ with DBT and NDX", "pack", Kind::kDbaseNdx, 100000},
                    Case{"dBASE IV with DBT and MDX", "pack", Kind::kDbaseMdx, 40000},
                    Case{"FoxPro 2 with FPT and CDX", "reindex", Kind::kFoxProCdx, 40000},
                    Case{"dBASE III+ with DBT and NDX", "reindex", Kind::kDbaseNdx, 100000},
                    Case{"Paradox 7 with MB, PX, X/Y and XG/YG", "reindex", Kind::kParadox,
                         100000}),
    CaseName);

}  // namespace
