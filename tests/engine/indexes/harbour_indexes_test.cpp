// Index files kept by Harbour's own drivers (hbcheck, ../shared/oracles):
// tabledb lists the orders Harbour lists, passes Harbour's sound files,
// and after its pack, reindex and zap Harbour finds every key and walks
// every order exactly as after its own pack, reindex and zap of the same
// copy; freely named .NTX files, a file two tables fit (settled by its
// entries where they tell) and an expression the engine cannot evaluate
// included.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/dbf_writer.h"
#include "support/dir_snapshot.h"
#include "support/hbcheck.h"
#include "support/needs.h"
#include "support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using testing_support::Hbcheck;
using testing_support::HbcheckLines;
using testing_support::ProgramOutput;
using testing_support::Tabledb;

// A table and the index files Harbour opens with it besides its structural
// one (the --index options of hbcheck).
struct HbTable {
  std::string path;
  std::vector<std::string> ntx;  // full paths

  std::vector<std::string> Args(const std::string& cmd) const {
    std::vector<std::string> a = {cmd, path};
    for (const auto& n : ntx) {
      a.push_back("--index");
      a.push_back(n);
    }
    return a;
  }
};

// One sample of `hbcheck make` in a directory of its own (the three
// samples share their fields, so side by side every .ntx fits all three).
struct Sample {
  const char* table;
  std::vector<const char*> files;  // the table's companions
  std::vector<const char*> ntx;
};

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> s = {
      {"cdxplain.dbf", {"cdxplain.cdx"}, {}},
      {"cdxmemo.dbf", {"cdxmemo.fpt", "cdxmemo.cdx"}, {}},
      {"ntxcust.dbf", {"ntxcust.dbt"}, {"custid.ntx", "custname.ntx", "custjoin.ntx"}},
  };
  return s;
}

HbTable CopySample(const std::string& made, const Sample& s, const std::string& to) {
  stdfs::create_directories(to);
  std::vector<std::string> names = {s.table};
  names.insert(names.end(), s.files.begin(), s.files.end());
  names.insert(names.end(), s.ntx.begin(), s.ntx.end());
  for (const auto& n : names) stdfs::copy_file(made + "/" + n, to + "/" + n);
  HbTable t{to + "/" + s.table, {}};
  for (const char* n : s.ntx) t.ntx.push_back(to + "/" + n);
  return t;
}

std::string WalkOf(const HbTable& t) {
  auto w = Hbcheck(t.Args("walk"));
  EXPECT_EQ(w.rc, 0) << w.err;
  return w.out;
}

// "ok" when Harbour finds every record's key in every order and each
// order holds the keys it should, else what it printed.
std::string SeekOf(const HbTable& t) {
  auto s = Hbcheck(t.Args("seek"));
  std::string last = s.out.substr(s.out.rfind('\n', s.out.size() - 2) + 1);
  if (s.rc == 0 && last.rfind("ok:", 0) == 0) return "ok";
  return s.out.substr(0, 2000) + s.err;
}

// Record 1 of a sample: its ID 1 becomes 9 (N(8), right-aligned), behind
// the back of every index.
void ChangeFirstId(const std::string& table) {
  std::string bytes = testing_support::ReadFileBytes(table);
  const size_t header = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
  bytes[header + 1 + 7] = '9';
  testing_support::WriteFileBytes(table, bytes);
}

// tabledb's step on one copy and Harbour's on another of the same files
// leave tables whose every order Harbour walks the same.
void ExpectStepAsHarbours(const std::string& op, const HbTable& ours, const HbTable& theirs,
                          const std::vector<std::string>& tabledb_extra = {}) {
  SCOPED_TRACE(op);
  std::vector<std::string> args = {op, ours.path};
  args.insert(args.end(), tabledb_extra.begin(), tabledb_extra.end());
  auto r = Tabledb(args);
  ASSERT_EQ(r.rc, 0) << r.err;
  auto h = Hbcheck(theirs.Args(op));
  ASSERT_EQ(h.rc, 0) << h.err;
  EXPECT_EQ(SeekOf(ours), "ok");
  EXPECT_EQ(SeekOf(theirs), "ok");
  const std::string a = WalkOf(ours), b = WalkOf(theirs);
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "the walks differ from byte " << [&] {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return std::to_string(i) + ": ours \"" + a.substr(i > 80 ? i - 80 : 0, 200) +
           "\", Harbour's \"" + b.substr(i > 80 ? i - 80 : 0, 200) + "\"";
  }();
}

