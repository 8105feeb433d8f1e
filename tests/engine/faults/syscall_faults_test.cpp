// Failures of the real system calls, injected into tabledb with strace
// (`-e inject=CALL:error=E:when=N`): the POSIX file system must turn each into
// an error of the step, never into a success with the work half done.
//  - A directory listing that fails part-way (getdents64, as network shares
//    do) is an error before anything is written, not a shorter listing.
//  - `tabledb demo` on a disk that fills up leaves no sample that a second
//    run would keep half made.
// The tests skip, saying so, where strace is missing or may not trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/commit.h"
#include "support/dir_snapshot.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunCommand;

std::string Tabledb() { return testing_support::BinPath("tabledb"); }

// Why strace cannot be used here, or empty when it can.
std::string StraceMissing() {
  auto o = RunCommand({"strace", "-f", "-qq", "-o", "/dev/null", "true"});
  if (o.rc != 0) return "strace is missing or may not trace here: " + o.err;
  return std::string();
}

testing_support::ProgramOutput WithFault(const std::string& fault,
                                         const std::vector<std::string>& args) {
  // LeakSanitizer cannot stop a traced process to look for leaks: under the
  // sanitizers the traced tabledb runs without leak checking.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asan_options = std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
  std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", "/dev/null"};
  argv.insert(argv.end(), {"-E", "ASAN_OPTIONS=" + asan_options, "-e", "inject=" + fault});
  argv.push_back(Tabledb());
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

// The directory holds exactly `want` (names and bytes).
::testing::AssertionResult Holds(const std::string& dir, const testing_support::DirSnapshot& want) {
  auto got = testing_support::SnapshotDir(dir);
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the directory holds " << testing_support::ListNames(got)
                                       << "instead of " << testing_support::ListNames(want);
}

void MakeDemo(const std::string& dir) {
  auto o = RunCommand({Tabledb(), "demo", dir});
  ASSERT_EQ(o.rc, 0) << o.err;
}

TEST(SyscallFaults, AFailedListingIsAnErrorOfTheStep) {
  auto why = StraceMissing();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* command;
    const char* table;  // of the demo tables
  } cases[] = {
      {"pack", "CUSTOMER.DBF"},   // its .NDX must be rebuilt with the records moved
      {"zap", "CUSTOMER.DBF"},    //
      {"zap", "CLIENTS.DB"},      // Paradox: .PX, .X03/.Y03 and .XG0/.YG0 emptied too
      {"reindex", "CLIENTS.DB"},  //
  };
  testing_support::TempDir demo;
  MakeDemo(demo.path());
  const auto before = testing_support::SnapshotDir(demo.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.table);
    testing_support::TempDir ref_dir;
    testing_support::RestoreDir(ref_dir.path(), before);
    ASSERT_EQ(RunCommand({Tabledb(), c.command, ref_dir / c.table}).rc, 0);
    const auto after = testing_support::SnapshotDir(ref_dir.path());
    bool failed_once = false;
    // Each listing is two getdents64 calls (the entries, then the end);
    // every one of them fails in turn.  The table is then old or new, and
    // success is reported only when it is new.
    for (int n = 1; n <= 12; ++n) {
      SCOPED_TRACE("getdents64 call " + std::to_string(n) + " fails");
      testing_support::TempDir dir;
      testing_support::RestoreDir(dir.path(), before);
      auto o =
          WithFault("getdents64:error=EIO:when=" + std::to_string(n), {c.command, dir / c.table});
      if (o.rc == 0) {
        EXPECT_TRUE(Holds(dir.path(), after));
      } else {
        failed_once = true;
        EXPECT_EQ(o.rc, 1) << o.err;
        EXPECT_NE(o.err.find("Cannot list directory"), std::string::npos) << o.err;
        // A listing that fails past the commit point (the table read again
        // after the renames) leaves the new table, and the message says so.
        if (o.err.find(engine::core::Commit::kChangeMadeText) != std::string::npos) {
          EXPECT_TRUE(Holds(dir.path(), after)) << o.err;
        } else {
          EXPECT_TRUE(Holds(dir.path(), before)) << o.err << Holds(dir.path(), before).message();
        }
      }
    }
    EXPECT_TRUE(failed_once);
  }
}

TEST(SyscallFaults, DemoOnAFullDiskLeavesNoHalfMadeSample) {
  auto why = StraceMissing();
  if (!why.empty()) GTEST_SKIP() << why;
  testing_support::TempDir ref_dir;
  MakeDemo(ref_dir.path());
  const auto whole = testing_support::SnapshotDir(ref_dir.path());
  // Calls early in the run, in the middle and near its end (a demo makes
  // about 60 writes, 80 syncs and 30 renames).
  const struct {
    const char* fault;
    int calls[3];
  } faults[] = {{"pwrite64:error=ENOSPC", {3, 25, 50}},
                {"fdatasync:error=EIO", {5, 20, 40}},
                {"rename:error=EIO", {3, 15, 28}}};
  for (const auto& [fault, calls] : faults) {
    for (int n : calls) {
      std::string f = std::string(fault) + ":when=" + std::to_string(n);
      SCOPED_TRACE(f);
      testing_support::TempDir dir;
      auto o = WithFault(f, {"demo", dir.path()});
      if (o.rc == 0) continue;  // the fault missed: nothing to check
      // A second run writes whatever the first did not, and every table is
      // whole: the same bytes as a demo that never failed.
      MakeDemo(dir.path());
      EXPECT_TRUE(Holds(dir.path(), whole));
    }
  }
}

}  // namespace
