// The Paradox table writer: every field kind written and read back, the
// indexes it creates, pxlib reading what it wrote, and its refusals.
#include <gtest/gtest.h>

#include "engine/paradox_writer.h"
#include "px_test_util.h"

namespace {

using namespace pxtest;
using engine::Error;
using engine::Value;

// Sets the kind alone and leaves the payload at its defaults; V(Value::kNull) is how the rows
// below write an empty cell.
Value V(Value::Kind k) {
  Value v;
  v.kind = k;
  return v;
}
Value Int(int64_t i) {
  Value v = V(Value::kInt);
  v.i = i;
  return v;
}
Value Dbl(double d) {
  Value v = V(Value::kDouble);
  v.d = d;
  return v;
}
// Text, binary and decimal values all keep their payload in `s`, so the caller names the kind. A
// decimal is passed as its digits, such as "-1234.56".
Value Str(Value::Kind k, const std::string& s) {
  Value v = V(k);
  v.s = s;
  return v;
}
Value Bool(bool b) {
  Value v = V(Value::kBool);
  v.b = b;
  return v;
}
// No range check here or in the two helpers below; the parts are stored as given.
Value Date(int y, int m, int d) {
  Value v = V(Value::kDate);
  v.y = y, v.m = m, v.day = d;
  return v;
}
Value Time(int h, int mi, int s) {
  Value v = V(Value::kTime);
  v.h = h, v.mi = mi, v.sec = s;
  return v;
}
Value Stamp(int y, int m, int d, int h, int mi, int s) {
  Value v = V(Value::kDateTime);
  v.y = y, v.m = m, v.day = d, v.h = h, v.mi = mi, v.sec = s;
  return v;
}

// Rows for this table must give 17 values in exactly this order, as values are matched to fields
// by position. Id is the key, and the blob kinds make the writer create an .MB file.
engine::ParadoxTableSpec EveryKind() {
  engine::ParadoxTableSpec table_def;
  table_def.block_kib = 4;
  table_def.fields = {{"Id", '+', 0},     {"Name", 'A', 20}, {"Born", 'D', 0},  {"Small", 'S', 0},
                      {"Big", 'I', 0},    {"Price", '$', 0}, {"Ratio", 'N', 0}, {"Ok", 'L', 0},
                      {"At", 'T', 0},     {"When", '@', 0},  {"Exact", '#', 2}, {"Raw", 'Y', 6},
                      {"Notes", 'M', 15}, {"Blob", 'B', 12}, {"Fmt", 'F', 11},  {"Ole", 'O', 11},
                      {"Pic", 'G', 11}};
  table_def.key_fields = 1;
  return table_def;
}

TEST(ParadoxWriter, EveryFieldKindReadsBackAsWritten) {
  testing_support::TempDir tmp;
  // The first row fills every field, with blobs from a few bytes up to 5000. The second is mostly
  // null but keeps false in Ok and "0" in Exact, which must not come back as null. The raw bytes
  // need their explicit length of 6: built from the bare literal, the string would end at its
  // leading zero byte and be empty.
  std::vector<std::vector<Value>> rows = {
      {Int(1), Str(Value::kText, "Åsa Öberg"), Date(1999, 12, 31), Int(-300), Int(-70000),
       Dbl(12.5), Dbl(-0.125), Bool(true), Time(23, 59, 58), Stamp(2020, 2, 29, 1, 2, 3),
       Str(Value::kDecimal, "-1234.56"),
       Str(Value::kBinary, std::string("\x00\x01\xff\x00\x00\x07", 6)), Str(Value::kText, "short"),
       Str(Value::kBinary, std::string(700, 'b')), Str(Value::kBinary, std::string(3000, 'f')),
       Str(Value::kBinary, "ole object"), Str(Value::kBinary, std::string(5000, 'g'))},
      {Int(2), V(Value::kNull), V(Value::kNull), V(Value::kNull), V(Value::kNull), V(Value::kNull),
       V(Value::kNull), Bool(false), V(Value::kNull), V(Value::kNull), Str(Value::kDecimal, "0"),
       V(Value::kNull), Str(Value::kText, std::string(2100, 'm')), V(Value::kNull), V(Value::kNull),
       V(Value::kNull), V(Value::kNull)},
  };
  std::string path = tmp / "KINDS.DB";
  engine::WriteParadoxTable(*engine::DefaultFileSystem(), path, EveryKind(), rows);
  auto t = Open(path);
  auto recs = AllRecords(*t);
  ASSERT_EQ(recs.size(), 2u);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t i = 0; i < rows[r].size(); ++i) {
      // Compared as text, so one check serves every kind; doubles are therefore equal to 15
      // significant digits. The size check above keeps recs[r] in range.
      EXPECT_EQ(ValueText(recs[r].values[i]), ValueText(rows[r][i]))
          << "record " << r + 1 << " field " << i;
    }
  EXPECT_TRUE(t->Verify().ok());
  EXPECT_TRUE(fs::exists(tmp / "KINDS.MB"));
  EXPECT_TRUE(fs::exists(tmp / "KINDS.PX"));
  if (!PxlibHelper().empty()) {
    auto px = RunPxlib(path);
    ASSERT_TRUE(px.ok);
    ASSERT_EQ(px.records, 2);
    EXPECT_EQ(px.rows[0][0], "1");
    EXPECT_EQ(px.rows[0][3], "-300");
    EXPECT_EQ(px.rows[0][4], "-70000");
    EXPECT_EQ(px.rows[0][10], "-1234.56");
    // Compared as a number because pxlib's helper may print the digits differently; -0.125 is
    // exact in binary, so plain equality holds.
    EXPECT_EQ(std::stod(px.rows[0][6]), -0.125);
  }
}

