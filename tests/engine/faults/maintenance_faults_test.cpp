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

#include <filesystem>
#include <functional>
#include <iostream>

#include "engine/dbf_writer.h"
#include "engine/error.h"
#include "engine/paradox_writer.h"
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

enum class Op { kZap, kPack, kReindex };
const char* OpName(Op op) {
  return op == Op::kZap ? "zap" : op == Op::kPack ? "pack" : "reindex";
}

void RunOp(engine::Table& t, Op op) {
  switch (op) {
    case Op::kZap: t.Zap(); break;
    case Op::kPack: t.Pack(); break;
    case Op::kReindex: t.Reindex(); break;
  }
}

// A table to torture: fills an empty directory and names the table file.
struct Subject {
  std::string name;
  std::vector<Op> ops;
  std::function<std::string(const std::string& dir)> make;  // returns the table file name
};

// --- generated tables -------------------------------------------------------

Subject GeneratedDbf(const char* name, const char* file, int version) {
  return {name, {Op::kZap, Op::kPack}, [=](const std::string& dir) {
            testing_support::SampleDbf s;
            s.version = version;
            s.records = 30;
            testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir + "/" + file, s);
            return std::string(file);
          }};
}

engine::Value Text(const std::string& s) {
  engine::Value v;
  v.kind = engine::Value::kText;
  v.s = s;
  return v;
}
engine::Value Int(int64_t i) {
  engine::Value v;
  v.kind = engine::Value::kInt;
  v.i = i;
  return v;
}

Subject GeneratedParadox(const char* name, int version) {
  return {name, {Op::kZap, Op::kReindex}, [=](const std::string& dir) {
            engine::ParadoxTableSpec spec;
            spec.version = version;
            spec.block_kib = 1;
            spec.fields = {{"Id", version >= 0x0B ? 'I' : 'S', 0}, {"Customer", 'A', 12}, {"Qty", 'S', 0}, {"Note", 'M', 12}};
            spec.key_fields = 1;
            spec.indexes = {{"", {"Customer"}, false, false},
                            {"ByQty", {"Qty", "Customer"}, false, false}};
            std::vector<std::vector<engine::Value>> rows;
            for (int i = 0; i < 60; ++i) {
              engine::Value memo = i % 3 == 0
                                       ? Text(std::string(20 + i * 13, static_cast<char>('a' + i % 26)))
                                       : engine::Value();
              rows.push_back({Int((60 - i) * 10), Text("cust" + std::to_string(i % 7)), Int(i % 5), memo});
            }
            engine::WriteParadoxTable(*engine::DefaultFileSystem(), dir + "/ORDERS.DB", spec, rows);
            return std::string("ORDERS.DB");
          }};
}

// --- fixture tables ---------------------------------------------------------

