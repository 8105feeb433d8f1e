// Two programs that open a table at once over the journal of a step that
// died past its commit point: one carries the journal out, the other waits
// for it and then opens the table as it was left, and nothing is kept
// aside.  The race is made to happen every time by holding the first
// opener between two of its renames (a file system double) while the
// second one opens.  A journal held by a program that never lets go makes
// an opener give up after the wait, changing nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "core/commit.h"
#include "core/journal_lock.h"
#include "core/locked_open.h"
#include "engine/error.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/forwarding_fs.h"
#include "support/temp_dir.h"

namespace {

using engine::core::Commit;
using testing_support::DirSnapshot;
using testing_support::ForwardingFile;
using testing_support::ForwardingFileSystem;
using testing_support::SnapshotDir;

const char* kTable = "T.DBF";

DirSnapshot OldState() {
  return {{"T.DBF", "old table"}, {"T.DBT", "old memo"}, {"T.NDX", "old index"}};
}
DirSnapshot NewState() {
  return {{"T.DBF", "new table, packed"}, {"T.DBT", "new memo"}, {"T.NDX", "new index"}};
}

// A step that was killed just after its commit point: the journal and
// every staged file wait for the next open.
void LeavePendingJournal(const std::string& dir) {
  testing_support::RestoreDir(dir, OldState());
  testing_support::FaultFileSystem fs;
  auto table = engine::core::OpenLockedTableFile(fs, dir, kTable, true);
  Commit commit(fs, dir, kTable);
  for (const auto& [name, bytes] : NewState())
    commit.Stage(name).WriteAt(0, bytes.data(), bytes.size());
  // Rename 1 puts the journal in place; the process dies entering rename 2.
  fs.FailAt(testing_support::FaultOp::kRename, 2, testing_support::FaultMode::kCrash);
  EXPECT_THROW(commit.Apply(), engine::Error);
  ASSERT_TRUE(fs.crashed());
}

// Calls `hook` once, as the second staged file is about to be renamed into
// place (the first one already is).
class HoldBetweenRenames : public ForwardingFileSystem {
 public:
  explicit HoldBetweenRenames(std::function<void()> hook) : hook_(std::move(hook)) {}
  void Rename(const std::string& from, const std::string& to) override {
    if (from.ends_with(".tdbnew") && ++staged_renames_ == 2) {
      held_ = true;
      hook_();
    }
    ForwardingFileSystem::Rename(from, to);
  }
  bool held() const { return held_; }

 private:
  std::function<void()> hook_;
  int staged_renames_ = 0;
  bool held_ = false;
};

// Calls `refused` whenever a lock on the journal is refused.
class WatchJournalLocks : public ForwardingFileSystem {
 public:
  explicit WatchJournalLocks(std::function<void()> refused) : refused_(std::move(refused)) {}
  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override {
    auto f = ForwardingFileSystem::Open(path, mode);
    if (!path.ends_with(".tdbjournal")) return f;
    return std::make_unique<Watched>(std::move(f), refused_);
  }

 private:
  class Watched : public ForwardingFile {
   public:
    Watched(std::unique_ptr<engine::File> f, std::function<void()> refused)
        : ForwardingFile(std::move(f)), refused_(std::move(refused)) {}
    bool TryLock(engine::LockMode m) override { return Seen(ForwardingFile::TryLock(m)); }
    bool TryShareLock(engine::LockMode m) override { return Seen(ForwardingFile::TryShareLock(m)); }

