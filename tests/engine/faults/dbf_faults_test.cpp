// Zap and pack of dBASE-family tables (dBASE III+/IV with .DBT, FoxPro and
// Visual FoxPro with .FPT, and without memo) failed at every change call in
// turn: once, from then on, as a power cut that loses what was not synced,
// and as a power cut that keeps renames but loses unsynced new names.  After
// each failure point the table opens, verify passes, and it holds exactly
// its old records (and then its files are byte for byte the old ones) or
// exactly the new ones, with no file left behind.  A disk that fills up at
// any point fails the step with the system's text and leaves the table as
// it was.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "engine/error.h"
#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/table_state.h"
#include "support/temp_dir.h"

namespace {

using testing_support::DirSnapshot;
using testing_support::FaultFileSystem;
using testing_support::FaultMode;
using testing_support::FaultOp;
using testing_support::ListNames;
using testing_support::SnapshotDir;
using testing_support::TableState;
using testing_support::TempDir;

struct Kind {
  const char* name;
  const char* file;
  int version;
};
const Kind kKinds[] = {
    {"dBASE III+ with DBT", "SALES.DBF", 0x83},
    {"dBASE IV with DBT", "sales.dbf", 0x8B},
    {"FoxPro 2 with FPT", "SALES.DBF", 0xF5},
    {"Visual FoxPro with FPT", "Sales.dbf", 0x30},
    {"dBASE III+ without memo", "SALES.DBF", 0x03},
};

enum class Op { kZap, kPack };
const char* OpName(Op op) { return op == Op::kZap ? "zap" : "pack"; }

void RunOp(engine::Table& t, Op op) {
  if (op == Op::kZap)
    t.Zap();
  else
    t.Pack();
}

std::shared_ptr<FaultFileSystem> NewFs() { return std::make_shared<FaultFileSystem>(); }

struct Fixture {
  TempDir dir;
  std::string path;
  DirSnapshot old_files;
  TableState old_state, new_state;
  std::vector<std::string> new_names;  // files after a clean run
  int64_t changes = 0;                 // change calls of a clean run

  Fixture(const Kind& k, Op op) {
    path = dir / k.file;
    testing_support::SampleDbf s;
    s.version = k.version;
    s.records = 30;
    testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), path, s);
    old_files = SnapshotDir(dir.path());
    {
      auto t = engine::OpenTablePath(nullptr, path, false);
      old_state = testing_support::ReadState(*t);
    }
    new_state = op == Op::kZap ? TableState{} : testing_support::PackedState(old_state);
    // A clean run through the fault file system: how many change calls.
    auto fs = NewFs();
    {
      auto t = engine::OpenTablePath(fs, path, true);
      fs->ResetCounters();
      RunOp(*t, op);
      changes = fs->Count(FaultOp::kChange);
    }
    for (auto& [name, bytes] : SnapshotDir(dir.path())) new_names.push_back(name);
    CheckSound("clean run", /*expect_old=*/false, /*expect_new=*/true);
    testing_support::RestoreDir(dir.path(), old_files);
  }

  // Reopens the table as the next program would and checks it.
  void CheckSound(const std::string& what, bool may_be_old, bool may_be_new) {
    SCOPED_TRACE(what);
    std::unique_ptr<engine::Table> t;
    try {
      t = engine::OpenTablePath(nullptr, path, true);
    } catch (const engine::Error& e) {
      ADD_FAILURE() << "the table does not open: " << e.what();
      return;
    }
    engine::VerifyReport rep = t->Verify();
    EXPECT_TRUE(rep.ok()) << (rep.problems.empty() ? "" : rep.problems.front());
    TableState now = testing_support::ReadState(*t);
    t.reset();
    bool is_old = now == old_state, is_new = now == new_state;
    if (is_old && may_be_old) {
      DirSnapshot files = SnapshotDir(dir.path());
      EXPECT_EQ(files, old_files) << "old records, but the files changed: " << ListNames(files);
      return;
    }
    if (is_new && may_be_new) {
      std::vector<std::string> names;
      for (auto& [name, bytes] : SnapshotDir(dir.path())) names.push_back(name);
      EXPECT_EQ(names, new_names) << "files left behind";
      return;
    }
    ADD_FAILURE() << "the table holds neither the old nor the new records (" << now.size()
                  << " records; old " << old_state.size() << ", new " << new_state.size() << ")";
  }
};

TEST(DbfFaults, ZapAndPackSurviveEveryFailurePoint) {
  int64_t exercised = 0;
  for (Op op : {Op::kZap, Op::kPack}) {
    for (const Kind& k : kKinds) {
      Fixture fx(k, op);
      ASSERT_GT(fx.changes, 0);
      int64_t here = 0;
      for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn, FaultMode::kCrash,
                             FaultMode::kCrashUnordered}) {
        for (int64_t n = 1; n <= fx.changes; ++n) {
          std::string what = std::string(OpName(op)) + " of " + k.name + ", " +
                             testing_support::FaultModeName(mode) + " at change " +
                             std::to_string(n) + " of " + std::to_string(fx.changes);
          SCOPED_TRACE(what);
          auto fs = NewFs();
          bool threw = false;
          {
            auto t = engine::OpenTablePath(fs, fx.path, true);
            fs->ResetCounters();
            fs->FailAt(FaultOp::kChange, n, mode);
            try {
              RunOp(*t, op);
            } catch (const engine::Error& e) {
              threw = true;
              EXPECT_NE(std::string(e.what()), "");
            }
          }
          EXPECT_EQ(fs->faults_fired() > 0, true);
          EXPECT_TRUE(threw) << "a failed step reported success";
          if (fs->crashed()) fs->Restart();
          fs.reset();
          fx.CheckSound(what, true, true);
          testing_support::RestoreDir(fx.dir.path(), fx.old_files);
          ++here;
          if (testing::Test::HasFailure()) break;
        }
      }
      std::cout << "[ exercised ] " << OpName(op) << " of " << k.name << ": " << here
                << " failure points (" << fx.changes << " change calls x 4 modes)\n";
      exercised += here;
      if (testing::Test::HasFailure()) return;
    }
  }
  std::cout << "[ exercised ] dBASE zap and pack: " << exercised << " failure points in all\n";
}

TEST(DbfFaults, FullDiskLeavesTheTableAsItWas) {
  int64_t exercised = 0;
  for (Op op : {Op::kZap, Op::kPack}) {
    for (const Kind& k : kKinds) {
      Fixture fx(k, op);
      // Budgets from nothing up to enough; the step either fails cleanly or,
      // once there is room, succeeds.
      bool succeeded = false;
      for (uint64_t budget = 0; !succeeded && budget < (1u << 20);
           budget = budget < 64 ? budget + 16 : budget * 3 / 2) {
        std::string what = std::string(OpName(op)) + " of " + k.name + " with " +
                           std::to_string(budget) + " bytes free";
        SCOPED_TRACE(what);
        auto fs = NewFs();
        {
          auto t = engine::OpenTablePath(fs, fx.path, true);
          fs->SetSpaceLimit(budget);
          try {
            RunOp(*t, op);
            succeeded = true;
          } catch (const engine::Error& e) {
            EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
                << e.what();
          }
        }
        fs.reset();
        fx.CheckSound(what, !succeeded, succeeded);
        testing_support::RestoreDir(fx.dir.path(), fx.old_files);
        ++exercised;
      }
      EXPECT_TRUE(succeeded);
    }
  }
  std::cout << "[ exercised ] dBASE zap and pack on a full disk: " << exercised << " budgets\n";
}

}  // namespace
