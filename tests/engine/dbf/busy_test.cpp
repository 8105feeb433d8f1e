// Locks of dBASE tables: an exclusive open fails with "Table is busy" while
// any other open exists, in this process or another (`tabledb hold`), and a
// shared open fails while an exclusive one exists; closing or the holder's
// end releases the table.
#include <gtest/gtest.h>

#include "dbf_test_util.h"
#include "engine/dbf_writer.h"
#include "engine/error.h"
#include "engine/table.h"
#include "support/process.h"

namespace {

std::string MakeTable(const testing_support::TempDir& dir) {
  std::string path = dir / "busy.dbf";
  engine::DbfWriter w(*engine::DefaultFileSystem(), path,
                      {{"NAME", 'C', 10, 0}, {"TEXT", 'M', 10, 0}});
  w.Append({engine::TextValue("one"), engine::TextValue("memo")});
  w.Close();
  return path;
}

// Expects the open to fail as busy.
void ExpectBusy(const std::string& path, bool exclusive) {
  try {
    engine::OpenTablePath(nullptr, path, exclusive);
    ADD_FAILURE() << (exclusive ? "exclusive" : "shared") << " open succeeded";
  } catch (const engine::Error& e) {
    EXPECT_EQ(e.kind(), engine::ErrorKind::kBusy);
    EXPECT_EQ(std::string(e.what()).rfind("Table is busy", 0), 0u) << e.what();
  }
}

TEST(DbfBusy, WithinOneProcess) {
  testing_support::TempDir dir;
  std::string path = MakeTable(dir);
  {
    auto ex = engine::OpenTablePath(nullptr, path, true);
    ExpectBusy(path, true);
    ExpectBusy(path, false);
  }
  {
    auto a = engine::OpenTablePath(nullptr, path, false);
    auto b = engine::OpenTablePath(nullptr, path, false);
    ExpectBusy(path, true);
    a.reset();
    ExpectBusy(path, true);
  }
  auto ex = engine::OpenTablePath(nullptr, path, true);  // released by closing
  EXPECT_EQ(ex->CountRecords(), 1);
  // After a pack the new file carries the lock.
  ex->Pack();
  ExpectBusy(path, false);
}

// `tabledb hold`: run as a HeldProgram, its standard input a pipe we hold.
std::vector<std::string> HoldCommand(const std::string& path, bool exclusive) {
  std::vector<std::string> argv = {dbf_test::Tabledb(), "hold", path};
  if (exclusive) argv.push_back("--exclusive");
  return argv;
}

TEST(DbfBusy, AnotherProcessHoldsTheTable) {
  testing_support::TempDir dir;
  std::string path = MakeTable(dir);
  {
    testing_support::HeldProgram shared(HoldCommand(path, false));
    ASSERT_EQ(shared.line(), "holding");
    ExpectBusy(path, true);
    auto reader = engine::OpenTablePath(nullptr, path, false);  // shared opens mix
    EXPECT_EQ(reader->CountRecords(), 1);
    auto zap = dbf_test::Tool("zap " + dbf_test::Quote(path));
    EXPECT_EQ(zap.rc, 1);
    EXPECT_EQ(zap.err.rfind("tabledb: Table is busy", 0), 0u) << zap.err;
    reader.reset();
    EXPECT_EQ(shared.Release(), 0);
  }
  engine::OpenTablePath(nullptr, path, true);  // released
  {
    testing_support::HeldProgram exclusive(HoldCommand(path, true));
    ASSERT_EQ(exclusive.line(), "holding");
    ExpectBusy(path, false);
    ExpectBusy(path, true);
    // A second holder cannot get in either, and says why.
    auto count = dbf_test::Tool("count " + dbf_test::Quote(path));
    EXPECT_EQ(count.rc, 1);
    EXPECT_NE(count.err.find("Table is busy"), std::string::npos) << count.err;
    exclusive.Kill();  // the end of the process releases the lock
  }
  auto t = engine::OpenTablePath(nullptr, path, true);
  EXPECT_EQ(t->CountRecords(), 1);
}

}  // namespace
