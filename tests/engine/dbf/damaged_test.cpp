// Damaged or odd table files: each is read the way other programs read it
// (where the file itself shows which of two disagreeing facts is right, by
// that fact, with a warning), or refused with an error naming the file and
// what is wrong; never a crash.  A memo value that cannot be read is null,
// and the rest of the table is still given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dbf_test_util.h"
#include "engine/dbf_writer.h"
#include "engine/error.h"
#include "engine/table.h"

namespace {

std::string MakeBytes(const testing_support::TempDir& dir, int records) {
  std::string path = dir / "base.dbf";
  {
    engine::DbfWriter w(*engine::DefaultFileSystem(), path,
                        {{"NAME", 'C', 8, 0}, {"N", 'N', 4, 0}});
    for (int i = 1; i <= records; ++i)
      w.Append({engine::TextValue("r" + std::to_string(i)), engine::IntValue(i)});
    w.Close();
  }
  std::string b = dbf_test::ReadFile(path);
  std::filesystem::remove(path);
  return b;
}

std::vector<engine::Record> AllRecords(engine::TableHandle& t) {
  std::vector<engine::Record> out;
  t.ScanRecords([&](const engine::Record& r) {
    out.push_back(r);
    return true;
  });
  return out;
}

void PutU32(std::string& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
void PutU16(std::string& b, size_t off, uint16_t v) { std::memcpy(&b[off], &v, 2); }

TEST(DbfDamaged, ReadLikeOtherProgramsOrRefused) {
  testing_support::TempDir dir;
  const std::string good = MakeBytes(dir, 5);  // header 97, records of 13 bytes
  const size_t hdr = 32 + 2 * 32 + 1;
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    int64_t records;   // readable records; -1: refused
    const char* text;  // in the warning or the error
    // Verify gives a finding coded as a record count that disagrees (one a
    // repair mends by the count of records stored).
    bool count_finding;
  };
  const Case cases[] = {
      {"no end-of-file mark", [](std::string& b) { b.pop_back(); }, 5, "", false},
      {"stale bytes after the last record", [](std::string& b) { b += std::string(40, 'x'); }, 5,
       "", false},
      {"cut inside the last record", [](std::string& b) { b.resize(b.size() - 6); }, 4,
       "holds only 4", true},
      {"header count too large", [](std::string& b) { PutU32(b, 4, 9); }, 5, "counts 9", true},
      // The file's size (5 records of 13 bytes) shows the fields are right.
      {"record length too small", [](std::string& b) { PutU16(b, 10, 5); }, 5,
       "record length of 5, but the fields need 13", false},
      {"record length one short", [](std::string& b) { PutU16(b, 10, 12); }, 5,
       "they are read at 13", false},
      {"record length one short, and no end-of-file mark",
       [](std::string& b) {
         PutU16(b, 10, 12);
         b.pop_back();
       },
       5, "they are read at 13", false},
      // With the count wrong too, the size proves nothing.
      {"record length one short and the count off",
       [](std::string& b) {
         PutU16(b, 10, 12);
         PutU32(b, 4, 6);
       },
       -1, "record length of 12", false},
      {"record length one short and one record cut",
       [](std::string& b) {
         PutU16(b, 10, 12);
         b.resize(b.size() - 3);
       },
       -1, "record length of 12", false},
      // Whole records after the counted ones, each with a delete flag.
      {"records after the header's count", [](std::string& b) { PutU32(b, 4, 3); }, 5,
       "2 more records after the 3 of the header's count; they are read too", true},
      {"records after the header's count, then a cut record",
       [](std::string& b) {
         PutU32(b, 4, 3);
         b.pop_back();
         b += "x r6 ";
       },
       5, "they are read too", true},
      {"bytes after the header's count that are not all records",
       [hdr](std::string& b) {
         PutU32(b, 4, 3);
         b[hdr + 4 * 13] = 'x';  // record 5's delete flag
       },
       3, "none of them is read", false},
      {"the end mark where the count ends, stale records after it",
       [hdr](std::string& b) {
         PutU32(b, 4, 3);
         b[hdr + 3 * 13] = '\x1A';
       },
       3, "", false},
      {"header longer than the file", [](std::string& b) { PutU16(b, 8, 60000); }, -1,
       "header length", false},
      {"unknown version", [](std::string& b) { b[0] = 0x7E; }, -1, "version byte 0x7E", false},
      {"shorter than a header", [](std::string& b) { b.resize(20); }, -1, "too short", false},
      {"empty file", [](std::string& b) { b.clear(); }, -1, "too short", false},
      {"record length zero", [](std::string& b) { PutU16(b, 10, 0); }, -1, "record length", false},
      {"slack after the fields",
       [hdr](std::string& b) {
         // record length 14 for fields of 13: every record one byte longer
         PutU16(b, 10, 14);
         b.resize(hdr);
         for (int i = 0; i < 5; ++i)
           b += " r" + std::to_string(i + 1) + "      " + "   " + std::to_string(i + 1) + "#";
         b += '\x1A';
       },
       5, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = good;
    c.damage(b);
    std::string path = dir / "t.dbf";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
    try {
      auto t = engine::OpenTablePath(nullptr, path, false);
      ASSERT_GE(c.records, 0) << "opened";
      EXPECT_EQ(t->CountRecords(), c.records);
      std::vector<std::string> names;
      t->ScanRecords([&](const engine::Record& r) {
        names.push_back(r.values[0].s);
        return true;
      });
      ASSERT_EQ(static_cast<int64_t>(names.size()), c.records);
      if (c.records) {
        EXPECT_EQ(names.back(), "r" + std::to_string(c.records));
      }
      std::string all;
      for (auto& w : t->structure().warnings) all += w;
      const engine::VerifyReport rep = t->Verify();
      all += rep.Text();
      EXPECT_NE(all.find(c.text), std::string::npos) << all;
      EXPECT_EQ(std::any_of(rep.findings.begin(), rep.findings.end(),
                            [](const engine::Finding& f) {
                              return f.code == engine::FindingCode::kRecordCount;
                            }),
                c.count_finding)
          << rep.Text();
    } catch (const engine::Error& e) {
      ASSERT_LT(c.records, 0) << e.what();
      std::string what = e.what();
      EXPECT_NE(what.find("t.dbf"), std::string::npos) << what;
      EXPECT_NE(what.find(c.text), std::string::npos) << what;
    }
    EXPECT_EQ(dbf_test::ReadFile(path), b);  // reading changes nothing
  }
}

TEST(DbfDamaged, MemoValuesOutsideTheMemoFileAreNullAndListed) {
  for (int version : {0x83, 0x8B, 0xF5, 0x30}) {
    SCOPED_TRACE(version);
    testing_support::TempDir dir;
    std::string path = dir / "m.dbf";
    engine::DbfCreateOptions opt;
    opt.version = version;
    {
      engine::DbfWriter w(*engine::DefaultFileSystem(), path,
                          {{"NAME", 'C', 4, 0}, {"TXT", 'M', 10, 0}}, opt);
      w.Append({engine::TextValue("a"), engine::TextValue("first memo")});
      w.Append({engine::TextValue("b"), engine::TextValue(std::string(3000, 'z'))});
      w.Close();
    }
    std::string memo = version == 0x83 || version == 0x8B ? "m.dbt" : "m.fpt";
    // Cut the memo file inside the second memo.
    std::filesystem::resize_file(dir / memo, std::filesystem::file_size(dir / memo) - 1000);
    auto t = engine::OpenTablePath(nullptr, path, false);
    const std::vector<engine::Record> seen = AllRecords(*t);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].values[1].s, "first memo");
    EXPECT_TRUE(seen[0].unreadable.empty());
    EXPECT_EQ(seen[1].values[0].s, "b");  // the rest of the record is given
    auto rep = t->Verify();
    ASSERT_EQ(rep.findings.size(), 1u) << rep.Text();
    const engine::Finding& f = rep.findings[0];
    EXPECT_EQ(f.severity, engine::Severity::kDamage);
    EXPECT_EQ(f.record, 2);
    EXPECT_EQ(f.field, "TXT");
    EXPECT_EQ(f.file, dir / memo);
    if (version == 0x83) {
      // dBASE III memos have no length: a cut memo ends at the end of the file.
      EXPECT_EQ(seen[1].values[1].s, std::string(seen[1].values[1].s.size(), 'z'));
      EXPECT_TRUE(seen[1].unreadable.empty());
      EXPECT_NE(f.text.find("no end mark"), std::string::npos) << f.text;
    } else {
      EXPECT_EQ(seen[1].values[1].kind, engine::Value::kNull);
      ASSERT_EQ(seen[1].unreadable.size(), 1u);
      EXPECT_EQ(seen[1].unreadable[0].field, 1u);
      EXPECT_EQ(seen[1].unreadable[0].file, dir / memo);
      for (const std::string& text : {seen[1].unreadable[0].text, f.text}) {
        EXPECT_NE(text.find(memo), std::string::npos) << text;
        EXPECT_NE(text.find("record 2, field TXT"), std::string::npos) << text;
      }
    }
  }
}

}  // namespace

