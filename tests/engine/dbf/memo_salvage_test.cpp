// Memo salvage (repair with RepairOptions::memo) on damaged copies of real
// tables with DBT and FPT memo files: every value that can be read is
// kept, the others are left empty and listed, the old memo file is the
// generation, and python3-dbfread and Harbour read the result as they read
// the undamaged table (the damaged values empty).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "dbf_test_util.h"
#include "engine/error.h"
#include "engine/table.h"
#include "support/dir_snapshot.h"
#include "support/hbcheck.h"
#include "support/needs.h"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

struct MemoField {
  std::string name;
  size_t offset = 0;  // in the record
  int length = 0;
};

struct TableBytes {
  std::string bytes;
  size_t header = 0, reclen = 0;
  int64_t records = 0;
  std::vector<MemoField> memos;
};

TableBytes ReadTable(const std::string& path) {
  TableBytes t;
  t.bytes = dbf_test::ReadFile(path);
  auto u = [&](size_t at) { return static_cast<uint8_t>(t.bytes[at]); };
  t.records = u(4) | (u(5) << 8) | (u(6) << 16) | (int64_t{u(7)} << 24);
  t.header = u(8) | (u(9) << 8);
  t.reclen = u(10) | (u(11) << 8);
  size_t offset = 1;
  for (size_t d = 32; d + 32 <= t.header && u(d) != 0x0D; d += 32) {
    const int len = u(d + 16);
    if (t.bytes[d + 11] == 'M')
      t.memos.push_back(
          {std::string(t.bytes.c_str() + d, strnlen(t.bytes.c_str() + d, 11)), offset, len});
    offset += static_cast<size_t>(len);
  }
  return t;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  testing_support::WriteFileBytes(path, bytes);
}

uint64_t PointerOf(const TableBytes& t, int64_t recno, const MemoField& f) {
  const char* p = t.bytes.data() + t.header + static_cast<size_t>(recno - 1) * t.reclen + f.offset;
  if (f.length == 4) {
    uint64_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
  }
  return std::strtoull(std::string(p, static_cast<size_t>(f.length)).c_str(), nullptr, 10);
}

void SetPointerText(TableBytes* t, int64_t recno, const MemoField& f, const std::string& text) {
  t->bytes.replace(t->header + static_cast<size_t>(recno - 1) * t->reclen + f.offset,
                   static_cast<size_t>(f.length), text);
}

// The records (from 1) of the first memo field that hold a value.
std::vector<int64_t> WithValues(const std::string& table) {
  auto h = engine::OpenTablePath(nullptr, table, false);
  const auto& fields = h->structure().fields;
  size_t memo = 0;
  while (fields[memo].NativeType != "M") ++memo;
  std::vector<int64_t> out;
  h->ScanRecords([&](const engine::Record& r) {
    if (r.values[memo].kind != engine::Value::kNull) out.push_back(r.recno);
    return true;
  });
  return out;
}

struct Damage {
  const char* what;
  const char* kind;  // the memo kinds it applies to: any of "3", "4", "F"
  // Damages the copy (table and memo bytes); returns the (record, field)
  // pairs whose values are lost, or {} with `all` set when every value is.
  std::function<std::set<std::pair<int64_t, std::string>>(TableBytes*, std::string* memo,
                                                          const std::vector<int64_t>& with,
                                                          uint32_t block_size, bool* all)>
      make;
};

std::string Digits(const MemoField& f, uint64_t v) {
  std::string s = std::to_string(v);
  return std::string(static_cast<size_t>(f.length) - s.size(), ' ') + s;
}

const Damage kDamages[] = {
    {"a pointer past the end of the memo file", "34F",
     [](TableBytes* t, std::string*, const std::vector<int64_t>& with, uint32_t, bool*) {
       const MemoField& f = t->memos[0];
       if (f.length == 4)
         SetPointerText(t, with[0], f, std::string("\xff\xff\xff\x0f", 4));
       else
         SetPointerText(t, with[0], f, Digits(f, 99999999));
       return std::set<std::pair<int64_t, std::string>>{{with[0], f.name}};
     }},
    {"a pointer that is no number", "34F",
     [](TableBytes* t, std::string*, const std::vector<int64_t>& with, uint32_t, bool*) {
       const MemoField& f = t->memos[0];
       if (f.length == 4) return std::set<std::pair<int64_t, std::string>>{};
       SetPointerText(t, with[0], f, std::string(static_cast<size_t>(f.length), 'x'));
       return std::set<std::pair<int64_t, std::string>>{{with[0], f.name}};
     }},
    {"a length past the end of the file", "4F",
     [](TableBytes* t, std::string* memo, const std::vector<int64_t>& with, uint32_t bs, bool*) {
       const MemoField& f = t->memos[0];
       const size_t at = static_cast<size_t>(PointerOf(*t, with[1], f)) * bs;
       if (t->bytes[0] == '\x8b')
         memo->replace(at + 4, 4, std::string("\xf0\xff\xff\x7f", 4));  // little-endian total
       else
         memo->replace(at + 4, 4, std::string("\x7f\xff\xff\xf0", 4));  // big-endian length
       return std::set<std::pair<int64_t, std::string>>{{with[1], f.name}};
     }},
    {"a block that does not start a memo", "4",
     [](TableBytes* t, std::string* memo, const std::vector<int64_t>& with, uint32_t bs, bool*) {
       const MemoField& f = t->memos[0];
       memo->replace(static_cast<size_t>(PointerOf(*t, with[1], f)) * bs, 4, "junk");
       return std::set<std::pair<int64_t, std::string>>{{with[1], f.name}};
     }},
    {"a block size of 0", "F",
     [](TableBytes*, std::string* memo, const std::vector<int64_t>&, uint32_t, bool* all) {
       (*memo)[6] = (*memo)[7] = 0;
       *all = true;
       return std::set<std::pair<int64_t, std::string>>{};
     }},
    {"the memo file missing", "34F",
     [](TableBytes*, std::string* memo, const std::vector<int64_t>&, uint32_t, bool* all) {
       memo->clear();  // removed below
       *all = true;
       return std::set<std::pair<int64_t, std::string>>{};
     }},
};

