// Repair of damaged Paradox tables: a table made by the engine's writer,
// damaged in exactly one way per case.  What the files prove is mended (the
// header's record count, index files rebuilt); the rest is left, and then
// no byte changes.  A dry run changes nothing.  After a repair, verify
// passes and pxlib reads the records it read before the damage.
#include <gtest/gtest.h>

#include "engine/dbf/dbf_test_util.h"
#include "engine/dbf_writer.h"  // the value helpers
#include "engine/paradox_writer.h"
#include "px_test_util.h"
#include "support/paradox_sample.h"

namespace {

using namespace pxtest;
using engine::Value;

std::string MakeTable(const std::string& dir) { return testing_support::WriteOrdersTable(dir, 80); }

struct RepairCase {
  const char* what;
  const char* file;  // the file damaged; an empty result removes it
  std::function<void(std::string*)> damage;
  const char* found;   // in verify's findings
  const char* mended;  // in the repair's list; "" when nothing can be mended
};

TEST(ParadoxRepair, MendsWhatTheFilesProveAndLeavesTheRest) {
  const size_t hs = 2048, bs = 1024;
  const RepairCase cases[] = {
      {"the header counts a record too few", "ORDERS.DB", [](std::string* b) { Poke16(b, 6, 79); },
       "the header counts 79", "the header's record count 79 becomes 80"},
      {"a secondary index entry changed", "ORDERS.X02",
       [&](std::string* b) { (*b)[hs + 6 + 2] ^= 0x55; }, "ORDERS.X02",
       "Index files rebuilt from the records"},
      {"the primary index gone", "ORDERS.PX", [](std::string* b) { b->clear(); },
       "ORDERS.PX) is missing", "ORDERS.PX"},
      {"the blob file gone", "ORDERS.MB", [](std::string* b) { b->clear(); }, "does not exist", ""},
      {"a broken back link", "ORDERS.DB", [&](std::string* b) { Poke16(b, hs + bs + 2, 3); },
       "links back", ""},
  };
  const bool have_pxlib = !PxlibHelper().empty();
  if (!have_pxlib) std::cout << "[ skipped  ] pxlib comparisons: pxlib or a C compiler is absent\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir tmp;
    const std::string path = MakeTable(tmp.path());
    const PxlibReading before = have_pxlib ? RunPxlib(path) : PxlibReading();
    const auto records_before = RecordTexts(*Open(path));
    std::string bytes = ReadBytes(tmp / c.file);
    c.damage(&bytes);
    if (bytes.empty())
      fs::remove(tmp / c.file);
    else
      WriteBytes(tmp / c.file, bytes);
    const auto damaged = Snapshot(tmp.path());

    {
      auto t = Open(path);
      EXPECT_EQ(t->CountRecords(), 80);
      auto rep = t->Verify();
      EXPECT_FALSE(rep.ok());
      EXPECT_NE(rep.Text().find(c.found), std::string::npos) << rep.Text();
      engine::RepairOptions dry;
      dry.dry_run = true;
      auto plan = t->Repair(dry);
      EXPECT_EQ(Snapshot(tmp.path()) == damaged, true) << "the dry run changed a file";
      std::string listed;
      for (const auto& m : plan.mended) listed += m + "\n";
      if (*c.mended) {
        EXPECT_NE(listed.find(c.mended), std::string::npos) << listed;
      } else {
        EXPECT_EQ(listed, "");
        EXPECT_FALSE(plan.sound());
      }
    }
    auto t = Open(path, true);
    auto done = t->Repair({});
    if (!*c.mended) {
      EXPECT_FALSE(done.sound());
      EXPECT_TRUE(Snapshot(tmp.path()) == damaged) << "an unmended table changed";
      continue;
    }
    EXPECT_TRUE(done.sound()) << done.left.size();
    auto after = t->Verify();
    EXPECT_TRUE(after.ok()) << after.Text();
    t.reset();
    EXPECT_EQ(RecordTexts(*Open(path)), records_before);
    if (have_pxlib) {
      const PxlibReading read = RunPxlib(path);
      EXPECT_TRUE(read.ok);
      EXPECT_EQ(read.records, before.records);
      EXPECT_EQ(read.rows, before.rows);
    }
  }
}

// A table whose blob file is gone: every record is read (as pxlib reads
// them), its blob values null, and tabledb dump says so once on standard
// error.
TEST(ParadoxRepair, AMissingBlobFileGivesEveryRecordWithNullBlobs) {
  testing_support::TempDir tmp;
  const std::string path = MakeTable(tmp.path());
  fs::remove(tmp / "ORDERS.MB");
  auto t = Open(path);
  ASSERT_FALSE(t->structure().warnings.empty());
  EXPECT_NE(t->structure().warnings.back().find("ORDERS.MB is missing"), std::string::npos);
  auto recs = AllRecords(*t);
  ASSERT_EQ(recs.size(), 80u);
  for (const auto& r : recs) {
    EXPECT_EQ(r.values[2].kind, Value::kNull);
    EXPECT_EQ(r.unreadable.size(), (r.recno - 1) % 10 == 0 ? 1u : 0u) << r.recno;
  }
  if (!PxlibHelper().empty()) {
    EXPECT_EQ(RunPxlib(path).rows.size(), 80u);  // pxlib reads them all too
  }
  auto dump = dbf_test::Tool("dump " + dbf_test::Quote(path));
  EXPECT_EQ(dump.rc, 0);
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), 80);
  EXPECT_EQ(std::count(dump.err.begin(), dump.err.end(), '\n'), 1) << dump.err;
  EXPECT_NE(dump.err.find("8 values stored in " + tmp / "ORDERS.MB"), std::string::npos)
      << dump.err;
}

}  // namespace
