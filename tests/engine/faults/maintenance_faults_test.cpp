// Zap, pack and reindex failed at every change call in turn, over
//  - generated dBASE-family tables (dBASE III+/IV with .DBT, FoxPro 2 and
//    Visual FoxPro with .FPT, and one without memo),
//  - real tables with index files from the fixtures (.MDX, .CDX with .FPT,
//    .NDX), reindexed first and with every third record marked deleted,
//  - generated Paradox tables with .MB blobs, .PX and secondary indexes, and
//    real Paradox tables with .MB, .PX, .Xnn/.Ynn and .XGn/.YGn files.
// Each failure point is tried once, from then on, as a power cut that loses
// everything not yet synced, and as a power cut that keeps renames but
// loses new names not yet synced.  After each the table opens, verify
// passes, and it holds exactly its old records with its files byte for byte
// as they were, or exactly the new records with the files of a clean run
// and nothing left behind.  A disk that fills up at any point fails the
// step with the system's text and leaves the table as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>

#include "engine/dbf_writer.h"
#include "engine/error.h"
#include "engine/paradox_writer.h"
#include "engine/table.h"
#include "failure_points.h"
#include "subjects.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/needs.h"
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

using namespace faults_support;

// One subject and one operation: the old state, the state of a clean run.
struct Case {
  TempDir dir;
  std::string file, path;
  DirSnapshot old_files;
  TableState old_state, new_state;
  std::vector<std::string> new_names;
  int64_t changes = 0;  // change calls of a clean run

  Case(const Subject& s, Op op) {
    file = s.make(dir.path());
    path = dir / file;
    old_files = SnapshotDir(dir.path());
    {
      auto t = engine::OpenTablePath(nullptr, path, true);
      EXPECT_TRUE(t->Verify().ok()) << s.name << ": the table is not sound to begin with";
      old_state = testing_support::ReadState(*t);
    }
    new_state = op == Op::kZap    ? TableState{}
                : op == Op::kPack ? testing_support::PackedState(old_state)
                                  : old_state;
    changes = ChangeCalls(path, [op](engine::TableHandle& t) { RunOp(t, op); });
    for (auto& [name, bytes] : SnapshotDir(dir.path())) new_names.push_back(name);
    CheckSound(false, true);
    Restore();
  }

  void Restore() { testing_support::RestoreDir(dir.path(), old_files); }

  // Reopens the table as the next program would and checks it.
  void CheckSound(bool may_be_old, bool may_be_new) {
    std::unique_ptr<engine::TableHandle> t;
    try {
      t = engine::OpenTablePath(nullptr, path, true);
    } catch (const engine::Error& e) {
      ADD_FAILURE() << "the table does not open: " << e.what();
      return;
    }
    engine::VerifyReport rep = t->Verify();
    EXPECT_TRUE(rep.ok()) << rep.Text();
    TableState now = testing_support::ReadState(*t);
    t.reset();
    DirSnapshot files = SnapshotDir(dir.path());
    if (may_be_old && now == old_state && files == old_files) return;
    std::vector<std::string> names;
    for (auto& [name, bytes] : files) names.push_back(name);
    if (may_be_new && now == new_state && names == new_names) return;
    ADD_FAILURE() << "neither the old table nor the new one: " << now.size() << " records (old "
                  << old_state.size() << ", new " << new_state.size() << "), files "
                  << ListNames(files) << "(old " << ListNames(old_files) << ")";
  }
};

class MaintenanceFaults : public testing::TestWithParam<int> {};

// Failure points and space budgets of every table this run tried, printed
// once at the end (a run of the whole binary shows the sum).
int64_t g_failure_points = 0, g_space_budgets = 0;
class PrintTotals : public testing::Environment {
 public:
  void TearDown() override {
    if (g_failure_points > 0 || g_space_budgets > 0)
      std::cout << "[ exercised ] in this run: " << g_failure_points << " failure points, "
                << g_space_budgets << " full-disk budgets\n";
  }
};
testing::Environment* const g_totals = testing::AddGlobalTestEnvironment(new PrintTotals);