struct Sample {
  const char* fixture;
  char kind;  // '3', '4' or 'F'
  uint32_t block_size;
};

const Sample kSamples[] = {
    {"infused-dbf/dbase_83.dbf", '3', 512},
    {"infused-dbf/dbase_8b.dbf", '4', 512},
    {"infused-dbf/dbase_f5.dbf", 'F', 64},
    {"infused-dbf/dbase_30.dbf", 'F', 64},
};

std::string MemoOf(const std::string& table) {
  for (const char* ext : {".dbt", ".fpt", ".DBT", ".FPT"}) {
    const std::string p = stdfs::path(table).replace_extension(ext).string();
    if (stdfs::exists(p)) return p;
  }
  return std::string();
}

// The values of every record by dbfread, live and deleted alike, keyed by
// (record's place in its list, deleted) as dbfread gives them.
json Readings(const std::string& table) {
  json j = dbf_test::OracleRead(table, "dbfread", "");
  EXPECT_TRUE(j["ok"].get<bool>()) << j.dump();
  return j;
}

// Harbour's reading, or null where Harbour cannot open the table.
json HarbourDump(const std::string& table) {
  const auto run = testing_support::Hbcheck({"dump", table});
  if (run.rc != 0) return json();
  json rows = json::array();
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) rows.push_back(json::parse(line)["values"]);
  return rows;
}

