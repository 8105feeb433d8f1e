// Repair failed at every change call in turn, over a damaged dBASE table
// (a header count too low, no end-of-file mark, a damaged structural index:
// the table file and the index are both replaced) and a damaged Paradox
// table (a header count off, a damaged secondary index).  Each failure
// point is tried once, from then on, and as the two kinds of power cut.
// Afterwards the table opens and its files are byte for byte the damaged
// ones or byte for byte those of a clean repair, nothing left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>

#include "engine/dbf_writer.h"
#include "engine/paradox_writer.h"
#include "engine/table.h"
#include "failure_points.h"
#include "support/dir_snapshot.h"
#include "support/empty_index.h"
#include "support/fault_fs.h"
#include "support/paradox_sample.h"
#include "support/temp_dir.h"

namespace {

using namespace faults_support;
using testing_support::DirSnapshot;
using testing_support::FaultMode;
using testing_support::ListNames;
using testing_support::SnapshotDir;
using testing_support::TempDir;

void PutU32(std::string& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }

// T.DBF (FoxPro 2, T.FPT, structural T.CDX) with its count lowered by two,
// its end-of-file mark cut off and the end of its index's last page changed.
std::string MakeDamagedDbf(const std::string& dir) {
  const std::string path = dir + "/T.DBF";
  engine::DbfCreateOptions opt;
  opt.version = 0xF5;
  {
    engine::DbfWriter w(*engine::DefaultFileSystem(), path,
                        {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"NOTE", 'M', 10, 0}}, opt);
    for (int i = 0; i < 30; ++i)
      w.Append({engine::TextValue("name " + std::to_string(i * 7 % 30)), engine::IntValue(i),
                i % 3 ? engine::Value() : engine::TextValue("memo " + std::to_string(i))},
               i % 5 == 4);
    w.Close();
  }
  testing_support::CreateEmptyIndex(
      engine::xindex::IndexFile::kCdx, dir + "/T.CDX",
      {{"BYNAME", "UPPER(NAME)", "", 'C', 10}, {"BYQTY", "QTY", "", 'N', 8}});
  testing_support::SetProductionFlag(path);
  engine::OpenTablePath(nullptr, path, true)->Reindex();
  DirSnapshot s = SnapshotDir(dir);
  PutU32(s["T.DBF"], 4, 28);
  s["T.DBF"].pop_back();
  std::string& cdx = s["T.CDX"];
  for (size_t i = cdx.size() - 12; i < cdx.size(); ++i) cdx[i] ^= 0x21;
  testing_support::RestoreDir(dir, s);
  return path;
}

// ORDERS.DB (keyed, 1 KiB blocks, .MB, a secondary index) with its header
// count off by one and an entry of its secondary index changed.
std::string MakeDamagedParadox(const std::string& dir) {
  const std::string path = testing_support::WriteOrdersTable(dir, 60);
  DirSnapshot s = SnapshotDir(dir);
  s["ORDERS.DB"][6] = 59;
  s["ORDERS.X02"][2048 + 6 + 2] ^= 0x55;
  testing_support::RestoreDir(dir, s);
  return path;
}

TEST(RepairFaults, EveryFailurePointLeavesTheDamagedOrTheRepairedTable) {
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> make;
  } subjects[] = {{"dBASE table with FPT and CDX", MakeDamagedDbf},
                  {"Paradox table with MB and secondary index", MakeDamagedParadox}};
  for (const auto& s : subjects) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    const std::string path = s.make(dir.path());
    const DirSnapshot damaged = SnapshotDir(dir.path());
    // A clean repair: the files it leaves, and how many change calls it makes.
    engine::RepairReport rep;
    const int64_t changes = ChangeCalls(path, [&](engine::TableHandle& t) { rep = t.Repair({}); });
    ASSERT_FALSE(rep.mended.empty());
    EXPECT_TRUE(rep.sound());
    const DirSnapshot repaired = SnapshotDir(dir.path());
    ASSERT_TRUE(engine::OpenTablePath(nullptr, path, false)->Verify().ok());
    ASSERT_FALSE(repaired == damaged);
    int64_t tried = 0;
    for (FaultMode mode : testing_support::kEveryFaultMode) {
      for (int64_t n = 1; n <= changes; ++n) {
        SCOPED_TRACE(FailurePointName(mode, n, changes));
        testing_support::RestoreDir(dir.path(), damaged);
        const FailedRun run =
            RunFailing(path, n, mode, [](engine::TableHandle& t) { t.Repair({}); });
        EXPECT_GE(run.faults_fired, 1);
        EXPECT_TRUE(run.threw) << "a failed repair reported success";
        // The next program's open finishes or undoes what the failure left.
        try {
          engine::OpenTablePath(nullptr, path, true);
        } catch (const engine::Error& e) {
          ADD_FAILURE() << "the table does not open: " << e.what();
        }
        const DirSnapshot now = SnapshotDir(dir.path());
        EXPECT_TRUE(now == damaged || now == repaired)
            << "neither the damaged table nor the repaired one: " << ListNames(now);
        // Without a crash the message says whether the repair was made.
        if (const std::optional<bool> told = TellsOfTheChange(mode, run)) {
          EXPECT_EQ(now == repaired, *told) << "the repair said: " << run.message;
        }
        ++tried;
        if (testing::Test::HasFailure()) return;
      }
    }
    std::cout << "[ exercised ] repair of a " << s.name << ": " << tried << " failure points\n";
  }
}

}  // namespace