TEST(HarbourIndexes, SamplesListVerifyAndKeepTheirOrdersAsHarbourDoes) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  const std::string made = dir / "made";
  ASSERT_EQ(Hbcheck({"make", made}).rc, 0);
  for (const auto& s : Samples()) {
    SCOPED_TRACE(s.table);
    const HbTable original = CopySample(made, s, dir / (std::string(s.table) + ".orig"));
    // The orders, as Harbour lists them.
    auto theirs = HbcheckLines(Hbcheck(original.Args("info")).out);
    auto info = Tabledb({"info", "--json", original.path});
    ASSERT_EQ(info.rc, 0) << info.err;
    const json ours = json::parse(info.out)["indexes"];
    ASSERT_EQ(ours.size() + 1, theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      const json& h = theirs[i + 1];
      json o;  // the order of the same name (files of one order come in no set order)
      for (const auto& x : ours)
        if (x["name"] == h["name"]) o = x;
      ASSERT_TRUE(o.is_object()) << h.dump();
      EXPECT_EQ(o["expression"], h["key"]);
      EXPECT_EQ(o.value("for", ""), h["for"]);
      const auto has = [&](const char* option) {
        for (const auto& x : o["options"])
          if (x == option) return true;
        return false;
      };
      EXPECT_EQ(has("Unique"), h["unique"].get<bool>()) << o["name"];
      EXPECT_EQ(has("Descending"), h["descending"].get<bool>()) << o["name"];
    }
    // Harbour's own files pass the check.
    auto verify = Tabledb({"verify", original.path});
    EXPECT_EQ(verify.rc, 0) << verify.out << verify.err;
    // Each step as Harbour's own on the same starting copy.
    for (const char* op : {"pack", "reindex", "zap"}) {
      const std::string base = dir / (std::string(s.table) + "." + op);
      const HbTable ours_copy = CopySample(made, s, base + ".ours");
      const HbTable their_copy = CopySample(made, s, base + ".theirs");
      ExpectStepAsHarbours(op, ours_copy, their_copy);
      auto after = Tabledb({"verify", ours_copy.path});
      EXPECT_EQ(after.rc, 0) << after.out << after.err;
    }
  }
}

// The check still finds damage in Harbour's files: a record changed behind
// the index's back.
TEST(HarbourIndexes, VerifyFindsARecordChangedBehindTheIndex) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  ASSERT_EQ(Hbcheck({"make", dir / "made"}).rc, 0);
  const HbTable t = CopySample(dir / "made", Samples()[2], dir / "t");
  ChangeFirstId(t.path);
  auto verify = Tabledb({"verify", t.path});
  EXPECT_EQ(verify.rc, 1);
  EXPECT_NE(verify.out.find("custid.ntx"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("record 1 "), std::string::npos) << verify.out;
}