// A number its writer could not fit is stored as '*' (or, by Excel, '#')
// fill: null, like other readers give it, and a finding of verify naming the
// record and the field; the other values stay.
TEST(DbfDamaged, OverflowMarksAreNullAndAFinding) {
  testing_support::TempDir dir;
  const std::string good = MakeBytes(dir, 3);
  const size_t hdr = 32 + 2 * 32 + 1;
  for (char mark : {'*', '#'}) {
    SCOPED_TRACE(mark);
    std::string b = good;
    std::memset(&b[hdr + 13 + 9], mark, 4);  // record 2, field N
    std::string path = dir / "t.dbf";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
    auto t = engine::OpenTablePath(nullptr, path, false);
    const std::vector<engine::Record> recs = AllRecords(*t);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[1].values[0].s, "r2");
    EXPECT_EQ(recs[1].values[1].kind, engine::Value::kNull);
    EXPECT_EQ(recs[2].values[1].i, 3);
    auto rep = t->Verify();
    ASSERT_EQ(rep.findings.size(), 1u) << rep.Text();
    EXPECT_EQ(rep.findings[0].severity, engine::Severity::kDamage);
    EXPECT_EQ(rep.findings[0].record, 2);
    EXPECT_EQ(rep.findings[0].field, "N");
    EXPECT_NE(rep.findings[0].text.find("numeric overflow"), std::string::npos)
        << rep.findings[0].text;
  }
}

