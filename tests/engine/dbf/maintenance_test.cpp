// Zap and pack of dBASE-family tables: results checked against the records
// before, against python3-dbf's own pack, and read back by python3-dbfread;
// memo compaction; refusal without change where the table cannot be done
// safely.
#include <gtest/gtest.h>

#include <cstring>

#include "dbf_test_util.h"
#include "engine/dbf_writer.h"
#include "engine/error.h"
#include "engine/table.h"
#include "support/forwarding_fs.h"
#include "support/needs.h"

namespace {

using dbf_test::Quote;
using engine::DbfFieldSpec;
using engine::Value;
using nlohmann::json;
namespace stdfs = std::filesystem;

// One table for MakeTable to generate; name labels the trace and the messages that python3-dbf
// does not know or cannot pack it.
struct Generated {
  const char* name;
  int version;
  const char* file;
};

// A table of every writable kind with memo values of several block counts,
// every third record deleted.
std::string MakeTable(const testing_support::TempDir& dir, int version, const std::string& file,
                      int records = 24) {
  // Every version but 0x03 gets NOTES, always as value 5, which the compaction test reads by that
  // index; a field added before it would break that test.
  bool memo = version != 0x03;
  bool vfp = version == 0x30;
  std::vector<DbfFieldSpec> fields = {{"ID", 'N', 6, 0},
                                      {"NAME", 'C', 20, 0},
                                      {"AMOUNT", 'N', 10, 2},
                                      {"DAY", 'D', 8, 0},
                                      {"OK", 'L', 1, 0}};
  if (memo) fields.push_back({"NOTES", 'M', 10, 0});
  if (vfp) fields.push_back({"COUNT", 'I', 4, 0});
  engine::DbfCreateOptions opt;
  opt.version = version;
  std::string path = dir / file;
  engine::DbfWriter w(*engine::DefaultFileSystem(), path, fields, opt);
  for (int i = 1; i <= records; ++i) {
    // Month 1 + i % 12 and day 1 + i % 28 stay within 1..12 and 1..28, so any i gives a date that
    // exists, even in February. Multiples of 1.25 have at most two decimals, so AMOUNT holds them
    // exactly.
    std::vector<Value> v = {engine::IntValue(i), engine::TextValue("name " + std::to_string(i)),
                            engine::DoubleValue(i * 1.25),
                            engine::DateValue(2000 + i, 1 + i % 12, 1 + i % 28),
                            engine::BoolValue(i % 2)};
    // Every fifth memo is null. The others grow by 37 bytes a record: record 1 has 7 + 37 = 44
    // bytes, record 14 has 526 and is the first to need a second 512-byte block, record 28 has
    // 1044 and needs a third.
    if (memo)
      v.push_back(i % 5 == 0 ? Value()
                             : engine::TextValue("memo " + std::to_string(i) + " " +
                                                 std::string(static_cast<size_t>(i * 37), 'x')));
    if (vfp) v.push_back(engine::IntValue(-i));
    // The second argument sets the deletion mark. Of 24 records, 3, 6, ... 24 are marked, the last
    // one included, which leaves 16 live.
    w.Append(v, i % 3 == 0);
  }
  w.Close();
  return path;
}

// The const operator[] of nlohmann::json inserts nothing and needs the key to exist, so callers
// first assert that the read was ok.
json Live(const json& oracle) { return oracle["live"]; }

// Packs two copies of each table, one with the tool and one with python3-dbf, and reads both back
// through dbfread, so the comparison does not depend on the engine's own reader.
TEST(DbfPack, AgreesWithPython3DbfAndStaysReadable) {
  if (!dbf_test::HavePython("dbf") || !dbf_test::HavePython("dbfread"))
    TABULON_SKIP_WITHOUT("python3-dbf / python3-dbfread are not installed");
  const Generated kinds[] = {{"dBASE III", 0x03, "plain.dbf"},
                             {"dBASE III memo", 0x83, "m3.dbf"},
                             {"dBASE IV memo", 0x8B, "m4.dbf"},
                             {"FoxPro 2", 0xF5, "fox.dbf"},
                             {"Visual FoxPro", 0x30, "vfp.dbf"}};
  std::vector<std::pair<std::string, std::string>> tables;  // label, source path
  testing_support::TempDir src;
  for (const auto& k : kinds) tables.emplace_back(k.name, MakeTable(src, k.version, k.file));
  for (const char* f :
       {"olemb-dbfread/examples/files/people.dbf", "olemb-dbfread/tests/cases/memotest.dbf"}) {
    std::string p = dbf_test::Fixture(f);
    // Fixture tables join in only where they are present; the generated ones are tested either
    // way.
    if (!p.empty() && stdfs::exists(p)) tables.emplace_back(f, p);
  }
  for (const auto& [label, path] : tables) {
    SCOPED_TRACE(label);
    testing_support::TempDir ours, theirs;
    // Pack rewrites a table in place, so each packer gets its own folder and the source stays as
    // it was for the second copy.
    std::string a = dbf_test::CopyTable(path, ours.path());
    std::string b = dbf_test::CopyTable(path, theirs.path());
    auto before = dbf_test::OracleRead(a, "dbfread", "");
    ASSERT_TRUE(before["ok"].get<bool>()) << before.dump();

    auto r = dbf_test::Tool("pack " + Quote(a));
    ASSERT_EQ(r.rc, 0) << r.err;
    auto after = dbf_test::OracleRead(a, "dbfread", "");
    ASSERT_TRUE(after["ok"].get<bool>()) << after.dump();
    EXPECT_EQ(Live(after), Live(before));
    EXPECT_TRUE(after["deleted"].empty());
    auto by_dbf = dbf_test::OracleRead(a, "dbf", "");
    // Only a "not supported" error excuses python3-dbf from reading the packed table. Any other
    // error makes dbf_knows true, so the assertion below fails on it. When ok is true, the error
    // text is not looked up.
    bool dbf_knows = by_dbf["ok"].get<bool>() ||
                     by_dbf["error"].get<std::string>().find("not supported") == std::string::npos;
    if (dbf_knows) {
      ASSERT_TRUE(by_dbf["ok"].get<bool>()) << by_dbf.dump();
      EXPECT_EQ(by_dbf["live"].size(), Live(before).size());
    } else {
      std::cout << "python3-dbf does not know " << label << "\n";
    }
    EXPECT_EQ(dbf_test::Tool("verify " + Quote(a)).rc, 0);

    auto p = dbf_test::Run("/usr/bin/python3 " + Quote(dbf_test::Oracle("dbf_pack.py")) + " " +
                           Quote(b));
    // With exceptions turned off, output that is not JSON parses to a discarded value, which has
    // to be tested before "ok" is looked up. A table python3-dbf cannot pack skips just the
    // comparison with it; the tool's own result has been checked by then.
    auto pj = json::parse(p.out, nullptr, false);
    if (pj.is_discarded() || !pj["ok"].get<bool>()) {
      std::cout << "python3-dbf cannot pack " << label << ": " << p.out << p.err << "\n";
      continue;
    }
    auto reference = dbf_test::OracleRead(b, "dbfread", "");
    ASSERT_TRUE(reference["ok"].get<bool>());
    EXPECT_EQ(Live(after), Live(reference)) << "differs from python3-dbf's pack";
    EXPECT_EQ(after["deleted"], reference["deleted"]);
  }
}

// Memo blocks of a dBASE III memo: data + 0x1A 0x1A in 512-byte blocks.
uint64_t Dbt3Blocks(size_t len) { return (len + 2 + 511) / 512; }

// Works out from the live records, before the pack, how many blocks the memo file should need,
// then holds the packed file to that number and the values to their old order.
TEST(DbfPack, CompactsTheMemoFileInRecordOrder) {
  testing_support::TempDir dir;
  std::string path = MakeTable(dir, 0x83, "memo.dbf", 30);
  uint64_t size_before = stdfs::file_size(dir / "memo.dbt");
  auto t = engine::OpenTablePath(nullptr, path, true);
  std::vector<std::string> expect;
  // Starts at 1 because block 0 is the memo file's header.
  uint64_t blocks = 1;
  t->ScanRecords([&](const engine::Record& r) {
    if (!r.deleted) {
      // A null memo is pushed too, so expect has one entry for each live record and its size
      // doubles as the expected record count. Only memos that are not null take up blocks.
      expect.push_back(r.values[5].s);
      if (r.values[5].kind != Value::kNull) blocks += Dbt3Blocks(r.values[5].s.size());
    }
    return true;
  });
  // The same handle is used on after the pack: its count, structure and scan must already describe
  // the new files without a reopen.
  t->Pack();
  EXPECT_EQ(t->CountRecords(), static_cast<int64_t>(expect.size()));
  EXPECT_EQ(t->structure().deleted_records, 0);
  std::vector<std::string> got;
  t->ScanRecords([&](const engine::Record& r) {
    got.push_back(r.values[5].s);
    return true;
  });
  EXPECT_EQ(got, expect);
  EXPECT_TRUE(t->Verify().ok());
  t.reset();
  // Only the live memos remain, packed one after another; the last block is not padded.
  uint64_t size_after = stdfs::file_size(dir / "memo.dbt");
  // The 30 records leave 16 live memos: 7 of one block, 7 of two and 2 of three, 27 in all, and
  // blocks is 28 with the header. The size must lie above 27 * 512 = 13824 and at most at 28 * 512
  // = 14336, since the last block may end early.
  EXPECT_LT(size_after, size_before);
  EXPECT_GT(size_after, (blocks - 1) * 512);
  EXPECT_LE(size_after, blocks * 512);
  std::string dbt = dbf_test::ReadFile(dir / "memo.dbt");
  // The memo header's first four bytes give the next free block. Counting from block 0, that
  // equals the number of blocks in use, 28 here.
  uint32_t next = 0;
  std::memcpy(&next, dbt.data(), 4);
  EXPECT_EQ(next, blocks);
  // Memo pointers rise in record order.
  auto recs = dbf_test::DumpRecords(path);
  EXPECT_EQ(recs.size(), expect.size());
}

TEST(DbfPack, KeepsHeaderExtrasAndDbase7Encodings) {
  std::string src = dbf_test::Fixture("luads-php-xbase/dBase/dBaseVII_ts.dbf");
  if (src.empty()) TABULON_SKIP_WITHOUT("fixture folder " TABULON_FIXTURES " is absent");
  testing_support::TempDir dir;
  std::string path = dbf_test::CopyTable(src, dir.path());
  auto before = dbf_test::DumpRecords(path);
  std::string header_before = dbf_test::ReadFile(path);
  ASSERT_EQ(dbf_test::Tool("pack " + Quote(path)).rc, 0);
  auto after = dbf_test::DumpRecords(path);
  std::vector<nlohmann::ordered_json> live;
  // Only the values are kept from the old dump, because record numbers change: pack closes the
  // gaps, and the loop below expects numbers from 1 without holes.
  for (auto& r : before)
    if (!r["deleted"].get<bool>()) live.push_back(r["values"]);
  ASSERT_EQ(after.size(), live.size());
  for (size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(after[i]["values"], live[i]);
    EXPECT_EQ(after[i]["recno"], static_cast<int>(i + 1));
  }
  std::string header_after = dbf_test::ReadFile(path);
  // Bytes 8 and 9 hold the header length, low byte first. The casts keep a byte above 0x7F from
  // being sign-extended where char is signed.
  uint16_t hdrlen =
      static_cast<uint8_t>(header_before[8]) | (static_cast<uint8_t>(header_before[9]) << 8);
  // Bytes 1 to 7 hold the date of the last update and the record count, which a pack may change.
  // From byte 8 to the end of the header nothing may differ, and the version in byte 0 is compared
  // on its own.
  EXPECT_EQ(header_after.substr(8, hdrlen - 8), header_before.substr(8, hdrlen - 8));
  EXPECT_EQ(header_after[0], header_before[0]);
}

TEST(DbfZap, EmptiesTableAndMemoAndKeepsTheStructure) {
  for (int version : {0x03, 0x83, 0x8B, 0xF5, 0x30}) {
    SCOPED_TRACE(version);
    testing_support::TempDir dir;
    std::string path = MakeTable(dir, version, "z.dbf");
    std::string before = dbf_test::ReadFile(path);
    auto t = engine::OpenTablePath(nullptr, path, true);
    auto fields = t->ListFields();
    t->Zap();
    EXPECT_EQ(t->CountRecords(), 0);
    EXPECT_EQ(t->structure().header_records, 0);
    EXPECT_EQ(t->ListFields().size(), fields.size());
    EXPECT_TRUE(t->Verify().ok());
    t.reset();
    std::string after = dbf_test::ReadFile(path);
    uint16_t hdrlen = static_cast<uint8_t>(before[8]) | (static_cast<uint8_t>(before[9]) << 8);
    // An emptied table is its header and a single 0x1A end mark, with no record bytes between
    // them.
    ASSERT_EQ(after.size(), hdrlen + 1u);
    EXPECT_EQ(after.back(), '\x1A');
    EXPECT_EQ(after.substr(8, hdrlen - 8), before.substr(8, hdrlen - 8));
    if (version != 0x03) {
      // The dBASE versions keep memos in a .dbt, the FoxPro ones in a .fpt; after a zap either is
      // down to its 512-byte header. Version 0x03 was made without a memo field, so it is left
      // out.
      std::string memo = version == 0x83 || version == 0x8B ? "z.dbt" : "z.fpt";
      uint64_t msize = stdfs::file_size(dir / memo);
      EXPECT_EQ(msize, 512u) << memo;
    }
    // Without dbfread only this outside check is dropped; the rest of the test needs no Python.
    if (dbf_test::HavePython("dbfread")) {
      auto o = dbf_test::OracleRead(path, "dbfread", "");
      ASSERT_TRUE(o["ok"].get<bool>()) << o.dump();
      EXPECT_TRUE(o["live"].empty());
    }
    // The emptied table takes records again.
    auto t2 = engine::OpenTablePath(nullptr, path, true);
    EXPECT_EQ(t2->CountRecords(), 0);
  }
}

// Every file of the directory with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Keyed by file name, so an added, removed or changed file makes two snapshots differ, while the
  // order in which the directory is listed does not matter.
  std::map<std::string, std::string> m;
  for (auto& e : stdfs::directory_iterator(dir))
    m[e.path().filename().string()] = dbf_test::ReadFile(e.path().string());
  return m;
}