TEST(DbfMemoSalvage, KeepsEveryReadableValueOfADamagedMemoFile) {
  if (testing_support::FixturesDir().empty()) TABULON_SKIP_WITHOUT("the fixture tables are absent");
  if (!dbf_test::HavePython("dbfread")) TABULON_SKIP_WITHOUT("python3-dbfread is not installed");
  const bool harbour = !testing_support::HbcheckPath().empty();
  int harbour_read = 0;  // salvaged tables Harbour was asked to read
  for (const Sample& s : kSamples) {
    const std::string src = dbf_test::Fixture(s.fixture);
    testing_support::TempDir whole;
    // What the readers make of the undamaged table with its memo file
    // written anew by pack (none of these tables has deleted records):
    // dbfread reads some of the originals' values past their stored
    // lengths, which a rewritten file no longer holds.
    const std::string good = dbf_test::CopyTable(src, whole.path());
    ASSERT_EQ(dbf_test::Tool("pack " + dbf_test::Quote(good)).rc, 0);
    const json before = Readings(good);
    const json hb_before = harbour ? HarbourDump(good) : json();
    const std::vector<int64_t> with = WithValues(good);
    ASSERT_GE(with.size(), 2u) << s.fixture;
    for (const Damage& d : kDamages) {
      if (!std::strchr(d.kind, s.kind)) continue;
      SCOPED_TRACE(std::string(s.fixture) + ": " + d.what);
      testing_support::TempDir tmp;
      const std::string table = dbf_test::CopyTable(src, tmp.path());
      const std::string memo_path = MemoOf(table);
      TableBytes t = ReadTable(table);
      std::string memo = dbf_test::ReadFile(memo_path);
      bool all = false;
      const auto lost = d.make(&t, &memo, with, s.block_size, &all);
      if (lost.empty() && !all) continue;  // the damage does not apply to this layout
      WriteFile(table, t.bytes);
      if (memo.empty())
        stdfs::remove(memo_path);
      else
        WriteFile(memo_path, memo);
      const std::string old_memo = memo;

      engine::RepairOptions dry;
      dry.memo = dry.dry_run = true;
      const auto snapshot = testing_support::SnapshotDir(tmp.path());
      const engine::RepairReport look = engine::OpenTablePath(nullptr, table, false)->Repair(dry);
      EXPECT_EQ(testing_support::SnapshotDir(tmp.path()), snapshot) << "a dry run changed files";

      engine::RepairOptions opt;
      opt.memo = true;
      const engine::RepairReport rep = engine::OpenTablePath(nullptr, table, true)->Repair(opt);
      std::set<std::pair<int64_t, std::string>> listed;
      for (const auto& f : rep.lost) listed.insert({f.record, f.field});
      std::set<std::pair<int64_t, std::string>> looked;
      for (const auto& f : look.lost) looked.insert({f.record, f.field});
      EXPECT_EQ(looked, listed) << "the dry run lists other values";
      if (all) {
        EXPECT_GE(listed.size(), with.size());
      } else {
        EXPECT_EQ(listed, lost);
      }
      ASSERT_FALSE(rep.mended.empty());

      // The result verifies, and the readers see what they saw, the lost
      // values empty.
      for (const auto& f : engine::OpenTablePath(nullptr, table, false)->Verify().findings)
        EXPECT_TRUE(f.severity == engine::Severity::kNote || f.file != MemoOf(table)) << f.text;
      const json after = Readings(table);
      json want = before;
      const auto& names = before["fields"];
      auto index_of = [&](const std::string& n) {
        for (size_t i = 0; i < names.size(); ++i)
          if (names[i] == n) return i;
        return names.size();
      };
      std::set<std::string> memo_names;
      for (const auto& f : t.memos) memo_names.insert(f.name);
      for (size_t r = 0; r < want["live"].size(); ++r)
        for (const auto& n : memo_names) {
          const bool gone = all || listed.count({static_cast<int64_t>(r + 1), n});
          if (gone && index_of(n) < names.size()) want["live"][r][index_of(n)] = nullptr;
        }
      EXPECT_EQ(after["live"], want["live"]);
      if (!hb_before.is_null()) {
        ++harbour_read;
        json hb_want = hb_before;
        for (size_t r = 0; r < hb_want.size(); ++r)
          for (const auto& n : memo_names)
            if (all || listed.count({static_cast<int64_t>(r + 1), n})) hb_want[r][n] = "";
        EXPECT_EQ(HarbourDump(table), hb_want);
      }
      // The old memo file is the generation's.
      if (!old_memo.empty()) {
        bool kept = false;
        for (const auto& e : stdfs::recursive_directory_iterator(tmp / ".tdbgenerations"))
          kept = kept ||
                 (e.is_regular_file() && e.path().filename() == stdfs::path(memo_path).filename() &&
                  dbf_test::ReadFile(e.path().string()) == old_memo);
        EXPECT_TRUE(kept) << "the old memo file is not kept";
      }
      // Nothing is left to salvage.
      EXPECT_TRUE(engine::OpenTablePath(nullptr, table, true)->Repair(opt).lost.empty());
    }
  }
  if (harbour) {
    EXPECT_GT(harbour_read, 0) << "Harbour read none of the salvaged tables";
  }
}

// A sound memo file is left as it is; a table without memo fields, and a
// shared open, are refused; a dBASE III memo the file ends inside is kept
// to the file's end.
TEST(DbfMemoSalvage, LeavesSoundFilesAndRefusesWhatItCannotDo) {
  const std::string src = dbf_test::Fixture("infused-dbf/dbase_83.dbf");
  if (src.empty() || !stdfs::exists(src)) TABULON_SKIP_WITHOUT("the fixture tables are absent");
  testing_support::TempDir tmp;
  const std::string table = dbf_test::CopyTable(src, tmp.path());
  engine::RepairOptions opt;
  opt.memo = true;
  const auto snapshot = testing_support::SnapshotDir(tmp.path());
  const auto rep = engine::OpenTablePath(nullptr, table, true)->Repair(opt);
  EXPECT_TRUE(rep.mended.empty());
  EXPECT_TRUE(rep.lost.empty());
  EXPECT_EQ(testing_support::SnapshotDir(tmp.path()), snapshot);
  EXPECT_THROW(engine::OpenTablePath(nullptr, table, false)->Repair(opt), engine::Error);
  const std::string plain =
      dbf_test::CopyTable(dbf_test::Fixture("olemb-dbfread/examples/files/people.dbf"), tmp.path());
  try {
    engine::OpenTablePath(nullptr, plain, true)->Repair(opt);
    ADD_FAILURE() << "no error";
  } catch (const engine::Error& e) {
    EXPECT_EQ(e.kind(), engine::ErrorKind::kUnsupported);
  }

  // The memo file cut inside its last value.
  const std::string memo_path = MemoOf(table);
  std::string memo = dbf_test::ReadFile(memo_path);
  const size_t last = memo.rfind("\x1A\x1A");
  ASSERT_NE(last, std::string::npos);
  WriteFile(memo_path, memo.substr(0, last));
  const auto cut = engine::OpenTablePath(nullptr, table, true)->Repair(opt);
  EXPECT_TRUE(cut.lost.empty());
  bool said = false;
  for (const auto& m : cut.mended) said = said || m.find("has no end mark") != std::string::npos;
  EXPECT_TRUE(said);
}

}  // namespace
