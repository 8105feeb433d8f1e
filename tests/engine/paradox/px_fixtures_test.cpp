// Reading the real Paradox tables of the shared fixtures: every file opens or
// is refused clearly; structure, indexes and values as the files hold them;
// and the independent reader pxlib agrees on fields, counts and values.
#include <gtest/gtest.h>

#include <cmath>

#include "core/calendar.h"
#include "core/codec.h"
#include "paradox/px_format.h"
#include "px_test_util.h"
#include "support/needs.h"

namespace {

using namespace pxtest;
using engine::Error;
using engine::ErrorKind;

// Walks the whole fixtures tree. The extension is upper-cased before the comparison, so
// "fields.db" and "GENERAL.DB" both match. The result is sorted because directory iteration has no
// defined order, and the tests should visit the tables in the same order on every run.
std::vector<std::string> AllParadoxTables() {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(testing_support::FixturesDir())) {
    if (!e.is_regular_file()) continue;
    if (engine::core::UpperAscii(e.path().extension().string()) == ".DB")
      out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A table passes in one of two ways: it opens and scans completely, or it throws an Error whose
// text contains the file name.
TEST(ParadoxFixtures, EveryTableOpensOrIsRefusedClearly) {
  PX_REQUIRE_FIXTURES();
  int opened = 0;
  for (const auto& path : AllParadoxTables()) {
    SCOPED_TRACE(path);
    try {
      auto t = Open(path);
      ++opened;
      const auto& st = t->structure();
      EXPECT_EQ(st.format, engine::TableFormat::kParadox);
      EXPECT_FALSE(st.fields.empty());
      // The records of a protected table cannot be scanned, so its count can only be held against
      // the header. The continue also skips Verify.
      if (st.password_protected) {
        EXPECT_EQ(t->CountRecords(), st.header_records);
        continue;
      }
      int64_t n = 0;
      // The scan has its own try block because the outer catch accepts any Error that names the
      // file. Without it, a table that opened but failed halfway through its records would pass as
      // a clear refusal.
      try {
        // The comma expression counts the record and then yields true, which keeps the scan going.
        t->ScanRecords([&](const engine::Record&) { return ++n, true; });
        EXPECT_EQ(n, t->CountRecords());
      } catch (const Error& e) {
        ADD_FAILURE() << "scan failed: " << e.what();
      }
      t->Verify();  // findings are fine here; a crash or a hang is not
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(fs::path(path).filename().string()), std::string::npos)
          << "error does not name the file: " << e.what();
    }
  }
  // Keeps the test from passing on an empty tree or on one where nearly every table is refused: at
  // least 41 must open.
  EXPECT_GT(opened, 40);
}

// One expected row per table. `records` is checked twice, against the header's count and against
// CountRecords.
struct StructureCase {
  const char* table;
  int version_byte;
  int records;
  int fields;
  int key_fields;
  const char* indexes;  // name|fields|options per index, ", " between
  bool verifies;        // Verify finds nothing
};

// Flattens the index list into one string so that a row can state it as a literal. Flag letters
// come in the fixed order P, U, D, C, whatever the bit values are. A primary index has an empty
// name here, so a key on Abv gives "|Abv|PU", while a plain secondary index gives "ste|State|"
// with nothing after the last bar.
std::string IndexText(const std::vector<engine::IndexInfo>& v) {
  std::string s;
  for (const auto& i : v) {
    if (!s.empty()) s += ", ";
    s += i.Name + "|" + i.Fields + "|";
    if (i.Options & engine::ixPrimary) s += "P";
    if (i.Options & engine::ixUnique) s += "U";
    if (i.Options & engine::ixDescending) s += "D";
    if (i.Options & engine::ixCaseInsensitive) s += "C";
  }
  return s;
}

TEST(ParadoxFixtures, StructureIndexesAndCounts) {
  PX_REQUIRE_FIXTURES();
  const StructureCase cases[] = {
      {"areas/AREACODE.DB", 3, 239, 6, 0, "", true},
      {"areas/STATES.DB", 3, 53, 4, 1, "|Abv|PU", false},  // its .PX was never published
      {"areas/ZIPCODES.DB", 9, 43185, 3, 1, "|Zip|PU", true},
      {"db/AREACODES.DB", 12, 370, 3, 1, "|AC|PU, ste|State|", true},
      {"db/GENERAL.DB", 11, 3, 3, 1, "|ID|PU", true},
      {"db/NOTE1251.DB", 12, 2, 2, 1, "|Id|PU", true},
      {"db/fields.db", 11, 1, 8, 0, "", true},
      {"encrypt/encrypted.db", 11, 4, 2, 0, "", false},
      {"encrypt/encrypted35.db", 4, 2, 2, 0, "", false},
      {"fields/date35.db", 4, 3, 1, 0, "", true},
      {"geog/County.DB", 12, 3218, 4, 1, "|CountyID|PU", true},
      {"geog/tblsttes.DB", 12, 58, 13, 1, "|State|PU", true},
      {"joins/C.DB", 11, 3, 3, 1, "|C|PU, A|A|, B|B|", true},
      {"joins/case.db", 9, 1, 1, 0, "C|C|", true},  // a non-maintained index may lag behind
      {"joins/fk4.db", 11, 2, 4, 1, "|ID|PU, reference|FK1;FK|", true},
      {"joins/indexed.db", 12, 0, 1, 0, "Descending|Indexed|D", true},
      {"joins/multiple.db", 11, 0, 4, 1, "|ID|PU, FK|FK|, FK2|FK2|", true},
      {"joins/two.db", 11, 0, 3, 2, "|ID1;ID2|PU", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto t = Open(ParadoxFixtures() + "/" + c.table);
    const auto& st = t->structure();
    EXPECT_EQ(st.version_byte, c.version_byte);
    EXPECT_EQ(st.header_records, c.records);
    EXPECT_EQ(t->CountRecords(), c.records);
    EXPECT_EQ(static_cast<int>(st.fields.size()), c.fields);
    int keys = 0;
    // IsKeyField adds 1 for a key field and 0 otherwise.
    for (const auto& f : st.fields) keys += f.IsKeyField;
    EXPECT_EQ(keys, c.key_fields);
    EXPECT_EQ(IndexText(st.indexes), c.indexes);
    auto rep = t->Verify();
    // Compared in both directions: a row marked false must produce a finding, so a Verify that
    // stopped reporting the protected tables would fail here too.
    EXPECT_EQ(rep.ok(), c.verifies) << rep.Text();
  }
}

// The code page name and the stored number are separate expectations, because the number can be 0
// while a name is still given: STATES.DB reports CP437 and ROMAN8.db reports HP-ROMAN8, both with
// 0.
TEST(ParadoxFixtures, CodePageAndSortOrder) {
  PX_REQUIRE_FIXTURES();
  struct Case {
    const char* table;
    const char* codepage;
    int codepage_number;
    int sort_byte;
    const char* sort;
  } cases[] = {
      {"db/AREACODES.DB", "CP1252", 1252, 0x4C, "DBWINUS0"},
      {"db/GENERAL.DB", "CP936", 936, 0x03, "china"},
      {"db/ROMAN8.db", "HP-ROMAN8", 0, 0x14, "BLROM800"},
      {"areas/ZIPCODES.DB", "CP437", 437, 0, "ascii"},
      {"fields/time.db", "CP1252", 1252, 0x40, "DBWINWE0"},
      {"areas/STATES.DB", "CP437", 0, 0, "ascii"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto t = Open(ParadoxFixtures() + "/" + c.table);
    const auto& st = t->structure();
    EXPECT_EQ(st.codepage, c.codepage);
    EXPECT_EQ(st.codepage_byte, c.codepage_number);
    EXPECT_EQ(st.sort_order_byte, c.sort_byte);
    EXPECT_EQ(st.sort_order, c.sort);
  }
  // Names decode from the table's code page: ROMAN8's one record.
  auto recs = AllRecords(*Open(ParadoxFixtures() + "/db/ROMAN8.db"));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].values[0].kind, engine::Value::kText);
}

TEST(ParadoxFixtures, FieldKindsAndSizes) {
  PX_REQUIRE_FIXTURES();
  auto t = Open(ParadoxFixtures() + "/db/fields.db");
  std::string got;
  // Each field becomes name:native type:field type:data size and a space, so "B:#:8:18 " is field
  // B with native type #, field type 8 and data size 18. A change in the order of the fields also
  // shows up as a difference.
  for (const auto& f : t->ListFields())
    got += f.FieldName + ":" + f.NativeType + ":" + std::to_string(f.FieldType) + ":" +
           std::to_string(f.DataSize) + " ";
  EXPECT_EQ(got,
            "F240:F:14:0 F:F:14:0 0240:O:14:0 O:O:14:0 G240:G:16:0 G:G:16:0 B:#:8:18 Y:Y:12:255 ");
  auto s = Open(ParadoxFixtures() + "/geog/tblsttes.DB");
  const auto& f = s->ListFields();
  EXPECT_EQ(f[0].FieldType, engine::ftString);
  EXPECT_EQ(f[0].DataSize, 3);
  EXPECT_EQ(f[4].DataSize, 256);  // A255
  EXPECT_EQ(f[5].FieldType, engine::ftDate);
  EXPECT_EQ(f[6].FieldType, engine::ftSmallint);
  EXPECT_EQ(f[11].FieldName, "Area SQ MI Land + Water");
}

// `recno` counts from 1 and `field` from 0, so {"fields/bcd.db", 2, 0} means the first field of
// the second record.
struct ValueCase {
  const char* table;
  int recno;
  int field;
  const char* text;
};

TEST(ParadoxFixtures, ValuesOfEveryKind) {
  PX_REQUIRE_FIXTURES();
  const ValueCase cases[] = {
      {"db/DECIMAL.DB", 1, 0, "-200"},
      {"db/GENERAL.DB", 3, 0, "333333333"},
      {"db/GENERAL.DB", 2, 2, "150"},  // money
      {"fields/bcd.db", 1, 0, "1.23"},
      {"fields/bcd.db", 2, 0, "-1.23"},
      {"fields/bcd.db", 1, 1, "1"},
      {"fields/bcd.db", 3, 0, "0"},  // a stored zero is not blank
      {"fields/bcd.db", 3, 1, "null"},
      {"fields/date35.db", 1, 0, "2018-01-01"},
      {"fields/date5.db", 3, 1, "09:25:25"},
      {"fields/time.db", 2, 0, "null"},
      {"fields/timestamp.db", 2, 0, "2020-02-01T01:00:01"},
      {"fields/logical.db", 2, 0, "false"},
      {"fields/logical.db", 1, 0, "true"},
      {"fields/long.db", 3, 1, "null"},
      {"fields/memo.db", 2, 1, "01234567890\n"},  // held in the record's leader only
      {"geog/tblsttes.DB", 1, 5, "1959-01-03"},
      {"areas/ZIPCODES.DB", 43185, 0, "99950"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " #" + std::to_string(c.recno));
    auto t = Open(ParadoxFixtures() + "/" + c.table);
    auto recs = AllRecords(*t);
    // Has to be an ASSERT: with too few records, the index on the next line would run past the end
    // of the vector.
    ASSERT_GE(static_cast<int>(recs.size()), c.recno);
    EXPECT_EQ(ValueText(recs[c.recno - 1].values[c.field]), c.text);
  }
}

TEST(ParadoxFixtures, BlobsFromTheBlobFile) {
  PX_REQUIRE_FIXTURES();
  auto memo = AllRecords(*Open(ParadoxFixtures() + "/fields/memo.db"));
  EXPECT_EQ(memo[0].values[1].kind, engine::Value::kText);
  EXPECT_EQ(memo[0].values[1].s.size(), 555u);  // a suballocated slot
  auto graphic = AllRecords(*Open(ParadoxFixtures() + "/fields/graphic.db"));
  ASSERT_EQ(graphic.size(), 3u);
  // Images without the blob file's 8-byte object prefix.
  EXPECT_EQ(graphic[0].values[1].s.substr(0, 2), "BM");
  EXPECT_EQ(graphic[0].values[1].s.size(), 20078u);
  EXPECT_EQ(graphic[1].values[1].s.size(), 9618u);
  EXPECT_EQ(graphic[2].values[1].s.size(), 2074678u);  // a single blob of 507 blocks
  auto ole = AllRecords(*Open(ParadoxFixtures() + "/fields/ole.db"));
  EXPECT_EQ(ole[0].values[1].kind, engine::Value::kBinary);
  EXPECT_GT(ole[0].values[1].s.size(), 300000u);
  auto fmemo = AllRecords(*Open(ParadoxFixtures() + "/fields/fmemo.db"));
  EXPECT_EQ(fmemo[1].values[1].s.size(), 726u);
}

TEST(ParadoxFixtures, PasswordProtectedTablesGiveStructureButNotRecords) {
  PX_REQUIRE_FIXTURES();
  for (const char* name : {"encrypted.db", "encrypted35.db", "encryptedmemo.db"}) {
    SCOPED_TRACE(name);
    auto t = Open(ParadoxFixtures() + "/encrypt/" + name);
    EXPECT_TRUE(t->structure().password_protected);
    // The count has to work without a password, so it is expected to equal the header's number
    // even though the scan below must throw.
    EXPECT_EQ(t->CountRecords(), t->structure().header_records);
    try {
      t->ScanRecords([](const engine::Record&) { return true; });
      ADD_FAILURE() << "records of a password-protected table were read";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("password-protected"), std::string::npos) << e.what();
    }
  }
}

