// Damaged files: every file of every sample table (table, memo/blob and
// index files) is flipped, cut short and extended in turn, and the table is
// then opened, described, counted, dumped and verified, and finally
// reindexed.  Each step must give an engine::Error or a sound result: never
// a crash, a sanitizer report, a hang, another exception type, or any
// change to the disk while only reading; and a reindex may replace index
// files but must leave the table and its memo or blob file as they were.
// The command-line tool gets a sample of the same damaged files: `tabledb
// info --json`, `dump --json` and `verify` must each exit with success or
// an engine error (status 1 with a message), never a signal, a sanitizer
// report or a hang, and must leave every file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "engine/error.h"
#include "engine/table.h"
#include "subjects.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/needs.h"
#include "support/table_state.h"
#include "support/temp_dir.h"

namespace {

using namespace faults_support;
using testing_support::DirSnapshot;
using testing_support::FaultFileSystem;
using testing_support::FaultOp;
using testing_support::SnapshotDir;
using testing_support::TempDir;

const char* g_current = "";  // the damage being tried, for the hang report

void OnAlarm(int) {
  static const char msg[] = "corruption test: a step hung (over 20 s) on: ";
  (void)!::write(2, msg, sizeof msg - 1);
  (void)!::write(2, g_current, std::strlen(g_current));
  (void)!::write(2, "\n", 1);
  ::_exit(3);
}

struct Damage {
  std::string what;
  std::function<std::string(const std::string&)> apply;
};

std::vector<Damage> Damages(size_t size, unsigned seed) {
  std::vector<Damage> out;
  auto flip = [](size_t pos, unsigned char mask) {
    return [=](const std::string& b) {
      std::string c = b;
      if (pos < c.size()) c[pos] = static_cast<char>(c[pos] ^ mask);
      return c;
    };
  };
  auto set = [](size_t pos, unsigned char v) {
    return [=](const std::string& b) {
      std::string c = b;
      if (pos < c.size()) c[pos] = static_cast<char>(v);
      return c;
    };
  };
  // Every byte of the first 48 (the headers' counts, sizes and offsets)
  // driven to all-ones and to zero; 40 more positions at random.
  for (size_t p = 0; p < std::min<size_t>(size, 48); ++p) {
    out.push_back({"byte " + std::to_string(p) + " = 0xFF", set(p, 0xFF)});
    out.push_back({"byte " + std::to_string(p) + " = 0", set(p, 0)});
  }
  std::mt19937 rng(seed);
  for (int i = 0; i < 40 && size > 48; ++i) {
    size_t p = 48 + rng() % (size - 48);
    unsigned char m = static_cast<unsigned char>(1 + rng() % 255);
    out.push_back({"byte " + std::to_string(p) + " ^= " + std::to_string(m), flip(p, m)});
  }
  for (size_t len : {size_t{0}, size_t{1}, size_t{31}, size / 2, size > 0 ? size - 1 : 0}) {
    out.push_back({"cut to " + std::to_string(len) + " bytes",
                   [=](const std::string& b) { return b.substr(0, std::min(len, b.size())); }});
  }
  out.push_back({"one byte more", [](const std::string& b) { return b + '\x1A'; }});
  out.push_back(
      {"4 KB of 0xFF more", [](const std::string& b) { return b + std::string(4096, '\xFF'); }});
  return out;
}

// Reads everything; true when the table opened.  Errors are expected.
void ReadEverything(const std::shared_ptr<FaultFileSystem>& fs, const std::string& path,
                    std::string* failure) {
  try {
    auto t = engine::OpenTablePath(fs, path, false);
    const auto& st = t->structure();
    (void)st.fields.size();
    t->CountRecords();
    int64_t seen = 0;
    t->ScanRecords([&](const engine::Record& r) {
      ++seen;
      for (const auto& v : r.values) (void)v.s.size();
      return true;
    });
    t->Verify();
  } catch (const engine::Error&) {
  } catch (const std::exception& e) {
    *failure = std::string("not an engine error: ") + e.what();
  }
}

// The records of a table in a canonical order, or nothing if it cannot be read.
std::vector<std::string> SortedRecords(const std::string& path) {
  try {
    auto t = engine::OpenTablePath(nullptr, path, false);
    auto st = testing_support::ReadState(*t);
    std::sort(st.begin(), st.end());
    return st;
  } catch (const engine::Error&) {
    return {};
  }
}

class Corruption : public testing::TestWithParam<int> {};

TEST_P(Corruption, DamagedFilesGiveErrorsNeverCrashesOrWrites) {
  Subject holder;
  const Subject* subject = SubjectOrSkip(GetParam(), &holder);
  if (!subject) TABULON_SKIP_WITHOUT("fixture folder absent (" << TABULON_FIXTURES << ")");
  const Subject& s = *subject;
  struct sigaction sa {};
  sa.sa_handler = OnAlarm;
  ::sigaction(SIGALRM, &sa, nullptr);
  int64_t tried = 0;
  {
    TempDir dir;
    std::string file = s.make(dir.path());
    std::string path = dir / file;
    const DirSnapshot good = SnapshotDir(dir.path());
    const bool can_reindex = std::find(s.ops.begin(), s.ops.end(), Op::kReindex) != s.ops.end();
    unsigned seed = 1;
    for (const auto& [victim, bytes] : good) {
      for (const Damage& d : Damages(bytes.size(), seed++)) {
        std::string what = s.name + ": " + victim + " " + d.what;
        g_current = what.c_str();
        // TABULON_TRACE_DAMAGE=1 names each damage first, to pin down a
        // sanitizer report (which ends the process without a test trace).
        static const bool trace = std::getenv("TABULON_TRACE_DAMAGE") != nullptr;
        if (trace) std::fprintf(stderr, "damage: %s\n", g_current);
        SCOPED_TRACE(what);
        DirSnapshot damaged = good;
        damaged[victim] = d.apply(bytes);
        testing_support::RestoreDir(dir.path(), damaged);
        ::alarm(20);

        // Reading never changes the disk.
        auto fs = std::make_shared<FaultFileSystem>();
        std::string failure;
        ReadEverything(fs, path, &failure);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(fs->Count(FaultOp::kChange), 0) << "reading changed the disk";
        EXPECT_TRUE(SnapshotDir(dir.path()) == damaged) << "reading changed a file";

        // A reindex touches index files only.  (A keyed Paradox table is
        // stored in key order, so its reindex may rewrite the .DB, but only
        // with the same records.)
        if (can_reindex) {
          std::vector<std::string> records_before = SortedRecords(path);
          bool reindexed = false;
          try {
            // Through the fault file system: syncs are modelled, not done.
            engine::OpenTablePath(std::make_shared<FaultFileSystem>(), path, true)->Reindex();
            reindexed = true;
          } catch (const engine::Error&) {
          } catch (const std::exception& e) {
            ADD_FAILURE() << "reindex: not an engine error: " << e.what();
          }
          DirSnapshot after = SnapshotDir(dir.path());
          for (const auto& [name, content] : damaged) {
            std::string ext = name.substr(name.rfind('.') + 1);
            for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            bool table_data =
                ext == "DBF" || ext == "DBT" || ext == "FPT" || ext == "DB" || ext == "MB";
            if (!table_data || after[name] == content) continue;
            if (ext == "DB" && reindexed && !records_before.empty() &&
                SortedRecords(path) == records_before)
              continue;
            ADD_FAILURE() << "reindex changed " << name << " (" << content.size() << " -> "
                          << after[name].size() << " bytes)";
          }
        }
        ::alarm(0);
        ++tried;
        if (testing::Test::HasFailure()) return;
      }
    }
  }
  std::cout << "[ exercised ] " << s.name << ": " << tried << " damaged files\n";
}

// Runs `tabledb args...` with a deadline; its output (standard output and
// error), and how it ended: "exit N", "signal N" or "hung".
std::string RunTool(const std::vector<std::string>& args, std::string* err) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::dup2(pipefd[1], 2);
    ::close(pipefd[0]);
    // A sanitizer report must not pass for an engine error (both exit 1).
    for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* old = std::getenv(var);
      std::string v = std::string(old ? old : "") + (old && *old ? ":" : "") + "exitcode=86";
      if (std::string(var) == "UBSAN_OPTIONS") v += ":halt_on_error=1";
      ::setenv(var, v.c_str(), 1);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  ::fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  std::string how;
  char buf[4096];
  while (true) {
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) err->append(buf, static_cast<size_t>(n));
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      how = "hung";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) err->append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  if (!how.empty()) return how;
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

