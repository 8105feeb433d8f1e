// Commits and recoveries on a share whose closes reach the server late and
// whose server sets a written file's time at its close (an SMB share
// through a FUSE client, as LateClosingShare plays it):
//  - a step stopped past its commit point is finished by the next open,
//    which finds the step's files as the journal describes them;
//  - a roll forward that may not go on keeps the step's files aside, removes
//    its journal (which the share refuses while it is open) and says why;
//  - a dead step's scratch file goes at the next open although the open
//    that found it dead has not reached the server yet.
#include "support/late_close_share.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/commit.h"
#include "core/locked_open.h"
#include "engine/error.h"
#include "support/dir_snapshot.h"
#include "support/temp_dir.h"

namespace {

using engine::core::Commit;
using testing_support::LateClosingShare;
using testing_support::SnapshotDir;
using testing_support::TempDir;

const char* kTable = "T.DBF";
const char* kNew = "the new table file, as the step wrote it";

std::unique_ptr<engine::File> OpenAlone(engine::FileSystem& fs, const std::string& dir) {
  return engine::core::OpenLockedTableFile(fs, dir, kTable, /*exclusive=*/true, nullptr, nullptr,
                                           /*alone=*/true);
}

// A step that replaces the table and fails past its commit point (the
// rename onto the table fails as the connection to the server might).
void StepStoppedPastItsCommitPoint(LateClosingShare& share, const std::string& dir) {
  auto table = OpenAlone(share, dir);
  Commit commit(share, dir, kTable);
  engine::File& staged = commit.Stage(kTable);
  staged.WriteAt(0, kNew, std::strlen(kNew));
  share.FailRenameOnto(engine::JoinPath(dir, kTable));
  EXPECT_THROW(commit.Apply(), engine::Error);
  ASSERT_TRUE(share.Stat(engine::JoinPath(dir, Commit::JournalName(kTable)), nullptr));
}

TEST(LateClosingShare, TheNextOpenFinishesAStepStoppedPastItsCommitPoint) {
  TempDir dir;
  testing_support::RestoreDir(dir.path(), {{kTable, "old table file"}});
  LateClosingShare share;
  StepStoppedPastItsCommitPoint(share, dir.path());
  share.ArriveAll();  // every close of the step has reached the server
  EXPECT_NO_THROW(OpenAlone(share, dir.path()));
  EXPECT_EQ(SnapshotDir(dir.path()), (testing_support::DirSnapshot{{kTable, kNew}}));
}

TEST(LateClosingShare, ARollForwardThatMayNotGoOnRemovesItsJournalAndSaysWhy) {
  TempDir dir;
  testing_support::RestoreDir(dir.path(), {{kTable, "old table file"}});
  LateClosingShare share;
  StepStoppedPastItsCommitPoint(share, dir.path());
  share.ArriveAll();
  // Another program writes the table after the commit point.
  testing_support::WriteFileBytes(dir / kTable, "another program's table file");
  std::string error;
  try {
    OpenAlone(share, dir.path());
  } catch (const engine::Error& e) {
    error = e.what();
  }
  for (const char* words :
       {"could not be finished", "T.DBF changed after the step's commit point", "T.DBF.unapplied"})
    EXPECT_NE(error.find(words), std::string::npos) << error;
  EXPECT_EQ(SnapshotDir(dir.path()),
            (testing_support::DirSnapshot{{kTable, "another program's table file"},
                                          {"T.DBF.unapplied", kNew}}));
  EXPECT_NO_THROW(OpenAlone(share, dir.path()));
}

TEST(LateClosingShare, ADeadStepsScratchFileGoesAtTheNextOpen) {
  TempDir dir;
  testing_support::RestoreDir(dir.path(), {{kTable, "old table file"}});
  LateClosingShare share;
  const std::string dead = dir / ".tdbscratch-1-00000000deadbeef";
  share.Open(dead, engine::OpenMode::kCreateNew)->WriteAt(0, "spill", 5);
  EXPECT_NO_THROW(engine::core::OpenLockedTableFile(share, dir.path(), kTable, false));
  EXPECT_FALSE(share.Stat(dead, nullptr));
}

}  // namespace