// A date field holding a day its month does not have (29 February of a year
// that is no leap year, 31 April) is no date: its text is given, and verify
// names the record and the field, as for any other unreadable date.
TEST(DbfDamaged, ADayTheMonthDoesNotHaveIsNoDate) {
  testing_support::TempDir dir;
  struct Case {
    const char* stored;
    bool valid;
  } cases[] = {{"20240229", true},  {"20230229", false}, {"19000229", false},
               {"20230431", false}, {"00010101", true},  {"20241301", false},
               {"20240100", false}, {"2024 229", false}, {"2024022A", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string path = dir / (std::string(c.stored) + ".dbf");
    {
      engine::DbfWriter w(*engine::DefaultFileSystem(), path, {{"DAY", 'D', 8, 0}});
      w.Append({engine::DateValue(2000, 1, 1)});
      w.Close();
    }
    std::string b = dbf_test::ReadFile(path);
    std::memcpy(&b[32 + 32 + 1 + 1], c.stored, 8);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
    auto t = engine::OpenTablePath(nullptr, path, false);
    const std::vector<engine::Record> recs = AllRecords(*t);
    ASSERT_EQ(recs.size(), 1u);
    auto rep = t->Verify();
    if (c.valid) {
      EXPECT_EQ(recs[0].values[0].kind, engine::Value::kDate);
      EXPECT_TRUE(rep.findings.empty()) << rep.Text();
    } else {
      EXPECT_EQ(recs[0].values[0].kind, engine::Value::kText);
      ASSERT_EQ(rep.findings.size(), 1u) << rep.Text();
      EXPECT_EQ(rep.findings[0].record, 1);
      EXPECT_EQ(rep.findings[0].field, "DAY");
      EXPECT_NE(rep.findings[0].text.find("not a date"), std::string::npos) << rep.findings[0].text;
    }
  }
}

// A step refused over damage that repair mends says what is wrong and names
// the remedy; the wording of the hint is the tool's, not the engine's.
TEST(DbfDamaged, RefusalsNameTheRemedyNotTheCommand) {
  testing_support::TempDir dir;
  std::string b = MakeBytes(dir, 5);
  PutU32(b, 4, 3);  // two records past the header's count
  const std::string path = dir / "t.dbf";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
  auto t = engine::OpenTablePath(nullptr, path, true);
  try {
    t->Pack();
    FAIL() << "not refused";
  } catch (const engine::Error& e) {
    const std::string what = e.what();
    EXPECT_EQ(e.remedy(), engine::Remedy::kRepairCountsThemIn);
    EXPECT_NE(what.find("2 more records after the 3 of the header's count"), std::string::npos)
        << what;
    EXPECT_EQ(what.find("tabledb"), std::string::npos) << what;
  }
  EXPECT_EQ(dbf_test::ReadFile(path), b);
}