// Copies the files of `stem` (any extension, any case) from a fixture folder.
std::string CopyFixture(const std::string& dir, const std::string& folder, const std::string& table) {
  std::string src = testing_support::FixturesDir() + "/" + folder;
  std::string stem = table.substr(0, table.rfind('.'));
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (auto& e : std::filesystem::directory_iterator(src)) {
    std::string n = e.path().filename().string();
    if (lower(n.substr(0, n.rfind('.'))) != lower(stem)) continue;
    std::filesystem::copy_file(e.path(), dir + "/" + n);
    std::filesystem::permissions(dir + "/" + n, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  return table;
}

Subject FixtureDbf(const char* name, const char* folder, const char* table) {
  return {name, {Op::kZap, Op::kPack, Op::kReindex}, [=](const std::string& dir) {
            std::string file = CopyFixture(dir, folder, table);
            std::string path = dir + "/" + file;
            int64_t n = engine::OpenTablePath(nullptr, path, false)->structure().header_records;
            std::vector<int64_t> del;
            for (int64_t r = 2; r <= n; r += 3) del.push_back(r);
            if (!del.empty()) engine::DbfMarkDeleted(nullptr, path, del);
            // Marking leaves the indexes as they were (a FOR !DELETED() tag
            // then disagrees); a reindex gives a sound start.
            engine::OpenTablePath(nullptr, path, true)->Reindex();
            return file;
          }};
}

Subject FixtureParadox(const char* name, const char* folder, const char* table) {
  return {name, {Op::kZap, Op::kReindex}, [=](const std::string& dir) {
            return CopyFixture(dir, folder, table);
          }};
}

std::vector<Subject> Subjects(bool* fixtures_missing) {
  std::vector<Subject> out = {
      GeneratedDbf("generated dBASE III+ with DBT", "SALES.DBF", 0x83),
      GeneratedDbf("generated dBASE IV with DBT", "sales.dbf", 0x8B),
      GeneratedDbf("generated FoxPro 2 with FPT", "SALES.DBF", 0xF5),
      GeneratedDbf("generated Visual FoxPro with FPT", "Sales.dbf", 0x30),
      GeneratedDbf("generated dBASE III+ without memo", "SALES.DBF", 0x03),
      GeneratedParadox("generated Paradox 7 with MB, PX, X/Y and XG/YG", 0x0C),
      GeneratedParadox("generated Paradox 4 with MB, PX, X/Y and XG/YG", 0x09),
  };
  *fixtures_missing = testing_support::FixturesDir().empty();
  if (*fixtures_missing) return out;
  const std::vector<Subject> fixtures = {
      FixtureDbf("fixture dBASE with MDX (CUST)", "xbase64-mdx", "CUST.DBF"),
      FixtureDbf("fixture Visual FoxPro with CDX and FPT (foxref_ref)",
                 "albfernandez-javadbf/fixtures/foxpro-xsource", "foxref_ref.dbf"),
      FixtureDbf("fixture Visual FoxPro with CDX and FPT (texto)", "iryndin-jdbf/memo1", "texto.dbf"),
      FixtureDbf("fixture Visual FoxPro with CDX (issue115)", "luads-php-xbase/foxpro", "issue115.dbf"),
      FixtureDbf("fixture dBASE with NDX (test_ix)", "emelhu-NDbfReaderEx", "test_ix.DBF"),
      FixtureDbf("fixture dBASE with an expression NDX (METER)", "apache-metamodel", "METER.DBF"),
      FixtureParadox("fixture Paradox with MB and PX (memo)", "leonhad-paradoxdriver/fields", "memo.db"),
      FixtureParadox("fixture Paradox with PX and X/Y indexes (C)", "leonhad-paradoxdriver/joins", "C.DB"),
      FixtureParadox("fixture Paradox with PX and XG/YG index (AREACODES)", "leonhad-paradoxdriver/db",
                     "AREACODES.DB"),
      FixtureParadox("fixture Paradox with XG/YG index (fk4)", "leonhad-paradoxdriver/joins", "fk4.db"),
  };
  out.insert(out.end(), fixtures.begin(), fixtures.end());
  return out;
}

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
    new_state = op == Op::kZap     ? TableState{}
                : op == Op::kPack ? testing_support::PackedState(old_state)
                                  : old_state;
    auto fs = std::make_shared<FaultFileSystem>();
    {
      auto t = engine::OpenTablePath(fs, path, true);
      fs->ResetCounters();
      RunOp(*t, op);
      changes = fs->Count(FaultOp::kChange);
    }
    for (auto& [name, bytes] : SnapshotDir(dir.path())) new_names.push_back(name);
    CheckSound(false, true);
    Restore();
  }

  void Restore() { testing_support::RestoreDir(dir.path(), old_files); }

  // Reopens the table as the next program would and checks it.
  void CheckSound(bool may_be_old, bool may_be_new) {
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

TEST(MaintenanceFaults, EveryFailurePointLeavesTheOldOrTheNewTable) {
  bool fixtures_missing = false;
  int64_t total = 0;
  for (const Subject& s : Subjects(&fixtures_missing)) {
    for (Op op : s.ops) {
      SCOPED_TRACE(std::string(OpName(op)) + " of " + s.name);
      Case c(s, op);
      if (testing::Test::HasFailure()) return;
      int64_t here = 0;
      for (FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn, FaultMode::kCrash,
                             FaultMode::kCrashUnordered}) {
        for (int64_t n = 1; n <= c.changes; ++n) {
          SCOPED_TRACE(std::string(testing_support::FaultModeName(mode)) + " at change " +
                       std::to_string(n) + " of " + std::to_string(c.changes));
          auto fs = std::make_shared<FaultFileSystem>();
          bool threw = false;
          {
            auto t = engine::OpenTablePath(fs, c.path, true);
            fs->ResetCounters();
            fs->FailAt(FaultOp::kChange, n, mode);
            try {
              RunOp(*t, op);
            } catch (const engine::Error&) {
              threw = true;
            }
          }
          EXPECT_GE(fs->faults_fired(), 1);
          EXPECT_TRUE(threw) << "a failed step reported success";
          if (fs->crashed()) fs->Restart();
          fs.reset();
          c.CheckSound(true, true);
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
  std::cout << "[ exercised ] zap, pack and reindex: " << total << " failure points in all\n";
  if (fixtures_missing)
    GTEST_SKIP() << "fixture folder absent (" << TABULON_FIXTURES
                 << "): only generated tables were tried";
}

TEST(MaintenanceFaults, FullDiskLeavesTheTableAsItWas) {
  bool fixtures_missing = false;
  int64_t total = 0;
  for (const Subject& s : Subjects(&fixtures_missing)) {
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
  std::cout << "[ exercised ] zap, pack and reindex on a full disk: " << total << " budgets\n";
  if (fixtures_missing)
    GTEST_SKIP() << "fixture folder absent (" << TABULON_FIXTURES
                 << "): only generated tables were tried";
}

}  // namespace