#define SUBJECT_OR_SKIP(s)                                                                  \
  Subject holder_;                                                                          \
  const Subject* s##_ptr = SubjectOrSkip(GetParam(), &holder_);                             \
  if (!s##_ptr) TABULON_SKIP_WITHOUT("fixture folder absent (" << TABULON_FIXTURES << ")"); \
  const Subject& s = *s##_ptr

TEST_P(MaintenanceFaults, EveryFailurePointLeavesTheOldOrTheNewTable) {
  SUBJECT_OR_SKIP(s);
  int64_t total = 0;
  {
    for (Op op : s.ops) {
      SCOPED_TRACE(std::string(OpName(op)) + " of " + s.name);
      Case c(s, op);
      if (testing::Test::HasFailure()) return;
      int64_t here = 0;
      for (FaultMode mode : testing_support::kEveryFaultMode) {
        for (int64_t n = 1; n <= c.changes; ++n) {
          SCOPED_TRACE(FailurePointName(mode, n, c.changes));
          const FailedRun run =
              RunFailing(c.path, n, mode, [op](engine::TableHandle& t) { RunOp(t, op); });
          EXPECT_GE(run.faults_fired, 1);
          EXPECT_TRUE(run.threw) << "a failed step reported success";
          // Without a crash the message says whether the change was made:
          // old files when it says nothing, the new ones when it says so.
          const std::optional<bool> told = TellsOfTheChange(mode, run);
          SCOPED_TRACE("the step said: " + run.message);
          c.CheckSound(!told.value_or(false), told.value_or(true));
          c.Restore();
          ++here;
          if (testing::Test::HasFailure()) return;
        }
      }
      std::cout << "[ exercised ] " << OpName(op) << " of " << s.name << ": " << here
                << " failure points (" << c.changes << " change calls x 4 modes)\n";
      total += here;
    }
  }
  std::cout << "[ exercised ] " << s.name << ": " << total << " failure points in all\n";
  g_failure_points += total;
}

TEST_P(MaintenanceFaults, FullDiskLeavesTheTableAsItWas) {
  SUBJECT_OR_SKIP(s);
  int64_t total = 0;
  {
    for (Op op : s.ops) {
      SCOPED_TRACE(std::string(OpName(op)) + " of " + s.name);
      Case c(s, op);
      if (c.changes == 0) continue;
      bool succeeded = false;
      for (uint64_t budget = 0; !succeeded && budget < (64u << 20);
           budget = budget < 64 ? budget + 16 : budget * 3 / 2) {
        SCOPED_TRACE(std::to_string(budget) + " bytes free");
        auto fs = std::make_shared<FaultFileSystem>();
        {
          auto t = engine::OpenTablePath(fs, c.path, true);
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
        c.CheckSound(!succeeded, succeeded);
        c.Restore();
        ++total;
        if (testing::Test::HasFailure()) return;
      }
      EXPECT_TRUE(succeeded);
    }
  }
  std::cout << "[ exercised ] " << s.name << " on a full disk: " << total << " budgets\n";
  g_space_budgets += total;
}

// Tables that cannot be packed (Paradox keeps no deleted records) refuse
// it with a clear error before changing anything.
TEST(RefusedPack, ChangesNothing) {
  int tried = 0;
  for (const Subject& s : Subjects()) {
    if (std::find(s.ops.begin(), s.ops.end(), Op::kPack) != s.ops.end()) continue;
    if (s.fixture && testing_support::FixturesDir().empty()) continue;
    SCOPED_TRACE(s.name);
    TempDir dir;
    const std::string file = s.make(dir.path());
    const DirSnapshot before = SnapshotDir(dir.path());
    auto fs = std::make_shared<FaultFileSystem>();
    {
      auto t = engine::OpenTablePath(fs, dir / file, true);
      fs->ResetCounters();
      try {
        t->Pack();
        ADD_FAILURE() << "packed";
      } catch (const engine::Error& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::kUnsupported) << e.what();
      }
      EXPECT_EQ(fs->Count(FaultOp::kChange), 0);
    }
    EXPECT_TRUE(SnapshotDir(dir.path()) == before);
    ++tried;
  }
  EXPECT_GT(tried, 0);
}

INSTANTIATE_TEST_SUITE_P(Tables, MaintenanceFaults, testing::ValuesIn(SubjectIndexes()),
                         SubjectParamName);

}  // namespace
