// Table locks: which second open a first open allows, within one process
// and from another process; release when the table is closed or its process
// dies; and the recovery of an interrupted commit at open, which must not
// happen while another program has the table open.
#include "core/locked_open.h"

#include <gtest/gtest.h>

#include "core/commit.h"
#include "engine/error.h"
#include "support/dir_snapshot.h"
#include "support/held_child.h"
#include "support/journal.h"
#include "support/temp_dir.h"

namespace {

using engine::core::OpenLockedTableFile;
using testing_support::TempDir;

engine::FileSystem& Fs() { return *engine::DefaultFileSystem(); }

// A second process that opens the table and keeps it open until released
// or killed.
class Holder : public testing_support::HeldChild {
 public:
  Holder(const std::string& dir, const std::string& name, bool exclusive)
      : HeldChild(
            [&] {
              try {
                // Left open: the child holds the table until it ends.
                (void)OpenLockedTableFile(Fs(), dir, name, exclusive).release();
                return true;
              } catch (...) {
                return false;
              }
            },
            Inherited::kKeep) {}
  bool holding() const { return granted(); }
};

bool OpensNow(const std::string& dir, const std::string& name, bool exclusive,
              std::string* error = nullptr) {
  try {
    OpenLockedTableFile(Fs(), dir, name, exclusive);
    return true;
  } catch (const engine::Error& e) {
    EXPECT_EQ(e.kind(), engine::ErrorKind::kBusy) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("Table is busy", 0), 0u) << e.what();
    if (error) *error = e.what();
    return false;
  }
}

struct LockCase {
  bool first_exclusive, second_exclusive, second_opens;
};
const LockCase kLockCases[] = {
    {false, false, true},
    {false, true, false},
    {true, false, false},
    {true, true, false},
};

TEST(TableLock, SecondOpenInThisProcess) {
  TempDir dir;
  testing_support::WriteFileBytes(dir / "T.DBF", "table");
  for (const LockCase& c : kLockCases) {
    SCOPED_TRACE(std::string(c.first_exclusive ? "exclusive" : "shared") + " then " +
                 (c.second_exclusive ? "exclusive" : "shared"));
    {
      auto first = OpenLockedTableFile(Fs(), dir.path(), "T.DBF", c.first_exclusive);
      EXPECT_EQ(OpensNow(dir.path(), "T.DBF", c.second_exclusive), c.second_opens);
    }
    EXPECT_TRUE(OpensNow(dir.path(), "T.DBF", true)) << "closing did not release the table";
  }
}

TEST(TableLock, SecondOpenInAnotherProcess) {
  TempDir dir;
  testing_support::WriteFileBytes(dir / "T.DBF", "table");
  for (const LockCase& c : kLockCases) {
    SCOPED_TRACE(std::string(c.first_exclusive ? "exclusive" : "shared") + " elsewhere, then " +
                 (c.second_exclusive ? "exclusive" : "shared") + " here");
    Holder other(dir.path(), "T.DBF", c.first_exclusive);
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(OpensNow(dir.path(), "T.DBF", c.second_exclusive), c.second_opens);
    // And the other way round: this process holds, the other one asks.
    other.Release();
    auto mine = OpenLockedTableFile(Fs(), dir.path(), "T.DBF", c.first_exclusive);
    Holder asker(dir.path(), "T.DBF", c.second_exclusive);
    EXPECT_EQ(asker.holding(), c.second_opens);
  }
}

TEST(TableLock, DeadProcessReleasesTheTable) {
  TempDir dir;
  testing_support::WriteFileBytes(dir / "T.DBF", "table");
  Holder other(dir.path(), "T.DBF", true);
  ASSERT_TRUE(other.holding());
  EXPECT_FALSE(OpensNow(dir.path(), "T.DBF", false));
  other.Kill();
  EXPECT_TRUE(OpensNow(dir.path(), "T.DBF", true));
}

// A commit that died after its commit point leaves a journal.
void LeaveInterruptedCommit(const std::string& dir) {
  using engine::core::Commit;
  testing_support::WriteFileBytes(dir + "/T.DBF", "old table");
  testing_support::WriteFileBytes(dir + "/T.DBT", "old memo");
  std::string staged_t = Commit::StagedName("T.DBF", "T.DBF");
  std::string staged_m = Commit::StagedName("T.DBF", "T.DBT");
  testing_support::WriteFileBytes(dir + "/" + staged_t, "new table");
  testing_support::WriteFileBytes(dir + "/" + staged_m, "new memo");
  // The journal as Commit writes it: entries, then the CRC-32 of them.
  std::string body = "tdbjournal 1\nR " + staged_t + "\tT.DBF\nR " + staged_m + "\tT.DBT\n";
  testing_support::WriteFileBytes(dir + "/" + Commit::JournalName("T.DBF"),
                                  testing_support::SealedJournal(body));
}

TEST(TableLock, OpenFinishesAnInterruptedCommit) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TempDir dir;
    LeaveInterruptedCommit(dir.path());
    auto f = OpenLockedTableFile(Fs(), dir.path(), "T.DBF", exclusive);
    char buf[32] = {};
    size_t n = f->ReadAt(0, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "new table") << "the open read the replaced file";
    EXPECT_EQ(testing_support::SnapshotDir(dir.path()),
              (testing_support::DirSnapshot{{"T.DBF", "new table"}, {"T.DBT", "new memo"}}));
  }
}

TEST(TableLock, NoRecoveryWhileAnotherProgramHasTheTableOpen) {
  TempDir dir;
  // The holder opened before the interrupted commit's files appeared (from
  // this test's point of view): it holds a shared lock.
  testing_support::WriteFileBytes(dir / "T.DBF", "old table");
  Holder other(dir.path(), "T.DBF", false);
  ASSERT_TRUE(other.holding());
  LeaveInterruptedCommit(dir.path());
  auto before = testing_support::SnapshotDir(dir.path());
  std::string error;
  EXPECT_FALSE(OpensNow(dir.path(), "T.DBF", false, &error));
  EXPECT_EQ(testing_support::SnapshotDir(dir.path()), before) << "recovered under another's lock";
  other.Release();
  EXPECT_TRUE(OpensNow(dir.path(), "T.DBF", false));
  EXPECT_EQ(testing_support::ReadFileBytes(dir / "T.DBF"), "new table");
}

// A step killed before its commit point leaves staged files and no journal.
// Any open that gets its lock removes them (no step can be under way while
// it holds the lock), shared or exclusive; other tables' files stay.
TEST(TableLock, AnyOpenRemovesGarbageOfAFailedStep) {
  using engine::core::Commit;
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TempDir dir;
    testing_support::WriteFileBytes(dir / "T.DBF", "table");
    testing_support::WriteFileBytes(dir / Commit::StagedName("T.DBF", "T.DBF"), "half written");
    testing_support::WriteFileBytes(dir / (Commit::JournalName("T.DBF") + ".tmp"),
                                    "tdbjournal 1\n");
    testing_support::WriteFileBytes(dir / Commit::StagedName("U.DBF", "U.DBF"), "not ours");
    OpenLockedTableFile(Fs(), dir.path(), "T.DBF", exclusive);
    EXPECT_EQ(testing_support::SnapshotDir(dir.path()),
              (testing_support::DirSnapshot{{"T.DBF", "table"},
                                            {Commit::StagedName("U.DBF", "U.DBF"), "not ours"}}));
  }
}

}  // namespace