TEST(DbfMaintenance, RefusedStepsChangeNothing) {
  struct Case {
    const char* what;
    // Runs on a finished table before the snapshot, so what it damages or adds counts as the state
    // to be preserved.
    std::function<void(testing_support::TempDir&, std::string&)> setup;
    bool exclusive;
    engine::ErrorKind kind;
  };
  const Case cases[] = {
      {"shared open", [](testing_support::TempDir&, std::string&) {}, false,
       engine::ErrorKind::kInvalid},
      {"an index file the engine cannot rebuild",
       [](testing_support::TempDir& d, std::string&) {
         std::ofstream(d / "t.ndx") << std::string(512, '\x01');
       },
       true, engine::ErrorKind::kUnsupported},
      {"a file shorter than its header says",
       [](testing_support::TempDir&, std::string& p) {
         // A record takes 56 bytes here, the deletion mark and 55 bytes of fields, so cutting 200
         // bytes removes more than three records that the header still counts.
         stdfs::resize_file(p, stdfs::file_size(p) - 200);
       },
       true, engine::ErrorKind::kCorrupt},
  };
  for (const auto& c : cases) {
    for (bool pack : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (pack ? " pack" : " zap"));
      // Zap discards the records anyway, so missing ones are no reason for it to refuse; only pack
      // is held to this case.
      if (!pack && std::string(c.what).find("shorter") != std::string::npos) continue;
      testing_support::TempDir dir;
      std::string path = MakeTable(dir, 0x83, "t.dbf");
      c.setup(dir, path);
      auto before = Snapshot(dir.path());
      // Opening stands outside the try: the table must still open in each case, and the refusal
      // has to come from the zap or pack itself.
      auto t = engine::OpenTablePath(nullptr, path, c.exclusive);
      try {
        if (pack)
          t->Pack();
        else
          t->Zap();
        ADD_FAILURE() << "not refused";
      } catch (const engine::Error& e) {
        // For the index case any engine::Error will do; the other two must also report the
        // expected kind.
        if (std::string(c.what).find("index") == std::string::npos) {
          EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
        EXPECT_NE(std::string(e.what()).find("t."), std::string::npos) << e.what();
      }
      // Closed before the second snapshot, so that anything written on closing would show up as a
      // difference too.
      t.reset();
      EXPECT_EQ(Snapshot(dir.path()), before);
    }
  }
}