TEST(ParadoxWriter, IndexesAreNamedAndFilledAsTheReaderExpects) {
  testing_support::TempDir tmp;
  engine::ParadoxTableSpec table_def;
  table_def.fields = {{"Code", 'A', 6}, {"Region", 'A', 10}, {"Rank", 'I', 0}, {"Note", 'A', 30}};
  table_def.key_fields = 1;
  // An empty name is allowed for an index on one field: it reads back under the field's name,
  // Region. The two flags of ByRank come back as unique and descending.
  table_def.indexes = {{"", {"Region"}, false, false},
                       {"ByRank", {"Rank"}, true, true},
                       {"RegionRank", {"Region", "Rank"}, false, false}};
  std::vector<std::vector<Value>> rows;
  // Region takes only 13 values, so its index must cope with many equal entries: R0 alone appears
  // in 39 rows (0, 13, ... 494). Rank is the row number and never repeats, as the unique index
  // ByRank requires.
  for (int i = 0; i < 500; ++i)
    rows.push_back({Str(Value::kText, "C" + std::to_string(100000 + (i * 7919) % 100000)),
                    Str(Value::kText, "R" + std::to_string(i % 13)), Int(i),
                    Str(Value::kText, "n")});
  std::string path = tmp / "CODES.DB";
  engine::WriteParadoxTable(*engine::DefaultFileSystem(), path, table_def, rows);
  auto t = Open(path);
  // Four and not three: the primary index is listed first, then the three from the spec in their
  // order.
  ASSERT_EQ(t->ListIndexes().size(), 4u);
  EXPECT_EQ(t->ListIndexes()[0].Options, unsigned(engine::ixPrimary | engine::ixUnique));
  EXPECT_EQ(t->ListIndexes()[1].Name, "Region");  // CODES.X02
  EXPECT_EQ(t->ListIndexes()[1].File, "CODES.X02");
  EXPECT_EQ(t->ListIndexes()[2].Name, "ByRank");
  EXPECT_EQ(t->ListIndexes()[2].Options, unsigned(engine::ixUnique | engine::ixDescending));
  EXPECT_EQ(t->ListIndexes()[3].Fields, "Region;Rank");
  auto rep = t->Verify();
  EXPECT_TRUE(rep.ok()) << rep.Text();
  // Keys come out in key order whatever the input order.
  auto recs = AllRecords(*t);
  // Strictly less, so a repeated key fails here as well as a misplaced one.
  for (size_t i = 1; i < recs.size(); ++i) EXPECT_LT(recs[i - 1].values[0].s, recs[i].values[0].s);

  // An unkeyed table with a secondary index.
  table_def.key_fields = 0;
  // Replaces the whole index list; the fields and rows of the keyed table are used again.
  table_def.indexes = {{"", {"Rank"}, false, false}};
  std::string loose = tmp / "LOOSE.DB";
  engine::WriteParadoxTable(*engine::DefaultFileSystem(), loose, table_def, rows);
  auto u = Open(loose);
  // With no key fields there is no primary index to list, so only the one on Rank is counted.
  EXPECT_EQ(u->ListIndexes().size(), 1u);
  EXPECT_TRUE(u->Verify().ok());
}

