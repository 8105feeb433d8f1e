// The commit journal under every failure point: a step that replaces a
// table's files (two replaced, one created, one removed) is failed at each
// change call in turn (once, from then on, and as a power cut), and after
// the next open of the table its directory holds exactly the old or exactly
// the new files, and the old ones whenever the failure came before the
// commit point.  A crash during that recovery is survived as well.
// Journals that are damaged or name files outside the table are not followed.
#include "core/commit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "core/locked_open.h"
#include "engine/error.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/journal.h"
#include "support/temp_dir.h"

namespace {

using engine::core::Commit;
using testing_support::DirSnapshot;
using testing_support::FaultFileSystem;
using testing_support::FaultMode;
using testing_support::FaultOp;
using testing_support::ListNames;
using testing_support::SnapshotDir;
using testing_support::TempDir;

const char* kTable = "T.DBF";

DirSnapshot OldState() {
  return {
      {"T.DBF", "old table file"},
      {"T.DBT", "old memo file"},
      {"T.MDX", "old index file"},
      {"OTHER.DBF", "another table"},
      // Garbage of another table's failed step: not ours to clean.
      {".OTHER.DBF~OTHER.DBF.tdbnew", "staged by another table"},
  };
}

DirSnapshot NewState() {
  DirSnapshot s = OldState();
  s["T.DBF"] = "new table file, longer than the old one";
  s["T.DBT"] = "new memo";
  s.erase("T.MDX");
  s["T.CDX"] = "new index file";
  return s;
}

void FillInPieces(engine::File& f, const std::string& text) {
  // Two writes per file, so a failure can land between them.
  size_t half = text.size() / 2;
  f.WriteAt(0, text.data(), half);
  f.WriteAt(half, text.data() + half, text.size() - half);
}

// The maintenance step under test, as a driver does it.
void ReplaceFiles(engine::FileSystem& fs, const std::string& dir) {
  auto table = engine::core::OpenLockedTableFile(fs, dir, kTable, true);
  DirSnapshot now = NewState();
  Commit commit(fs, dir, kTable);
  FillInPieces(commit.Stage("T.DBF"), now["T.DBF"]);
  FillInPieces(commit.Stage("T.DBT"), now["T.DBT"]);
  commit.StageRemoval("T.MDX");
  FillInPieces(commit.Stage("T.CDX"), now["T.CDX"]);
  commit.Apply();
  auto fresh = commit.TakeFile("T.DBF");
  ASSERT_NE(fresh, nullptr);
}

// Opens the table as the next program would, which recovers it.
void Reopen(engine::FileSystem& fs, const std::string& dir) {
  auto f = engine::core::OpenLockedTableFile(fs, dir, kTable, true);
  EXPECT_FALSE(engine::core::JournalExists(fs, dir, kTable));
}

// Number of change calls of a clean run, and the position of the commit
// point (the rename of the journal) among them.
struct CleanRun {
  int64_t changes = 0;
  int64_t commit_point = 0;   // the rename of the journal
  int64_t durable_point = 0;  // the directory sync that makes it survive a crash
};

CleanRun MeasureCleanRun() {
  TempDir dir;
  testing_support::RestoreDir(dir.path(), OldState());
  FaultFileSystem fs;
  fs.SetTrace(true);
  ReplaceFiles(fs, dir.path());
  CleanRun run;
  run.changes = fs.Count(FaultOp::kChange);
  auto trace = fs.trace();
  for (size_t i = 0; i < trace.size(); ++i)
    if (trace[i] == "rename " + dir / (Commit::JournalName(kTable) + ".tmp"))
      run.commit_point = static_cast<int64_t>(i) + 1;
  for (size_t i = run.commit_point; i < trace.size() && !run.durable_point; ++i)
    if (trace[i].rfind("syncdir ", 0) == 0) run.durable_point = static_cast<int64_t>(i) + 1;
  EXPECT_EQ(SnapshotDir(dir.path()), NewState());
  return run;
}

TEST(CommitJournal, EveryFailurePointLeavesOldOrNewState) {
  CleanRun clean = MeasureCleanRun();
  ASSERT_GT(clean.commit_point, 0);
  ASSERT_GT(clean.durable_point, clean.commit_point);
  int exercised = 0;
  for (FaultMode mode : testing_support::kEveryFaultMode) {
    for (int64_t n = 1; n <= clean.changes; ++n) {
      SCOPED_TRACE(std::string(testing_support::FaultModeName(mode)) + " at change " +
                   std::to_string(n));
      TempDir dir;
      testing_support::RestoreDir(dir.path(), OldState());
      FaultFileSystem fs;
      fs.FailAt(FaultOp::kChange, n, mode);
      bool threw = false;
      try {
        ReplaceFiles(fs, dir.path());
      } catch (const engine::Error&) {
        threw = true;
      }
      EXPECT_TRUE(threw) << "a failed step reported success";
      EXPECT_GE(fs.faults_fired(), 1);
      // A failed call did not happen; a crash also loses a rename of the
      // journal that its directory sync has not made durable yet.
      bool before_commit =
          n <= (mode == FaultMode::kCrash ? clean.durable_point : clean.commit_point);
      if (mode == FaultMode::kCrashUnordered) {
        // Whether the journal's rename reached the disk is not known here;
        // either whole state will do.
        if (fs.crashed()) fs.Restart();
        fs.ClearFaults();
        Reopen(fs, dir.path());
        DirSnapshot after = SnapshotDir(dir.path());
        EXPECT_TRUE(after == OldState() || after == NewState()) << ListNames(after);
        ++exercised;
        continue;
      }
      if (mode == FaultMode::kOnce && before_commit) {
        EXPECT_EQ(ListNames(SnapshotDir(dir.path())), ListNames(OldState()))
            << "a failure before the commit point left garbage";
      }
      if (fs.crashed()) fs.Restart();
      fs.ClearFaults();
      Reopen(fs, dir.path());
      DirSnapshot after = SnapshotDir(dir.path());
      EXPECT_EQ(after, before_commit ? OldState() : NewState()) << ListNames(after);
      ++exercised;
    }
  }
  std::cout << "[ exercised ] commit journal: " << exercised << " failure points (" << clean.changes
            << " change calls x 4 modes; commit point at call " << clean.commit_point << ")\n";
}

TEST(CommitJournal, CrashDuringRecoveryIsRecoveredNextTime) {
  CleanRun clean = MeasureCleanRun();
  int exercised = 0;
  // Crash points after the durable commit point leave a journal to roll forward.
  for (int64_t n = clean.durable_point + 1; n <= clean.changes; ++n) {
    int64_t recovery_changes = 0;
    for (int64_t m = 1;; ++m) {
      SCOPED_TRACE("crash at " + std::to_string(n) + ", then at recovery change " +
                   std::to_string(m));
      TempDir dir;
      testing_support::RestoreDir(dir.path(), OldState());
      FaultFileSystem fs;
      fs.FailAt(FaultOp::kChange, n, FaultMode::kCrash);
      EXPECT_THROW(ReplaceFiles(fs, dir.path()), engine::Error);
      ASSERT_TRUE(fs.crashed());
      fs.Restart();
      fs.ResetCounters();
      if (m == 1) {
        // Count the recovery's own change calls after the same crash in
        // another directory.  (Not on a copy of this one: a copy holds other
        // files than the journal records, and is rightly not rolled forward.)
        TempDir probe;
        testing_support::RestoreDir(probe.path(), OldState());
        FaultFileSystem pfs;
        pfs.FailAt(FaultOp::kChange, n, FaultMode::kCrash);
        EXPECT_THROW(ReplaceFiles(pfs, probe.path()), engine::Error);
        pfs.Restart();
        pfs.ResetCounters();
        Reopen(pfs, probe.path());
        recovery_changes = pfs.Count(FaultOp::kChange);
      }
      if (m > recovery_changes) break;
      fs.FailAt(FaultOp::kChange, m, FaultMode::kCrash);
      try {
        Reopen(fs, dir.path());
      } catch (const engine::Error&) {
      }
      if (fs.crashed()) fs.Restart();
      fs.ClearFaults();
      Reopen(fs, dir.path());
      EXPECT_EQ(SnapshotDir(dir.path()), NewState());
      ++exercised;
    }
  }
  std::cout << "[ exercised ] recovery: " << exercised << " crash points within recovery\n";
}

TEST(CommitJournal, UnappliedCommitLeavesNothingBehind) {
  TempDir dir;
  testing_support::RestoreDir(dir.path(), OldState());
  {
    Commit commit(*engine::DefaultFileSystem(), dir.path(), kTable);
    FillInPieces(commit.Stage("T.DBF"), "half done");
    commit.StageRemoval("T.MDX");
  }
  EXPECT_EQ(SnapshotDir(dir.path()), OldState());
}

TEST(CommitJournal, NewTableFileIsLockedUntilTaken) {
  TempDir dir;
  testing_support::RestoreDir(dir.path(), OldState());
  auto& fs = *engine::DefaultFileSystem();
  auto old = engine::core::OpenLockedTableFile(fs, dir.path(), kTable, true);
  Commit commit(fs, dir.path(), kTable);
  FillInPieces(commit.Stage("T.DBF"), "new");
  commit.Apply();
  auto fresh = commit.TakeFile("T.DBF");
  ASSERT_NE(fresh, nullptr);
  old.reset();  // the replaced file's lock no longer guards the path
  try {
    engine::core::OpenLockedTableFile(fs, dir.path(), kTable, false);
    ADD_FAILURE() << "the new table file was open to others right after the commit";
  } catch (const engine::Error& e) {
    EXPECT_EQ(e.kind(), engine::ErrorKind::kBusy);
    EXPECT_EQ(std::string(e.what()).rfind("Table is busy", 0), 0u) << e.what();
  }
  fresh.reset();
  EXPECT_NO_THROW(engine::core::OpenLockedTableFile(fs, dir.path(), kTable, false));
}

// A journal left in the directory that is damaged, or that names files not
// belonging to this table, is not followed: the files stay as they are and
// the journal and the table's staged leftovers are removed.
TEST(CommitJournal, UntrustworthyJournalIsNotFollowed) {
  using testing_support::SealedJournal;
  const std::string staged = Commit::StagedName(kTable, kTable);
  struct Case {
    const char* what;
    std::string journal;
  };
  const Case cases[] = {
      {"wrong checksum", "tdbjournal 1\nR " + staged + "\tT.DBF\ncrc 00000000\n"},
      {"cut short", SealedJournal("tdbjournal 1\nR " + staged + "\tT.DBF\n").substr(0, 30)},
      {"unknown version", SealedJournal("tdbjournal 9\nR " + staged + "\tT.DBF\n")},
      {"unknown entry", SealedJournal("tdbjournal 1\nX " + staged + "\n")},
      {"target in another directory", SealedJournal("tdbjournal 1\nR " + staged + "\t../T.DBF\n")},
      {"absolute target", SealedJournal("tdbjournal 1\nD /tmp/T.DBF\n")},
      {"removes another table", SealedJournal("tdbjournal 1\nD OTHER.DBF\n")},
      {"replaces another table", SealedJournal("tdbjournal 1\nR " + staged + "\tOTHER.DBF\n")},
      {"moves another table's file over this one",
       SealedJournal("tdbjournal 1\nR OTHER.DBF\tT.DBF\n")},
      {"moves a file from another directory", SealedJournal("tdbjournal 1\nR ../x/T.DBF\tT.DBF\n")},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    DirSnapshot before = OldState();
    before[staged] = "staged, never committed";
    before[Commit::JournalName(kTable)] = c.journal;
    testing_support::RestoreDir(dir.path(), before);
    auto& fs = *engine::DefaultFileSystem();
    engine::core::OpenLockedTableFile(fs, dir.path(), kTable, true);
    EXPECT_EQ(SnapshotDir(dir.path()), OldState());
  }
}

// Staged files and journal temporaries never follow a symbolic link planted
// at their names: the file it points at is left alone.
TEST(CommitJournal, PlantedSymlinksAreNotFollowed) {
  TempDir dir, outside;
  testing_support::RestoreDir(dir.path(), OldState());
  std::string victim = outside / "victim";
  testing_support::WriteFileBytes(victim, "must stay");
  std::string dangling = outside / "not-there";
  for (const std::string& name :
       {Commit::StagedName(kTable, "T.DBF"), Commit::StagedName(kTable, "T.DBT"),
        Commit::JournalName(kTable) + ".tmp"}) {
    ASSERT_EQ(::symlink(victim.c_str(), (dir / name).c_str()), 0);
  }
  ASSERT_EQ(::symlink(dangling.c_str(), (dir / Commit::StagedName(kTable, "T.CDX")).c_str()), 0);
  try {
    ReplaceFiles(*engine::DefaultFileSystem(), dir.path());
  } catch (const engine::Error&) {
    // Refusing is sound too; following is not.
  }
  EXPECT_EQ(testing_support::ReadFileBytes(victim), "must stay");
  struct stat st;
  EXPECT_NE(::lstat(dangling.c_str(), &st), 0) << "a file was created through a dangling link";
  DirSnapshot after = SnapshotDir(dir.path());
  after.erase(Commit::StagedName("OTHER.DBF", "OTHER.DBF"));
  DirSnapshot old_state = OldState(), new_state = NewState();
  old_state.erase(Commit::StagedName("OTHER.DBF", "OTHER.DBF"));
  new_state.erase(Commit::StagedName("OTHER.DBF", "OTHER.DBF"));
  EXPECT_TRUE(after == old_state || after == new_state) << ListNames(after);
}

}  // namespace