TEST_P(Corruption, ToolGivesAnErrorOrAResultAndChangesNothing) {
  Subject holder;
  const Subject* subject = SubjectOrSkip(GetParam(), &holder);
  if (!subject) TABULON_SKIP_WITHOUT("fixture folder absent (" << TABULON_FIXTURES << ")");
  const Subject& s = *subject;
  const std::string tabledb = testing_support::BinPath("tabledb");
  if (::access(tabledb.c_str(), X_OK) != 0) GTEST_SKIP() << "tabledb is not built: " << tabledb;
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kStride = 48;  // every process start is slow under the sanitizers
#else
  constexpr int kStride = 16;
#endif
  TempDir dir;
  const std::string file = s.make(dir.path());
  const std::string path = dir / file;
  const DirSnapshot good = SnapshotDir(dir.path());
  unsigned seed = 1;
  int k = 0, runs = 0;
  for (const auto& [victim, bytes] : good) {
    for (const Damage& d : Damages(bytes.size(), seed++)) {
      if (k++ % kStride != 0) continue;
      SCOPED_TRACE(s.name + ": " + victim + " " + d.what);
      DirSnapshot damaged = good;
      damaged[victim] = d.apply(bytes);
      testing_support::RestoreDir(dir.path(), damaged);
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{tabledb, "info", path, "--json"},
            {tabledb, "dump", path, "--json"},
            {tabledb, "verify", path}}) {
        SCOPED_TRACE(args[1]);
        std::string err;
        const std::string how = RunTool(args, &err);
        ++runs;
        EXPECT_TRUE(how == "exit 0" || how == "exit 1") << how << ": " << err;
        if (how == "exit 1") {
          EXPECT_FALSE(err.empty()) << "failed without saying why";
        }
      }
      EXPECT_TRUE(SnapshotDir(dir.path()) == damaged) << "the tool changed a file";
      if (testing::Test::HasFailure()) return;
    }
  }
  std::cout << "[ exercised ] tabledb on " << s.name << ": " << runs << " runs on damaged files\n";
}

INSTANTIATE_TEST_SUITE_P(Tables, Corruption, testing::ValuesIn(SubjectIndexes()), SubjectParamName);

}  // namespace