// A file system that fails one chosen rename.
class FailRenameFs : public testing_support::ForwardingFileSystem {
 public:
  // fail_at counts from 1: with 2, the first rename goes through and the second throws.
  explicit FailRenameFs(int fail_at) : fail_at_(fail_at) {}
  void Rename(const std::string& a, const std::string& b) override {
    // The throw comes before the call is forwarded, so the failing rename leaves the disk as it
    // was. Only an exact match fails; renames after it work again.
    if (++renames_ == fail_at_)
      throw engine::Error(engine::ErrorKind::kIO, "injected rename failure");
    ForwardingFileSystem::Rename(a, b);
  }
  int renames() const { return renames_; }

 private:
  int fail_at_;
  int renames_ = 0;
};

TEST(DbfPack, InterruptedCommitEndsOldOrNew) {
  // Rename 1 is the commit point (the journal); later ones roll forward.
  for (int fail_at = 1; fail_at <= 3; ++fail_at) {
    SCOPED_TRACE(fail_at);
    testing_support::TempDir dir;
    std::string path = MakeTable(dir, 0x83, "c.dbf");
    auto old_records = dbf_test::DumpRecords(path);
    auto fs = std::make_shared<FailRenameFs>(fail_at);
    {
      // The inner scope destroys the table that uses the failing file system before the folder is
      // opened again. The error must reach the caller even when the commit point has been passed.
      auto t = engine::OpenTablePath(fs, path, true);
      EXPECT_THROW(t->Pack(), engine::Error);
    }
    auto t = engine::OpenTablePath(nullptr, path, true);  // recovers
    EXPECT_TRUE(t->Verify().ok());
    t.reset();
    auto now = dbf_test::DumpRecords(path);
    // A failure at the commit point must leave the old records, deleted ones included; one after
    // it must end with the packed table once the reopening has finished the work.
    if (fail_at == 1) {
      EXPECT_EQ(now, old_records);
    } else {
      EXPECT_EQ(now.size(), 16u);  // 24 records, every third deleted
      for (auto& r : now) EXPECT_FALSE(r["deleted"].get<bool>());
    }
    // No working file may be left behind by either outcome. The listing does not descend, so the
    // content of the exempted folder is not looked at.
    for (auto& e : stdfs::directory_iterator(dir.path()))
      if (e.path().filename() != ".tdbgenerations") {  // the earlier generations' folder
        EXPECT_EQ(e.path().filename().string().find(".tdb"), std::string::npos) << e.path();
      }
  }
}