// Freely named .NTX files beside a second table with the same fields.  An
// identical copy leaves them ambiguous: tabledb refuses until tabledb.ini
// says whose they are, then the steps keep them as Harbour does.  A table
// whose records differ (a backup from another year) is told apart by the
// files' entries: the steps need no settings.
TEST(HarbourIndexes, FreelyNamedFilesBesideATableWithTheSameFields) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  const std::string made = dir / "made";
  ASSERT_EQ(Hbcheck({"make", made}).rc, 0);
  const Sample& s = Samples()[2];
  // `twin`: the table whose copy stands beside the sample as twin.dbf.
  auto setup = [&](const std::string& to, const std::string& twin) {
    HbTable t = CopySample(made, s, to);
    const std::vector<std::string> exts = twin == "ntxcust"
                                              ? std::vector<std::string>{".dbf", ".dbt"}
                                              : std::vector<std::string>{".dbf", ".fpt", ".cdx"};
    for (const auto& ext : exts) stdfs::copy_file(made + "/" + twin + ext, to + "/twin" + ext);
    return t;
  };
  {
    const HbTable t = setup(dir / "ambiguous", "ntxcust");
    const auto before = testing_support::SnapshotDir(dir / "ambiguous");
    for (const char* op : {"pack", "reindex", "zap"}) {
      auto r = Tabledb({op, t.path});
      EXPECT_EQ(r.rc, 1) << op;
      EXPECT_NE(r.err.find("custid.ntx fits the tables ntxcust.dbf and twin.dbf"),
                std::string::npos)
          << r.err;
    }
    EXPECT_TRUE(testing_support::SnapshotDir(dir / "ambiguous") == before) << "a file changed";
    auto info = Tabledb({"info", t.path});
    EXPECT_NE(info.out.find("custname.ntx fits the tables"), std::string::npos) << info.out;
  }
  for (const char* twin : {"ntxcust", "cdxmemo"}) {
    for (const char* op : {"pack", "reindex", "zap"}) {
      SCOPED_TRACE(std::string(twin) + " " + op);
      const std::string base = dir / (std::string(twin) + "." + op);
      const HbTable ours = setup(base + ".ours", twin);
      const HbTable theirs = setup(base + ".theirs", twin);
      if (std::string(twin) == "ntxcust")
        std::ofstream(base + ".ours/tabledb.ini")
            << "[ntxcust]\nINDEX=custid.ntx\nINDEX=custname.ntx\nINDEX=custjoin.ntx\n";
      // The other table's step leaves the files alone.
      const auto kept = testing_support::SnapshotDir(base + ".ours");
      auto r = Tabledb({op, base + ".ours/twin.dbf"});
      EXPECT_EQ(r.rc, 0) << r.err;
      for (const char* n : s.ntx)
        EXPECT_TRUE(testing_support::SnapshotDir(base + ".ours").at(n) == kept.at(n)) << n;
      ExpectStepAsHarbours(op, ours, theirs);
    }
  }
}

