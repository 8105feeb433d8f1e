// Byte-range (fcntl) locks: the record and file locks of the programs that
// share dBASE tables lie where Tabulon's own lock does not, so a Tabulon
// shared open never makes them fail; any such lock held by another program
// makes an exclusive open fail as busy; and the whole-file locks of older
// Tabulon builds still conflict with this one's, both ways.
#include <gtest/gtest.h>

#include "engine/error.h"
#include "locks_support.h"
#include "support/dir_snapshot.h"

namespace {

using locks_test::How;
using locks_test::OpenError;
using locks_test::Peer;

// Record (RLock of record 1) and file (FLock) locks of each locking scheme
// Harbour offers (the schemes of Clipper, FoxPro/CL52 CDX and its own).
struct Scheme {
  const char* name;
  uint64_t record, file_start, file_length;
};
const Scheme kSchemes[] = {
    {"Clipper DBFNTX", 1000000000u + 1, 1000000000u + 1, 1000000000u},
    {"Clipper ntxlock2 / Harbour 32-bit", 4000000000u + 1, 4000000000u, 294967295u},
    {"FoxPro CDX with structural index", 0x7FFFFFFEu - 1, 0x7FFFFFFEu - 0x07FFFFFFu, 0x07FFFFFFu},
    {"FoxPro CDX without structural index", 0x40000000u + 300, 0x40000000u, 0x3FFFFFFDu},
    {"Harbour 64-bit", 0x7FFFFFFF00000001u + 1, 0x7FFFFFFF00000001u, 0xFFFFFFFEu},
};

TEST(RangeLocks, PeersRecordAndFileLocksPassWhileTabulonReads) {
  testing_support::TempDir dir;
  const auto files = locks_test::MakeLockTable(dir);
  auto reader = engine::OpenTablePath(nullptr, files[0], false);
  for (const Scheme& s : kSchemes) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(Peer(files[0], {How::kRangeLock, true, s.record, 1}).granted()) << "RLock";
    EXPECT_TRUE(Peer(files[0], {How::kRangeLock, true, s.file_start, s.file_length}).granted())
        << "FLock";
  }
}

TEST(RangeLocks, ARecordOrFileLockElsewhereStopsAnExclusiveOpen) {
  testing_support::TempDir dir;
  const auto files = locks_test::MakeLockTable(dir);
  const auto before = testing_support::SnapshotDir(dir.path());
  for (const Scheme& s : kSchemes) {
    for (bool write : {true, false}) {
      SCOPED_TRACE(std::string(s.name) + (write ? ", write lock" : ", read lock"));
      Peer peer(files[0], {How::kRangeLock, write, s.record, 1});
      ASSERT_TRUE(peer.granted());
      const std::string err = OpenError(nullptr, files[0], true);
      EXPECT_EQ(err.rfind("Table is busy: " + files[0] + " carries a record or file lock", 0), 0u)
          << err;
      EXPECT_NE(err.find("(process " + std::to_string(peer.pid()) + ")"), std::string::npos) << err;
      EXPECT_EQ(OpenError(nullptr, files[0], false), "") << "a shared open must still get in";
    }
  }
  EXPECT_EQ(testing_support::SnapshotDir(dir.path()), before);
}

// Older builds locked the whole table file (open-file-description locks,
// shared or exclusive); this build's lock is one byte of that range.
TEST(RangeLocks, WholeFileLocksOfOlderBuildsStillConflict) {
  testing_support::TempDir dir;
  const auto files = locks_test::MakeLockTable(dir);
  for (bool old_exclusive : {false, true}) {
    SCOPED_TRACE(old_exclusive ? "older build exclusive" : "older build shared");
    {
      Peer old(files[0], {How::kOfdWholeFile, old_exclusive});
      ASSERT_TRUE(old.granted());
      EXPECT_EQ(OpenError(nullptr, files[0], false).empty(), !old_exclusive);
      EXPECT_NE(OpenError(nullptr, files[0], true), "");
    }
    for (bool exclusive : {false, true}) {
      auto table = engine::OpenTablePath(nullptr, files[0], exclusive);
      EXPECT_EQ(Peer(files[0], {How::kOfdWholeFile, old_exclusive}).granted(),
                !exclusive && !old_exclusive)
          << (exclusive ? "this build exclusive" : "this build shared");
    }
  }
}

}  // namespace
