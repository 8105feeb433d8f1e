// Damaged or odd table files: each is read the way other programs read it,
// or refused with an error naming the file and what is wrong; never a crash.
#include <gtest/gtest.h>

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
  };
  const Case cases[] = {
      {"no end-of-file mark", [](std::string& b) { b.pop_back(); }, 5, ""},
      {"stale bytes after the last record", [](std::string& b) { b += std::string(40, 'x'); }, 5,
       ""},
      {"cut inside the last record", [](std::string& b) { b.resize(b.size() - 6); }, 4,
       "holds only 4"},
      {"header count too large", [](std::string& b) { PutU32(b, 4, 9); }, 5, "counts 9"},
      {"record length too small", [](std::string& b) { PutU16(b, 10, 5); }, -1, "record length"},
      {"header longer than the file", [](std::string& b) { PutU16(b, 8, 60000); }, -1,
       "header length"},
      {"unknown version", [](std::string& b) { b[0] = 0x7E; }, -1, "version byte 0x7E"},
      {"shorter than a header", [](std::string& b) { b.resize(20); }, -1, "too short"},
      {"empty file", [](std::string& b) { b.clear(); }, -1, "too short"},
      {"record length zero", [](std::string& b) { PutU16(b, 10, 0); }, -1, "record length"},
      {"slack after the fields",
       [hdr](std::string& b) {
         // record length 14 for fields of 13: every record one byte longer
         PutU16(b, 10, 14);
         b.resize(hdr);
         for (int i = 0; i < 5; ++i)
           b += " r" + std::to_string(i + 1) + "      " + "   " + std::to_string(i + 1) + "#";
         b += '\x1A';
       },
       5, ""},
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
      all += t->Verify().Text();
      EXPECT_NE(all.find(c.text), std::string::npos) << all;
    } catch (const engine::Error& e) {
      ASSERT_LT(c.records, 0) << e.what();
      std::string what = e.what();
      EXPECT_NE(what.find("t.dbf"), std::string::npos) << what;
      EXPECT_NE(what.find(c.text), std::string::npos) << what;
    }
    EXPECT_EQ(dbf_test::ReadFile(path), b);  // reading changes nothing
  }
}

TEST(DbfDamaged, MemoPointersOutsideTheMemoFile) {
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
    std::vector<std::string> seen;
    try {
      t->ScanRecords([&](const engine::Record& r) {
        seen.push_back(r.values[1].s);
        return true;
      });
      // dBASE III memos have no length: a cut memo ends at the end of the file.
      EXPECT_EQ(version, 0x83);
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1], std::string(seen[1].size(), 'z'));
      auto findings = t->Verify().findings;
      ASSERT_EQ(findings.size(), 1u);
      EXPECT_NE(findings[0].text.find("no end mark"), std::string::npos) << findings[0].text;
    } catch (const engine::Error& e) {
      EXPECT_NE(version, 0x83);
      std::string what = e.what();
      EXPECT_NE(what.find(memo), std::string::npos) << what;
      EXPECT_NE(what.find("record 2, field TXT"), std::string::npos) << what;
      EXPECT_EQ(seen, std::vector<std::string>{"first memo"});
      EXPECT_FALSE(t->Verify().ok());
    }
  }
}

}  // namespace