// pxlib's reading of one value against ours; false when they differ.
bool Agrees(const engine::FieldInfo& f, const engine::Value& v, const std::string& px,
            const engine::core::TextCodec& codec) {
  using engine::Value;
  // Blob contents are not compared, only that pxlib also sees a blob. This comes before the null
  // test, so a null blob must read "blob" as well.
  if (f.FieldType == engine::ftBlob || f.FieldType == engine::ftMemo ||
      f.FieldType == engine::ftGraphic)
    return px == "blob";
  // A blank may arrive as an empty cell or as the smallest 32-bit or 16-bit integer, besides
  // "null".
  if (v.kind == Value::kNull)
    return px == "null" || px.empty() || px == "-2147483648" || px == "-32768";
  // pxlib reads an all-zero integer as the smallest value instead of blank.
  if (px == "null" || px == "-2147483648" || px == "-32768") return false;
  // The first letter of the native type decides how the value is rendered for comparison. Text
  // goes back from UTF-8 to the table's code page and is compared as hex, so the stored bytes are
  // what must match.
  switch (f.NativeType[0]) {
    case 'A':
      return Hex(codec.FromUtf8(v.s)) == px;
    case 'Y':
      return Hex(v.s) == px;
    case 'S':
    case 'I':
    case '+':
      return std::to_string(v.i) == px;
    case 'T':
      // Milliseconds since midnight: 09:25:25 gives ((9 * 60 + 25) * 60 + 25) * 1000 = 33925000.
      return std::to_string(((v.h * 60 + v.mi) * 60 + v.sec) * 1000 + v.ms) == px;
    case 'D':
      return std::to_string(engine::core::DayNumber(v.y, v.m, v.day)) == px;
    case 'L':
      return (v.b ? "1" : "0") == px;
    case 'N':
    case '$':
      // No tolerance here: the printed text must parse back to exactly the same double.
      return v.d == std::strtod(px.c_str(), nullptr);
    case '@': {
      // The factor is a double because 25 days of milliseconds already exceed a 32-bit int. The
      // sum may be rounded, hence the tolerance of less than 1 ms below.
      double ms = engine::core::DayNumber(v.y, v.m, v.day) * 86400000.0 +
                  ((v.h * 60.0 + v.mi) * 60 + v.sec) * 1000 + v.ms;
      return std::fabs(ms - std::strtod(px.c_str(), nullptr)) < 1;
    }
    case '#': {
      // pxlib prints "1." for whole numbers and passes unusable digits on.
      if (px.find_first_not_of("0123456789.-") != std::string::npos) return true;
      std::string p = px;
      // Zeros are trimmed only after a decimal point, so "100" stays whole while "1.230" becomes
      // "1.23" and "1." becomes "1". "-0.00" shrinks to "-0", which the next step turns into "0".
      if (p.find('.') != std::string::npos) {
        while (!p.empty() && p.back() == '0') p.pop_back();
        if (!p.empty() && p.back() == '.') p.pop_back();
      }
      if (p == "-0") p = "0";
      return p == v.s;
    }
  }
  // A native type without a case counts as a difference, so a new kind of field cannot pass
  // unnoticed.
  return false;
}