   private:
    bool Seen(bool granted) {
      if (!granted) refused_();
      return granted;
    }
    std::function<void()> refused_;
  };
  std::function<void()> refused_;
};

// Both openers are readers (as two `tabledb count` are): once the journal
// is carried out they may hold the table side by side.
TEST(RecoveryRace, ASecondOpenerWaitsForTheRecoveryUnderWayAndReadsTheNewTable) {
  testing_support::TempDir dir;
  LeavePendingJournal(dir.path());

  std::mutex mu;
  std::condition_variable cv;
  bool second_waits = false, second_done = false;
  std::string second_error = "did not open";
  WatchJournalLocks second_fs([&] {
    std::lock_guard<std::mutex> g(mu);
    second_waits = true;
    cv.notify_all();
  });
  std::thread second;
  HoldBetweenRenames first_fs([&] {
    // The first opener holds here, one file renamed, the others not yet.
    second = std::thread([&] {
      std::string error;
      try {
        auto f = engine::core::OpenLockedTableFile(second_fs, dir.path(), kTable, false);
      } catch (const engine::Error& e) {
        error = e.what();
      }
      std::lock_guard<std::mutex> g(mu);
      second_error = error;
      second_done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, std::chrono::seconds(10), [&] { return second_waits || second_done; });
  });

  std::string first_error;
  try {
    auto f = engine::core::OpenLockedTableFile(first_fs, dir.path(), kTable, false);
  } catch (const engine::Error& e) {
    first_error = e.what();
  }
  ASSERT_TRUE(first_fs.held()) << "the first opener did not roll the journal forward";
  second.join();
  EXPECT_EQ(first_error, "");
  EXPECT_EQ(second_error, "");
  EXPECT_TRUE(second_waits) << "the second opener did not wait for the first";
  EXPECT_EQ(SnapshotDir(dir.path()), NewState())
      << testing_support::ListNames(SnapshotDir(dir.path()));
}

// Calls `hook` once, as the journal is first opened to be read.
class BeforeJournalRead : public ForwardingFileSystem {
 public:
  explicit BeforeJournalRead(std::function<void()> hook) : hook_(std::move(hook)) {}
  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override {
    if (hook_ && path.ends_with(".tdbjournal") && mode == engine::OpenMode::kRead)
      std::exchange(hook_, nullptr)();
    return ForwardingFileSystem::Open(path, mode);
  }
  bool hooked() const { return !hook_; }

 private:
  std::function<void()> hook_;
};

// The journal is looked at before its lock is taken (whether this user
// could finish it): another opener may carry it out and remove it in
// between, and that is no error.
TEST(RecoveryRace, AJournalCarriedOutBetweenItsLookAndItsReadIsNoError) {
  testing_support::TempDir dir;
  LeavePendingJournal(dir.path());
  BeforeJournalRead fs([&] {
    engine::core::OpenLockedTableFile(*engine::DefaultFileSystem(), dir.path(), kTable, false);
  });
  std::string error;
  try {
    engine::core::OpenLockedTableFile(fs, dir.path(), kTable, false);
  } catch (const engine::Error& e) {
    error = e.what();
  }
  EXPECT_TRUE(fs.hooked());
  EXPECT_EQ(error, "");
  EXPECT_EQ(SnapshotDir(dir.path()), NewState())
      << testing_support::ListNames(SnapshotDir(dir.path()));
}

TEST(RecoveryRace, AJournalHeldPastTheWaitIsBusyAndNothingChanges) {
  testing_support::TempDir dir;
  LeavePendingJournal(dir.path());
  const DirSnapshot pending = SnapshotDir(dir.path());
  auto fs = engine::DefaultFileSystem();
  auto d = fs->OpenDirectory(dir.path());
  auto holder = engine::core::JournalLock::Take(*d, kTable, std::chrono::milliseconds(0));
  ASSERT_TRUE(holder.held());

  const auto wait = engine::core::RecoveryWait();
  engine::core::SetRecoveryWait(std::chrono::milliseconds(200));
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    try {
      engine::core::OpenLockedTableFile(*fs, dir.path(), kTable, exclusive);
      ADD_FAILURE() << "opened while another program held the journal";
    } catch (const engine::Error& e) {
      EXPECT_EQ(e.kind(), engine::ErrorKind::kBusy) << e.what();
      EXPECT_NE(std::string(e.what()).find("finishing an interrupted maintenance step"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(SnapshotDir(dir.path()), pending);
  }
  engine::core::SetRecoveryWait(wait);
}

}  // namespace