TEST(ParadoxWriter, RefusesBadSpecsAndWritesNothing) {
  testing_support::TempDir tmp;
  struct Case {
    const char* what;
    engine::ParadoxTableSpec table_def;
    std::vector<std::vector<Value>> rows;
  };
  // A valid spec to start from. Each case takes a fresh copy and spoils one thing, so a refusal
  // can be traced to that change alone.
  auto base = [] {
    engine::ParadoxTableSpec s;
    s.fields = {{"Id", 'I', 0}, {"Name", 'A', 10}};
    s.key_fields = 1;
    return s;
  };
  std::vector<Case> cases;
  // The only case that needs rows: its spec is valid, and the fault is Id 1 given twice. The
  // others must be refused with no rows at all.
  cases.push_back({"duplicate key",
                   base(),
                   {{Int(1), Str(Value::kText, "a")}, {Int(1), Str(Value::kText, "b")}}});
  auto s = base();
  // The type differs from the first Id on purpose; the name alone must be enough for a refusal.
  s.fields.push_back({"Id", 'N', 0});
  cases.push_back({"duplicate field name", s, {}});
  s = base();
  s.fields[1].type = 'Q';
  cases.push_back({"unknown type", s, {}});
  s = base();
  s.indexes = {{"", {"Nope"}, false, false}};
  cases.push_back({"index on a missing field", s, {}});
  s = base();
  // No field is changed: the 'I' type of Id, already in the base spec, is what this version cannot
  // hold.
  s.version = 0x09;
  cases.push_back({"long integer in a 4.x table", s, {}});
  s = base();
  // Paradox alpha fields hold at most 255 characters.
  s.fields[1].size = 300;
  cases.push_back({"alpha too long", s, {}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(engine::WriteParadoxTable(*engine::DefaultFileSystem(), tmp / "BAD.DB",
                                           c.table_def, c.rows),
                 Error);
    // Checks the whole folder and not just BAD.DB, so a leftover index, blob or temporary file
    // fails too. The cases share the folder, so anything one leaves behind also fails those after
    // it.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(ParadoxWriter, DemoTablesOpenAndVerify) {
  testing_support::TempDir tmp;
  engine::WriteParadoxDemoTables(*engine::DefaultFileSystem(), tmp.path());
  // The demo writer is given only a folder and picks the file names itself, so these must match
  // its choice.
  for (const char* name : {"CLIENTS.DB", "STOCKLOG.DB"}) {
    SCOPED_TRACE(name);
    auto t = Open(tmp / name);
    EXPECT_GT(t->CountRecords(), 0);
    EXPECT_TRUE(t->Verify().ok());
  }
  EXPECT_EQ(Open(tmp / "CLIENTS.DB")->ListIndexes().size(), 3u);
}

}  // namespace