// An order of Harbour's whose function the engine does not know is found
// like any other file of the table: pack and zap refuse, naming the file
// and the function, and reindex rebuilds the other files and says so.
TEST(HarbourIndexes, AnOrderWhoseFunctionTheEngineCannotEvaluateIsNeverLeftStale) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  ASSERT_EQ(Hbcheck({"make", dir / "made"}).rc, 0);
  const HbTable t = CopySample(dir / "made", Samples()[2], dir / "udf");
  const std::string udf = dir / "udf/byntos.ntx";
  ASSERT_EQ(Hbcheck({"index", t.path, "hb_ntos( ID )", "--rdd", "DBFNTX", "--to", udf}).rc, 0);
  const auto before = testing_support::SnapshotDir(dir / "udf");
  auto info = Tabledb({"info", "--json", t.path});
  EXPECT_NE(info.out.find("hb_ntos( ID )"), std::string::npos) << info.out;
  auto verify = Tabledb({"verify", t.path});
  EXPECT_EQ(verify.rc, 1);
  EXPECT_NE(verify.out.find("byntos.ntx: cannot be checked"), std::string::npos) << verify.out;
  for (const char* op : {"pack", "zap"}) {
    auto r = Tabledb({op, t.path});
    EXPECT_EQ(r.rc, 1) << op;
    EXPECT_NE(r.err.find("byntos.ntx"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("HB_NTOS()"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(testing_support::SnapshotDir(dir / "udf") == before) << "a file changed";
  // Reindex: custid.ntx rebuilt (stale once record 1's ID is changed
  // behind its back), byntos.ntx left as Harbour wrote it, and exit 1.
  ChangeFirstId(t.path);
  HbTable both{t.path, {t.ntx[0], udf}};
  EXPECT_NE(SeekOf(both), "ok");
  auto r = Tabledb({"reindex", t.path});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("hb_ntos( ID )"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the other index files were rebuilt"), std::string::npos) << r.err;
  const auto after = testing_support::SnapshotDir(dir / "udf");
  EXPECT_TRUE(after.at("byntos.ntx") == before.at("byntos.ntx")) << "byntos.ntx changed";
  EXPECT_EQ(SeekOf({t.path, {t.ntx[0]}}), "ok");
}

// Harbour's DBFCDX writes a compound bag under whatever name the
// application gives it (INDEX ON ... TO BYNAME.IDX): a file named .idx that
// holds a tag directory, not FoxPro's stand-alone single order.  It is found
// and listed like any freely named index, and every step keeps it as
// Harbour's own step does.
TEST(HarbourIndexes, ACompoundBagNamedIdxIsKeptAsHarbourKeepsIt) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  const std::string made = dir / "made";
  ASSERT_EQ(Hbcheck({"make", made}).rc, 0);
  const Sample& s = Samples()[0];
  auto setup = [&](const std::string& to) {
    HbTable t = CopySample(made, s, to);
    const std::string bag = to + "/byname.idx";
    EXPECT_EQ(Hbcheck({"index", t.path, "Upper( NAME ) + CITY", "BYNAME", "--to", bag}).rc, 0);
    t.ntx.push_back(bag);
    return t;
  };
  const HbTable original = setup(dir / "orig");
  auto info = Tabledb({"info", "--json", original.path});
  ASSERT_EQ(info.rc, 0) << info.err;
  const json listing = json::parse(info.out);
  bool listed = false;
  for (const auto& x : listing["indexes"])
    if (x["name"] == "BYNAME" && x["expression"] == "Upper( NAME ) + CITY") listed = true;
  EXPECT_TRUE(listed) << info.out;
  auto verify = Tabledb({"verify", original.path});
  EXPECT_EQ(verify.rc, 0) << verify.out << verify.err;
  for (const char* op : {"pack", "reindex", "zap"}) {
    const HbTable ours = setup(dir / (std::string(op) + ".ours"));
    const HbTable theirs = setup(dir / (std::string(op) + ".theirs"));
    ExpectStepAsHarbours(op, ours, theirs);
  }
}

// A table written by the engine's writer, `n` records, every seventh
// deleted, with tags Harbour makes: a number, a unique UPPER(), a FOR
// condition, and a descending tag with a FOR condition.
std::string BuildTagged(const std::string& dir, int64_t n) {
  stdfs::create_directories(dir);
  const std::string table = dir + "/big.dbf";
  {
    engine::DbfWriter w(*engine::DefaultFileSystem(), table,
                        {{"ID", 'N', 8, 0},
                         {"NAME", 'C', 20, 0},
                         {"CITY", 'C', 12, 0},
                         {"AMOUNT", 'N', 10, 2},
                         {"DAY", 'D', 8, 0}});
    const char* cities[] = {"Praha", "Brno", "Lyon", "Porto", "Graz", "Turku", "Bergen", "Oslo"};
    for (int64_t i = 1; i <= n; ++i)
      w.Append(
          {engine::IntValue(i), engine::TextValue("name " + std::to_string(i * 7919 % (n / 4))),
           engine::TextValue(cities[i % 8]),
           engine::DoubleValue(static_cast<double>(i * 104729 % 200000) / 100 - 500),
           engine::DateValue(1990 + static_cast<int>(i % 30), 1 + static_cast<int>(i % 12),
                             1 + static_cast<int>(i % 28))},
          i % 7 == 0);
    w.Close();
  }
  const std::vector<std::vector<std::string>> tags = {
      {"Upper( NAME )", "NAMEU", "--unique"},
      {"AMOUNT", "LIVEAMT", "--for", "! Deleted() .AND. AMOUNT < -400"},
      {"CITY + DToS( DAY )", "RECENT", "--descending", "--for", "DToS( DAY ) >= '20100101'"},
  };
  for (const auto& t : tags) {
    std::vector<std::string> args = {"index", table};
    args.insert(args.end(), t.begin(), t.end());
    EXPECT_EQ(Hbcheck(args).rc, 0) << t[0];
  }
  return table;
}

// Every step on a table whose trees have several levels.
TEST(HarbourIndexes, StepsOnATableWithSeveralTags) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  const std::string src = dir / "src";
  BuildTagged(src, 12000);
  ASSERT_EQ(Hbcheck({"index", src + "/big.dbf", "ID", "ID"}).rc, 0);
  for (const char* op : {"pack", "reindex", "zap"}) {
    const std::string a = dir / (std::string(op) + ".ours"),
                      b = dir / (std::string(op) + ".theirs");
    stdfs::copy(src, a);
    stdfs::copy(src, b);
    ExpectStepAsHarbours(op, {a + "/big.dbf", {}}, {b + "/big.dbf", {}});
  }
}

// 200,000 records: the pack (which moves every record after the first
// deleted one) leaves every order as Harbour's own pack does, and the
// check passes.  (Harbour's walk of 200,000 keys takes about a second an
// order; its seek of all of them longer, so the smaller table above is
// where every record is sought.)
TEST(HarbourIndexes, PackOf200000Records) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  const std::string src = dir / "src";
  BuildTagged(src, 200000);
  const std::string a = dir / "ours", b = dir / "theirs";
  stdfs::copy(src, a);
  stdfs::copy(src, b);
  auto r = Tabledb({"pack", a + "/big.dbf"});
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_EQ(Hbcheck({"pack", b + "/big.dbf"}).rc, 0);
  const std::string ours = WalkOf({a + "/big.dbf", {}}), theirs = WalkOf({b + "/big.dbf", {}});
  EXPECT_GT(ours.size(), 5000000u);  // some 180,000 keys
  EXPECT_TRUE(ours == theirs) << "the walks differ";
  auto verify = Tabledb({"verify", a + "/big.dbf"});
  EXPECT_EQ(verify.rc, 0) << verify.out << verify.err;
}

}  // namespace

