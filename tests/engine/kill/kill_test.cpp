// Kill test: `tabledb pack` and `tabledb reindex` on tables of 100,000
// records with a memo file (FoxPro .FPT, dBASE .DBT) and an .NDX index,
// killed with SIGKILL at 50 moments spread over the run.  After each kill the table opens (which finishes or undoes
// the interrupted commit), verify passes, it holds exactly its old records
// or exactly the packed ones (no live record lost or changed), and no
// staged or journal file is left behind.
//
// Half the moments are spread evenly over the whole run, half over its last
// fifth, where the syncs, the commit point and the roll forward are.  A
// recovered table whose files are byte for byte those of the original (or
// of a clean run) is the old (or the new) table; those two were checked
// record by record and verified once, so each kill costs a file compare.
// Whether a kill came before or after the commit shows in the inode of the
// file the command replaces (a commit renames new files into place).
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "engine/error.h"
#include "engine/table.h"
#include "../bench/make_ndx.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/table_state.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TableState;
using testing_support::TempDir;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kRecords = 20000;  // the sanitizers make every step slower
#else
constexpr int64_t kRecords = 100000;
#endif
constexpr int kMoments = 50;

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

struct Case {
  const char* name;
  const char* command;  // pack or reindex
  int version;
  bool index;           // an .NDX on NAME
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.command << " of " << c.name; }

ino_t Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class KillTest : public testing::TestWithParam<Case> {};

TEST_P(KillTest, KilledAtFiftyMoments) {
  const Case& param = GetParam();
  const std::string tabledb = testing_support::BinPath("tabledb");
  if (::access(tabledb.c_str(), X_OK) != 0) GTEST_SKIP() << "tabledb is not built: " << tabledb;
  TempDir templ, work;
  const std::string file = "BIG.DBF";
  testing_support::SampleDbf s;
  s.version = param.version;
  s.records = kRecords;
  s.deleted_every = 10;
  s.long_memos = false;
  s.memo_every = 4;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), templ / file, s);
  if (param.index) {
    bench_support::WriteEmptyNdx(*engine::DefaultFileSystem(), templ / "BIG.NDX", "NAME", 24);
    engine::OpenTablePath(nullptr, templ / file, true)->Reindex();
  }
  // The old table and a cleanly packed one, checked record by record.
  auto check = [](const std::string& path, TableState* state) {
    auto t = engine::OpenTablePath(nullptr, path, true);
    auto rep = t->Verify();
    EXPECT_TRUE(rep.ok()) << path << ": " << rep.problems.front();
    *state = testing_support::ReadState(*t);
  };
  TableState old_state, new_state;
  check(templ / file, &old_state);
  const Files old_files = ReadFiles(templ.path());

  // Two clean runs; the second, with warm caches as the killed ones have,
  // sets the length of the run.
  std::chrono::steady_clock::duration run{};
  pid_t pid = 0;
  int status = 0;
  for (int round = 0; round < 2; ++round) {
    CopyFiles(templ.path(), work.path());
    auto start = std::chrono::steady_clock::now();
    pid = Spawn({tabledb, param.command, work / file});
    ::waitpid(pid, &status, 0);
    run = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tabledb failed";
  }
  check(work / file, &new_state);
  EXPECT_EQ(new_state, std::string(param.command) == "pack"
                           ? testing_support::PackedState(old_state)
                           : old_state);
  const Files new_files = ReadFiles(work.path());
  ASSERT_FALSE(testing::Test::HasFailure());

  int rolled_back = 0, completed = 0, finished_before_kill = 0;
  for (int i = 0; i < kMoments; ++i) {
    const int half = kMoments / 2;
    double frac = i < half ? (i + 0.5) / half : 0.8 + 0.2 * (i - half + 0.5) / (kMoments - half);
    auto at = std::chrono::duration_cast<std::chrono::microseconds>(run * frac);
    SCOPED_TRACE("kill " + std::to_string(i + 1) + " at " + std::to_string(at.count()) + " us");
    CopyFiles(templ.path(), work.path());
    // The file the command replaces: the table, or for a reindex its index.
    const std::string replaced =
        work / (std::string(param.command) == "reindex" ? "BIG.NDX" : file);
    const ino_t before = Inode(replaced);
    pid = Spawn({tabledb, param.command, work / file});
    std::this_thread::sleep_for(at);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) ++finished_before_kill;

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
      for (auto& [n, b] : now) names += n + " ";
      auto t = engine::OpenTablePath(nullptr, work / file, true);
      auto rep = t->Verify();
      EXPECT_TRUE(rep.ok()) << rep.problems.front();
      TableState st = testing_support::ReadState(*t);
      if (st == old_state || st == new_state)
        ++(st == old_state ? rolled_back : completed);
      else
        ADD_FAILURE() << "the table holds neither its old nor its packed records (" << st.size()
                      << " records); files: " << names;
    }
    if (testing::Test::HasFailure()) break;
  }
  std::cout << "[ exercised ] kill of tabledb " << param.command << ", " << param.name << ", "
            << kRecords
            << " records, run "
            << std::chrono::duration_cast<std::chrono::milliseconds>(run).count() << " ms: "
            << kMoments << " kills, " << rolled_back << " rolled back, " << completed
            << " completed (" << finished_before_kill << " had finished before the kill)\n";
}

INSTANTIATE_TEST_SUITE_P(
    Tables, KillTest,
    testing::Values(Case{"FoxPro 2 with FPT", "pack", 0xF5, false},
                    Case{"dBASE III+ with DBT and NDX", "pack", 0x83, true},
                    Case{"FoxPro 2 with FPT and NDX", "reindex", 0xF5, true}),
    [](const testing::TestParamInfo<Case>& p) {
      return std::string(p.param.command) + "_" + (p.param.version == 0xF5 ? "FoxPro" : "DBase") +
             (p.param.index ? "_Ndx" : "");
    });

}  // namespace