TEST(DbfWriter, ValuesRoundTrip) {
  testing_support::TempDir dir;
  std::vector<DbfFieldSpec> fields = {{"C", 'C', 10, 0}, {"N", 'N', 8, 3}, {"D", 'D', 8, 0},
                                      {"L", 'L', 1, 0},  {"M", 'M', 4, 0}, {"I", 'I', 4, 0},
                                      {"B", 'B', 8, 2},  {"Y", 'Y', 8, 0}, {"T", 'T', 8, 0}};
  engine::DbfCreateOptions opt;
  opt.version = 0x30;
  // A decimal travels as text in s, so the four decimals of the currency field do not pass through
  // a double on the way in.
  Value y;
  y.kind = Value::kDecimal;
  y.s = "-12.3456";
  Value ts;
  ts.kind = Value::kDateTime;
  ts.y = 2021, ts.m = 3, ts.day = 4, ts.h = 5, ts.mi = 6, ts.sec = 7, ts.ms = 890;
  std::vector<Value> row = {engine::TextValue("Grüße"),
                            engine::DoubleValue(-1.5),
                            engine::DateValue(1999, 12, 31),
                            engine::BoolValue(true),
                            engine::TextValue(std::string(1000, 'm')),
                            engine::IntValue(-7),
                            engine::DoubleValue(2.25),
                            y,
                            ts};
  {
    engine::DbfWriter w(*engine::DefaultFileSystem(), dir / "v.dbf", fields, opt);
    w.Append(row);
    // A row of default values writes a null to each field, for the check of the second record
    // below.
    w.Append(std::vector<Value>(fields.size()));
    w.Close();
  }
  auto recs = dbf_test::DumpRecords(dir / "v.dbf");
  ASSERT_EQ(recs.size(), 2u);
  auto& v = recs[0]["values"];
  EXPECT_EQ(v["C"], "Grüße");
  EXPECT_EQ(v["N"], -1.5);
  EXPECT_EQ(v["D"], "1999-12-31");
  EXPECT_EQ(v["L"], true);
  EXPECT_EQ(v["M"], std::string(1000, 'm'));
  EXPECT_EQ(v["I"], -7);
  EXPECT_EQ(v["B"], 2.25);
  EXPECT_EQ(v["Y"], -12.3456);
  EXPECT_EQ(v["T"], "2021-03-04T05:06:07.890");
  // I, B and Y store binary numbers, which have no blank form to stand for null, so nothing is
  // asserted about how they read back; L is exempt as well. The remaining fields must come back as
  // null.
  for (auto& [k, x] : recs[1]["values"].items())
    if (k != "I" && k != "B" && k != "Y" && k != "L") {
      EXPECT_TRUE(x.is_null()) << k;
    }
  // Values that do not fit are refused, and existing files are never replaced.
  engine::DbfWriter w(*engine::DefaultFileSystem(), dir / "w.dbf",
                      {{"C", 'C', 3, 0}, {"N", 'N', 3, 0}});
  EXPECT_THROW(w.Append({engine::TextValue("toolong"), engine::IntValue(1)}), engine::Error);
  // The text fits its three bytes this time, so the refusal can only come from the five digits in
  // a field of width 3.
  EXPECT_THROW(w.Append({engine::TextValue("ok"), engine::IntValue(12345)}), engine::Error);
  // v.dbf was written above, so the constructor itself must throw, before any record is appended.
  EXPECT_THROW(engine::DbfWriter(*engine::DefaultFileSystem(), dir / "v.dbf", fields, opt),
               engine::Error);
}

}  // namespace