namespace {

// A date field holding a day its month does not have (30 February) is an
// empty date in Harbour's keys: verify passes Harbour's index of it, names
// only the field, and a reindex keys it as Harbour does.
TEST(HarbourIndexes, ADayTheMonthDoesNotHaveIsKeyedAsAnEmptyDate) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  HbTable tables[2];
  for (int i = 0; i < 2; ++i) {
    const std::string sub = dir / (i == 0 ? "ours" : "theirs");
    stdfs::create_directories(sub);
    tables[i].path = sub + "/T.DBF";
    {
      engine::DbfWriter w(*engine::DefaultFileSystem(), tables[i].path,
                          {{"NAME", 'C', 4, 0}, {"DAY", 'D', 8, 0}});
      w.Append({engine::TextValue("r1"), engine::DateValue(2024, 2, 29)});
      w.Append({engine::TextValue("r2"), engine::DateValue(2023, 2, 28)});
      w.Append({engine::TextValue("r3"), engine::DateValue(2023, 3, 1)});
      w.Close();
    }
    std::string bytes = testing_support::ReadFileBytes(tables[i].path);
    const size_t header = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
    const size_t record = static_cast<uint8_t>(bytes[10]) | static_cast<uint8_t>(bytes[11]) << 8;
    bytes.replace(header + record + 1 + 4, 8, "20230230");
    testing_support::WriteFileBytes(tables[i].path, bytes);
    ASSERT_EQ(Hbcheck({"index", tables[i].path, "DAY", "BYDAY"}).rc, 0);
    ASSERT_EQ(Hbcheck({"index", tables[i].path, "DTOS(DAY)", "BYSTR"}).rc, 0);
  }
  auto verify = Tabledb({"verify", tables[0].path});
  EXPECT_EQ(verify.rc, 1);
  EXPECT_NE(verify.out.find("record 2, field DAY: not a date"), std::string::npos) << verify.out;
  EXPECT_EQ(verify.out.find("T.CDX"), std::string::npos) << verify.out;
  ExpectStepAsHarbours("reindex", tables[0], tables[1]);
}

}  // namespace
