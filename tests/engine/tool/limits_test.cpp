// tabledb under the limits a process may be started with (prlimit, as
// `ulimit` sets them), each set on the child alone:
//  - a file-size limit below what a step writes: the step fails with "File
//    too large", naming the table's file it could not write and the limit,
//    exits 1 and leaves the table byte for byte as it was, nothing staged
//    left (it used to die of SIGXFSZ with no message); a step whose files
//    fit still succeeds;
//  - an address-space limit that leaves room for the step but not for a
//    thread per core and their buffers: pack and reindex go on with fewer
//    threads and write the same files as an unlimited run.
// Skips where prlimit cannot limit a program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/empty_index.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::BinPath;
using testing_support::DirSnapshot;
using testing_support::RunCommand;

// T.DBF with T.DBT and an indexed T.NDX on NAME.
void IndexedTable(const std::string& dir, int64_t records) {
  testing_support::SampleDbf s;
  s.records = records;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir + "/T.DBF", s);
  testing_support::CreateEmptyIndex(engine::xindex::IndexFile::kNdx, dir + "/T.NDX",
                                    {{"NAME", "NAME", "", 'C', 24}}, 512);
  engine::OpenTablePath(nullptr, dir + "/T.DBF", true)->Reindex();
}

testing_support::ProgramOutput Limited(const std::string& limit,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"prlimit", limit, BinPath("tabledb")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

bool PrlimitCannot(const testing_support::ProgramOutput& o) {
  return o.rc == 127 || o.err.find("prlimit:") != std::string::npos;
}

TEST(Limits, AFileSizeLimitFailsTheStepWithAMessageAndLeavesTheTable) {
  testing_support::TempDir dir;
  IndexedTable(dir.path(), 300);  // every file is over 8 KB
  const DirSnapshot before = testing_support::SnapshotDir(dir.path());
  const struct {
    const char* step;
    // The files the step may fail to write first (empty: it fits).
    std::vector<std::string> fails_on;
  } cases[] = {
      // The new table and memo files are written side by side, by threads
      // of their own: whichever reaches the limit first is named.
      {"pack", {"T.DBF", "T.DBT"}},
      {"reindex", {"T.NDX"}},  // only the index is written
      {"zap", {}},             // an empty table, memo and index fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    testing_support::RestoreDir(dir.path(), before);
    auto o = Limited("--fsize=8192", {c.step, dir / "T.DBF"});
    if (PrlimitCannot(o)) GTEST_SKIP() << "prlimit cannot limit a program here: " << o.err;
    const DirSnapshot after = testing_support::SnapshotDir(dir.path());
    if (c.fails_on.empty()) {
      EXPECT_EQ(o.rc, 0) << o.err;
      EXPECT_EQ(RunCommand({BinPath("tabledb"), "count", dir / "T.DBF"}).out, "0\n");
      for (const auto& [name, bytes] : after)
        EXPECT_TRUE(name == "T.DBF" || name == "T.DBT" || name == "T.NDX") << name << " was left";
      continue;
    }
    EXPECT_EQ(o.rc, 1) << "ended by a signal or succeeded: " << o.rc << " " << o.err;
    for (const std::string& part : {std::string("File too large"), std::string("ulimit -f")})
      EXPECT_NE(o.err.find(part), std::string::npos) << o.err;
    bool names_one = false;
    for (const std::string& file : c.fails_on)
      names_one = names_one || o.err.find("the new " + (dir / file)) != std::string::npos;
    EXPECT_TRUE(names_one) << o.err;
    EXPECT_TRUE(after == before) << "the directory holds " << testing_support::ListNames(after);
  }
}

// A rebuild is spread over threads only from 50,000 records on.
TEST(Limits, AnAddressSpaceLimitGivesFewerThreadsNotAFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a limit on the address space does not work with the address sanitizer";
#else
  testing_support::TempDir dir;
  testing_support::SampleDbf s;
  s.version = 0x03;  // no memo: the table is small, the threads are what weigh
  s.records = 60000;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir / "T.DBF", s);
  testing_support::CreateEmptyIndex(engine::xindex::IndexFile::kNdx, dir / "T.NDX",
                                    {{"NAME", "NAME", "", 'C', 24}}, 512);
  const DirSnapshot before = testing_support::SnapshotDir(dir.path());
  for (const char* step : {"reindex", "pack"}) {
    // What the step writes on one thread without a limit.
    testing_support::RestoreDir(dir.path(), before);
    ASSERT_EQ(RunCommand({BinPath("tabledb"), step, "--threads", "1", dir / "T.DBF"}).rc, 0);
    const DirSnapshot alone = testing_support::SnapshotDir(dir.path());
    // 16 threads with their stacks and heaps take more than either limit
    // holds (the old code failed with "Resource temporarily unavailable");
    // the step itself needs a few dozen MB.
    for (unsigned mb : {100u, 400u}) {
      SCOPED_TRACE(std::string(step) + " within " + std::to_string(mb) + " MB");
      testing_support::RestoreDir(dir.path(), before);
      auto o =
          Limited("--as=" + std::to_string(mb << 20), {step, "--threads", "16", dir / "T.DBF"});
      if (PrlimitCannot(o)) GTEST_SKIP() << "prlimit cannot limit a program here: " << o.err;
      EXPECT_EQ(o.rc, 0) << o.err;
      EXPECT_TRUE(testing_support::SnapshotDir(dir.path()) == alone)
          << "the limited step wrote other files";
    }
  }
#endif
}

}  // namespace
