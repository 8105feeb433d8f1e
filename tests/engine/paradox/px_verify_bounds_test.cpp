// Verify of a Paradox table needs memory for its work, not for the table:
// it passes over the records a block at a time and compares a secondary
// index's entries with the records by digest.  A keyed table of 600,000
// records (49 MB, with a blob file and a secondary index) is verified by
// tabledb under a 100 MB limit on its address space; holding the records and
// sorted copies of the index entries took about 180 MB.
#include <gtest/gtest.h>

#include "engine/dbf_writer.h"
#include "engine/paradox_writer.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

TEST(ParadoxVerifyBounds, ALargeTableIsVerifiedInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a limit on the address space does not work with the address sanitizer";
#else
  testing_support::TempDir dir;
  engine::ParadoxTableSpec table_def;
  table_def.block_kib = 16;
  table_def.fields = {
      {"Id", 'I', 0}, {"Name", 'A', 30}, {"City", 'A', 20}, {"Amount", 'N', 0}, {"Note", 'M', 20}};
  table_def.key_fields = 1;
  table_def.indexes = {{"", {"Name"}, false, false}};
  std::vector<std::vector<engine::Value> > rows;
  const long long records = 600000;
  rows.reserve(records);
  for (long long i = 1; i <= records; ++i) {
    const unsigned long long h = static_cast<unsigned long long>(i) * 2654435761ull;
    rows.push_back(
        {engine::IntValue(i), engine::TextValue("customer " + std::to_string(h % 1000003)),
         engine::TextValue(i % 2 ? "Lisbon" : "Graz"),
         engine::DoubleValue(static_cast<double>(h % 10000) / 100.0),
         i % 4 == 0 ? engine::TextValue(std::string(40 + h % 160, 'n')) : engine::Value{}});
  }
  engine::WriteParadoxTable(*engine::DefaultFileSystem(), dir / "BIG.DB", table_def, rows);
  rows.clear();
  auto o =
      testing_support::RunCommand({"prlimit", "--as=" + std::to_string(100u << 20),
                                   testing_support::BinPath("tabledb"), "verify", dir / "BIG.DB"});
  if (o.err.find("prlimit:") != std::string::npos)
    GTEST_SKIP() << "prlimit cannot limit a program here: " << o.err;
  EXPECT_EQ(o.rc, 0) << o.out << o.err;
  EXPECT_EQ(o.out, "ok\n") << o.err;
#endif
}

}  // namespace