TEST(ParadoxFixtures, PxlibAgreesOnFieldsCountsAndValues) {
  PX_REQUIRE_FIXTURES();
  if (PxlibHelper().empty()) TABULON_SKIP_WITHOUT("pxlib (libpx) or a C compiler is not installed");
  int compared = 0;
  for (const auto& path : AllParadoxTables()) {
    SCOPED_TRACE(path);
    std::unique_ptr<engine::TableHandle> t;
    try {
      t = Open(path);
    } catch (const Error&) {
      // Refused tables are left out here; EveryTableOpensOrIsRefusedClearly checks their errors.
      continue;
    }
    if (t->structure().password_protected) continue;
    PxlibReading px = RunPxlib(path);
    if (!px.ok) continue;  // a table pxlib cannot read
    ++compared;
    const auto& fields = t->ListFields();
    // This and the row count below are ASSERTs because the loops index both readings with the same
    // counters.
    ASSERT_EQ(px.fields.size(), fields.size());
    engine::core::TextCodec codec(t->structure().codepage);
    for (size_t i = 0; i < fields.size(); ++i)
      EXPECT_EQ(Hex(codec.FromUtf8(fields[i].FieldName)), Hex(px.fields[i].first));
    EXPECT_EQ(px.records, t->CountRecords());
    auto recs = AllRecords(*t);
    ASSERT_EQ(px.rows.size(), recs.size());
    int bad = 0;
    // The limit is tested once per record, so a record with many differences is still reported in
    // full before the loop stops.
    for (size_t r = 0; r < recs.size() && bad < 5; ++r) {
      for (size_t i = 0; i < fields.size(); ++i) {
        // A row shorter than the field list gives an empty cell, which agrees with a null, instead
        // of a read past its end.
        std::string cell = i < px.rows[r].size() ? px.rows[r][i] : "";
        if (!Agrees(fields[i], recs[r].values[i], cell, codec)) {
          ADD_FAILURE() << "record " << r + 1 << " field " << fields[i].FieldName << ": engine "
                        << ValueText(recs[r].values[i]) << ", pxlib " << cell;
          ++bad;
        }
      }
    }
  }
  // Tables are skipped silently above, so this makes sure that at least 31 were really compared.
  EXPECT_GT(compared, 30);
}

}  // namespace
