// The table component over the engine: its names, however long, opening
// shared and exclusive by directory and by alias, and what it reads and does
// on the open table.
#include "engine/table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/error.h"
#include "run/ttable.h"
#include "run_harness.h"
#include "support/long_path.h"
#include "support/temp_dir.h"

namespace {

using run::TTable;
using run_testing::MakeDbf;
using run_testing::ReadTable;

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::shared_ptr<engine::Engine> MakeEngine(const std::string& alias_file = std::string()) {
  return std::make_shared<engine::Engine>(engine::DefaultFileSystem(), alias_file);
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDbf(dir_.path(), "PEOPLE.DBF", 4, {3}); }
  testing_support::TempDir dir_;
};

// A directory and a table name longer than the old 79-character limits are
// held whole and opened; a name that the system would read only in part
// (a NUL in it) is never opened.
TEST(TableNames, LongNamesAreOpenedWholeAndANameWithANulIsNot) {
  testing_support::TempDir base;
  const std::string dir = testing_support::MakeLongDirectory(base.path(), 200);
  const std::string name = std::string(110, 'T') + ".DBF";
  MakeDbf(dir, name, 3);
  REQUIRE_DRIVER(dir + "/" + name);
  TTable t(MakeEngine());
  t.SetDatabaseName(Q(dir));
  t.SetTableName(Q(name));
  EXPECT_EQ(t.DatabaseName(), Q(dir));
  EXPECT_EQ(t.DatabaseName().size(), 200);
  EXPECT_EQ(t.TableName(), Q(name));
  t.OpenTable();
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(t.CountRecords(), 3);
  t.CloseTable();

  struct Case {
    QString database, table;
  } cases[] = {{Q(dir) + QChar(0) + "/elsewhere", Q(name)}, {Q(dir), Q(name) + QChar(0) + ".OLD"}};
  for (const Case& c : cases) {
    t.SetDatabaseName(c.database);
    t.SetTableName(c.table);
    try {
      t.OpenTable();
      ADD_FAILURE() << "a name with a NUL was opened";
    } catch (const engine::Error& e) {
      EXPECT_NE(std::string(e.what()).find("contains a NUL character"), std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(t.Active());
  }
}

TEST_F(TableTest, OpensByDirectoryAndReadsTheOpenTable) {
  REQUIRE_DRIVER(dir_ / "PEOPLE.DBF");
  TTable t(MakeEngine());
  t.SetDatabaseName(Q(dir_.path()));
  t.SetTableName("people.dbf");  // letter case as the user typed it
  t.OpenTable();
  ASSERT_TRUE(t.Active());
  ASSERT_NE(t.Handle(), nullptr);
  ASSERT_NE(t.DBHandle(), nullptr);
  auto fields = t.ListFields();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].FieldName, "NAME");
  EXPECT_EQ(fields[0].FieldType, engine::ftString);
  EXPECT_EQ(fields[0].DataSize, 11);
  EXPECT_EQ(fields[1].FieldName, "QTY");
  EXPECT_EQ(fields[1].FieldType, engine::ftInteger);  // N(5,0)
  EXPECT_EQ(fields[1].DataSize, 4);
  EXPECT_EQ(t.CountRecords(), 3);
  EXPECT_TRUE(t.ListIndexes().empty());
  t.OpenTable();  // already open: no effect
  EXPECT_TRUE(t.Active());
  // Names and the exclusive flag are set only while closed.
  EXPECT_THROW(t.SetTableName("OTHER.DBF"), engine::Error);
  EXPECT_THROW(t.SetDatabaseName("/tmp"), engine::Error);
  EXPECT_THROW(t.SetExclusive(true), engine::Error);
  EXPECT_EQ(t.TableName(), "people.dbf");
  t.CloseTable();
  t.CloseTable();  // already closed: no effect
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.Handle(), nullptr);
  EXPECT_THROW(t.CountRecords(), engine::Error);
  EXPECT_THROW(t.ListFields(), engine::Error);
}

TEST_F(TableTest, ExclusiveOpenKeepsOthersOutUntilClosed) {
  REQUIRE_DRIVER(dir_ / "PEOPLE.DBF");
  TTable a(MakeEngine()), b(MakeEngine());
  for (TTable* t : {&a, &b}) {
    t->SetDatabaseName(Q(dir_.path()));
    t->SetTableName("PEOPLE.DBF");
  }
  a.OpenTable();  // shared
  b.OpenTable();  // shared beside shared
  b.CloseTable();
  b.SetExclusive(true);
  try {
    b.OpenTable();
    FAIL() << "an exclusive open beside a shared one";
  } catch (const engine::Error& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 13), "Table is busy") << e.what();
  }
  EXPECT_FALSE(b.Active());
  a.CloseTable();
  b.OpenTable();
  EXPECT_TRUE(b.Active());
  EXPECT_THROW(a.OpenTable(), engine::Error);  // shared beside exclusive
}

TEST_F(TableTest, AnAliasNameGoesThroughDatabaseName) {
  REQUIRE_DRIVER(dir_ / "PEOPLE.DBF");
  testing_support::TempDir config;
  const std::string ini = config / "aliases.ini";
  std::ofstream(ini) << "[STAFF]\nPATH=" << dir_.path() << "\n";
  TTable t(MakeEngine(ini));
  EXPECT_EQ(t.ListAliasParameters("STAFF"), QStringList{Q("PATH=" + dir_.path())});
  t.SetDatabaseName("STAFF");
  t.SetTableName("PEOPLE.DBF");
  t.OpenTable();
  EXPECT_EQ(t.CountRecords(), 3);
  t.CloseTable();
  t.SetDatabaseName("NOSUCH");
  EXPECT_THROW(t.OpenTable(), engine::Error);
  EXPECT_THROW(t.ListAliasParameters("NOSUCH"), engine::Error);
}

TEST_F(TableTest, MaintenanceThroughTheHandles) {
  REQUIRE_DRIVER(dir_ / "PEOPLE.DBF");
  TTable t(MakeEngine());
  t.SetDatabaseName(Q(dir_.path()));
  t.SetTableName("PEOPLE.DBF");
  t.SetExclusive(true);
  t.OpenTable();
  EXPECT_THROW(run::PackTable(t.Handle(), "PARADOX"), engine::Error);
  EXPECT_THROW(run::PackTable(t.Handle(), nullptr), engine::Error);
  run::PackTable(t.Handle(), "DBASE");
  run::ReindexTable(t.Handle());
  EXPECT_EQ(t.CountRecords(), 3);
  t.CloseTable();
  auto packed = ReadTable(dir_ / "PEOPLE.DBF");
  EXPECT_EQ(packed.names, (std::vector<std::string>{"R0", "R1", "R2"}));
  EXPECT_TRUE(packed.valid) << packed.problems;
  t.OpenTable();
  run::ZapTable(t);
  EXPECT_EQ(t.CountRecords(), 0);
  t.CloseTable();
  EXPECT_EQ(ReadTable(dir_ / "PEOPLE.DBF").header_records, 0);
  // Closed: no handles, and the operations say so.
  EXPECT_THROW(run::ZapTable(t), engine::Error);
  EXPECT_THROW(run::ReindexTable(t.Handle()), engine::Error);
}

}  // namespace