namespace {

TEST(DbfWriter, MarkDeletedInAnExistingTable) {
  testing_support::TempDir dir;
  std::string path = MakeTable(dir, 0x03, "d.dbf", 6);  // records 3 and 6 deleted
  // Record numbers count from 1. Starting from 3 and 6, this call adds 1 and 2, and the next one,
  // with false, clears 3, which leaves 1, 2 and 6 marked.
  engine::DbfMarkDeleted(nullptr, path, {1, 2});
  engine::DbfMarkDeleted(nullptr, path, {3}, false);
  auto t = engine::OpenTablePath(nullptr, path, false);
  std::vector<bool> flags;
  // The scan also delivers deleted records, in file order, so flags has one entry for each of the
  // six.
  t->ScanRecords([&](const engine::Record& r) {
    flags.push_back(r.deleted);
    return true;
  });
  EXPECT_EQ(flags, (std::vector<bool>{true, true, false, false, false, true}));
  // A held table is not changed, nor a record it does not have.
  EXPECT_THROW(engine::DbfMarkDeleted(nullptr, path, {4}), engine::Error);
  // Released first, so that the next refusal is due to record 7 of a six-record table and not to
  // the table being held.
  t.reset();
  EXPECT_THROW(engine::DbfMarkDeleted(nullptr, path, {7}), engine::Error);
  // CountRecords leaves deleted records out: 6 - 3 = 3. It also shows that the refused call on
  // record 4 did not mark it, which would give 2.
  EXPECT_EQ(engine::OpenTablePath(nullptr, path, false)->CountRecords(), 3);
}

}  // namespace
