// Share modes that flock-based programs (Harbour on Linux) see, on every
// file of a table: another program's flock stops the opens it should stop
// and no others, Tabulon's own stops theirs likewise, and the files a
// maintenance step puts in place carry the exclusive lock until the table
// is closed.  The peers here open files without Harbour; the hbcheck tests
// do the same with Harbour itself.
#include <gtest/gtest.h>

#include "engine/error.h"
#include "locks_support.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"

namespace {

using locks_test::How;
using locks_test::OpenError;
using locks_test::Peer;

const char* kFileNames[] = {"table", "memo", "index"};

// A peer's share lock on any one file of the table decides which Tabulon
// opens get in.  (The fault file system reports no other openers, so only
// the share lock can refuse those opens; the real one then names the peer.)
TEST(ShareModes, APeersShareLockOnAnyFileStopsTheOpensItShould) {
  testing_support::TempDir dir;
  const auto files = locks_test::MakeLockTable(dir);
  const auto before = testing_support::SnapshotDir(dir.path());
  auto fs = std::make_shared<testing_support::FaultFileSystem>();
  struct Case {
    How::Kind peer;
    bool exclusive, opens;
  } cases[] = {
      {How::kFlockShared, false, true},
      {How::kFlockShared, true, false},
      {How::kFlockExclusive, false, false},
      {How::kFlockExclusive, true, false},
  };
  for (size_t i = 0; i < files.size(); ++i) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("peer ") + (c.peer == How::kFlockShared ? "LOCK_SH" : "LOCK_EX") +
                   " on the " + kFileNames[i] + " file, Tabulon " +
                   (c.exclusive ? "exclusive" : "shared"));
      Peer peer(files[i], {c.peer});
      ASSERT_TRUE(peer.granted());
      const std::string err = OpenError(fs, files[0], c.exclusive);
      if (c.opens) {
        EXPECT_EQ(err, "");
        continue;
      }
      EXPECT_EQ(err.rfind("Table is busy: " + files[0], 0), 0u) << err;
      if (i > 0) {
        EXPECT_NE(err.find(engine::BaseName(files[i]) + " is open"), std::string::npos) << err;
      }
      // Where the system shows who has the file open, the message says.
      const std::string named = OpenError(nullptr, files[0], c.exclusive);
      EXPECT_NE(named.find("(process " + std::to_string(peer.pid()) + ")"), std::string::npos)
          << named;
    }
  }
  EXPECT_EQ(testing_support::SnapshotDir(dir.path()), before);
}

// The other way round: while Tabulon has the table open, a peer gets the
// share locks that open allows on each file, and no others.
TEST(ShareModes, TabulonsShareLocksStopThePeersOpensTheyShould) {
  testing_support::TempDir dir;
  const auto files = locks_test::MakeLockTable(dir);
  for (bool exclusive : {false, true}) {
    auto table = engine::OpenTablePath(nullptr, files[0], exclusive);
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(std::string("Tabulon ") + (exclusive ? "exclusive" : "shared") + ", the " +
                   kFileNames[i] + " file");
      EXPECT_EQ(Peer(files[i], {How::kFlockShared}).granted(), !exclusive);
      EXPECT_FALSE(Peer(files[i], {How::kFlockExclusive}).granted());
    }
    table.reset();
    for (const auto& f : files) EXPECT_TRUE(Peer(f, {How::kFlockExclusive}).granted()) << f;
  }
}

// Zap, pack and reindex replace files; the new ones are locked from before
// they are renamed in until the table is closed, so no peer gets at them in
// between.
TEST(ShareModes, FilesAStepPutsInPlaceStayLockedUntilTheTableCloses) {
  using Step = void (engine::TableHandle::*)();
  const std::pair<const char*, Step> steps[] = {
      {"zap", &engine::TableHandle::Zap},
      {"pack", &engine::TableHandle::Pack},
      {"reindex", &engine::TableHandle::Reindex},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    testing_support::TempDir dir;
    const auto files = locks_test::MakeLockTable(dir);
    auto table = engine::OpenTablePath(nullptr, files[0], true);
    ((*table).*step)();
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_FALSE(Peer(files[i], {How::kFlockShared}).granted())
          << "the new " << kFileNames[i] << " file is open to others";
    table.reset();
    for (const auto& f : files) EXPECT_TRUE(Peer(f, {How::kFlockExclusive}).granted()) << f;
  }
}

}  // namespace
