// Reading real dBASE-family files: every fixture opens or is refused with a
// clear error; readings agree with python3-dbfread where it can read the
// file; values that need the exact encodings are checked one by one.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "dbf_test_util.h"
#include "engine/error.h"
#include "engine/table.h"
#include "support/needs.h"

namespace {

using dbf_test::Fixture;
using nlohmann::json;
using nlohmann::ordered_json;

std::string Rel(const std::string& path) {
  std::string dir = testing_support::FixturesDir();
  return path.compare(0, dir.size(), dir) == 0 ? path.substr(dir.size() + 1) : path;
}

#define SKIP_WITHOUT_FIXTURES()               \
  if (testing_support::FixturesDir().empty()) \
  TABULON_SKIP_WITHOUT("fixture folder " TABULON_FIXTURES " is absent")

TEST(DbfFixtures, EveryFileOpensOrIsRefusedWithItsName) {
  SKIP_WITHOUT_FIXTURES();
  auto files = dbf_test::DbfFixtures();
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(Rel(path));
    try {
      auto t = engine::OpenTablePath(nullptr, path, false);
      const auto& st = t->structure();
      EXPECT_EQ(st.live_records + st.deleted_records,
                std::min<int64_t>(st.header_records, st.live_records + st.deleted_records));
      int64_t n = 0;
      t->ScanRecords([&](const engine::Record& r) {
        EXPECT_EQ(r.values.size(), st.fields.size());
        ++n;
        return true;
      });
      EXPECT_EQ(n, st.live_records + st.deleted_records);
      t->Verify();
    } catch (const engine::Error& e) {
      std::string what = e.what();
      std::string stem = std::filesystem::path(path).stem().string();
      EXPECT_NE(what.find(stem), std::string::npos) << what;
    }
  }
}

// Where python3-dbfread is known to read a file wrongly (checked against the
// bytes; see docs/formats/dbf.md), the affected field types are left out:
// tests/oracles/dbfread_faults.json, which the export tests read too.
struct Known {
  std::string types;  // field type letters not compared; "*" = whole table
  std::string why;
};
const std::map<std::string, Known>& KnownDbfreadFaults() {
  static const std::map<std::string, Known> m = [] {
    std::map<std::string, Known> out;
    auto j = json::parse(dbf_test::ReadFile(dbf_test::Oracle("dbfread_faults.json")));
    for (auto& [file, k] : j.items())
      if (k.is_object()) out[file] = {k["types"].get<std::string>(), k["why"].get<std::string>()};
    return out;
  }();
  return m;
}

bool SameValue(const json& a, const json& b) {
  if (a == b) return true;
  if (a.is_number() && b.is_number() && !a.is_boolean() && !b.is_boolean()) {
    double x = a.get<double>(), y = b.get<double>();
    return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(y));
  }
  return false;
}

TEST(DbfFixtures, AgreeWithDbfread) {
  SKIP_WITHOUT_FIXTURES();
  if (!dbf_test::HavePython("dbfread")) TABULON_SKIP_WITHOUT("python3-dbfread is not installed");
  int compared = 0;
  for (const auto& path : dbf_test::DbfFixtures()) {
    const std::string rel = Rel(path);
    SCOPED_TRACE(rel);
    auto info_out = dbf_test::Tool("info --json " + dbf_test::Quote(path));
    if (info_out.rc != 0) continue;  // refused: covered above
    auto info = json::parse(info_out.out);
    auto oracle = dbf_test::OracleRead(path, "dbfread", info["codepage"].get<std::string>());
    if (!oracle["ok"].get<bool>()) continue;  // dbfread cannot read it
    auto dump = dbf_test::Tool("dump " + dbf_test::Quote(path));
    if (dump.rc != 0) {
      ADD_FAILURE() << "dbfread reads it, tabledb dump fails: " << dump.err;
      continue;
    }
    Known known{"", ""};
    if (auto k = KnownDbfreadFaults().find(rel); k != KnownDbfreadFaults().end()) known = k->second;
    if (known.types == "*") continue;
    const auto& fields = info["fields"];
    ASSERT_EQ(fields.size(), oracle["fields"].size());
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string a = fields[i]["name"], b = oracle["fields"][i];
      EXPECT_TRUE(strcasecmp(a.c_str(), b.c_str()) == 0) << a << " vs " << b;
    }
    std::vector<json> live, deleted;
    std::istringstream lines(dump.out);
    std::string line;
    while (std::getline(lines, line)) {
      auto r = ordered_json::parse(line);
      json vals = json::array();
      for (auto& [k, v] : r["values"].items()) vals.push_back(json(v));
      (r["deleted"].get<bool>() ? deleted : live).push_back(vals);
    }
    ASSERT_EQ(live.size(), oracle["live"].size());
    ASSERT_EQ(deleted.size(), oracle["deleted"].size());
    EXPECT_EQ(info["records"].get<int64_t>(), static_cast<int64_t>(live.size()));
    auto compare = [&](const std::vector<json>& ours, const json& theirs, const char* which) {
      for (size_t r = 0; r < ours.size(); ++r)
        for (size_t f = 0; f < fields.size(); ++f) {
          std::string type = fields[f]["native"];
          if (known.types.find(type) != std::string::npos) continue;
          if (type == "B" || type == "G") {
            if (known.types.find('M') != std::string::npos) continue;
          }
          EXPECT_TRUE(SameValue(ours[r][f], theirs[r][f]))
              << which << " record " << r + 1 << " field " << fields[f]["name"] << ": "
              << ours[r][f].dump().substr(0, 120) << " vs " << theirs[r][f].dump().substr(0, 120);
        }
    };
    compare(live, oracle["live"], "live");
    compare(deleted, oracle["deleted"], "deleted");
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// Values whose encodings dbfread does not know or gets wrong, taken from the
// bytes of the files (docs/formats/dbf.md).
TEST(DbfFixtures, ExactValues) {
  SKIP_WITHOUT_FIXTURES();
  struct Case {
    const char* file;
    int recno;
    const char* field;
    json value;
  };
  const Case cases[] = {
      {"luads-php-xbase/dBase/dBaseVII_int.dbf", 2, "INT", -1},
      {"luads-php-xbase/dBase/dBaseVII_int.dbf", 4, "INT", -5000000},
      {"luads-php-xbase/dBase/dBaseVII_double.dbf", 1, "double", -199.99},
      {"luads-php-xbase/dBase/dBaseVII_double.dbf", 4, "double", 150.48},
      {"luads-php-xbase/dBase/dBaseVII_ts.dbf", 7, "TS", "1900-01-01T00:00:00"},
      {"luads-php-xbase/dBase/dBaseVII_ts.dbf", 15, "TS", "2000-01-10T00:00:00"},
      {"Valentin-Kaiser-go-dbase/table/TEST.DBF", 1, "PRICE", 12.3456},
      {"Valentin-Kaiser-go-dbase/table/TEST.DBF", 1, "DOUBLE", 78.9},
      {"Valentin-Kaiser-go-dbase/table/TEST.DBF", 2, "DATETIME", "2022-10-10T21:04:25.332"},
      {"Valentin-Kaiser-go-dbase/table/TEST.DBF", 1, "VARBIN_NIL", "112233445566778899aa"},
      {"Valentin-Kaiser-go-dbase/table/TEST.DBF", 3, "VAR", "Test"},
      {"Valentin-Kaiser-go-dbase/table/TEST.DBF", 1, "DESC", "PRODUCT DESCRIPTION"},
      {"luads-php-xbase/foxpro/currency.dbf", 1, "amount", 10412.1241},
      {"emelhu-NDbfReaderEx/BDE_TEST_4_64.dbf", 1, "B",
       ">aAaA aAaA aAaA aAaA aAaA aAaA aAaA aAaA>"},
      {"emelhu-NDbfReaderEx/BDE_TEST_7_2048.dbf", 1, "B",
       ">aAaA aAaA aAaA aAaA aAaA aAaA aAaA aAaA>"},
      {"infused-dbf/dbase_8b.dbf", 2, "MEMO", "Second memo"},
      {"albfernandez-javadbf/provincias_es.dbf", 1, "Texto", "Álava"},
      {"infused-dbf/cp1251.dbf", 1, "NAME", "амбулаторно-поликлиническое"},
      {"albfernandez-javadbf/bug-77-no-header-record-terminator/"
       "continents_no_header_record_terminator.dbf",
       1, "name", "North America"},
      {"albfernandez-javadbf/bug-77-no-header-record-terminator/"
       "continents-null-header-record-terminator.dbf",
       7, "name", "Antarctica"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " record " + std::to_string(c.recno) + " " + c.field);
    auto recs = dbf_test::DumpRecords(Fixture(c.file));
    ASSERT_GE(static_cast<int>(recs.size()), c.recno);
    const auto& vals = recs[c.recno - 1]["values"];
    ASSERT_TRUE(vals.contains(c.field));
    EXPECT_TRUE(SameValue(json(vals[c.field]), c.value)) << vals[c.field].dump();
  }
}

TEST(DbfFixtures, ADbaseIIIMemoEndsAtItsFirstEofByte) {
  SKIP_WITHOUT_FIXTURES();
  // The same image in a dBASE IV memo (with a length) and in a dBASE III
  // memo, which holds single 0x1A bytes inside it: the dBASE III memo ends
  // at the first, as Harbour, Clipper and dbfread end it.
  auto images = [](const char* f) {
    auto t = engine::OpenTablePath(nullptr, Fixture(f), false);
    size_t image = 0;
    for (size_t i = 0; i < t->structure().fields.size(); ++i)
      if (t->structure().fields[i].FieldName == "IMAGE") image = i;
    std::vector<std::string> out;
    t->ScanRecords([&](const engine::Record& r) {
      out.push_back(r.values[image].s);
      return true;
    });
    return out;
  };
  auto three = images("luads-php-xbase/dBase/dBaseIII.dbf");
  auto four = images("luads-php-xbase/dBase/dBaseIV.dbf");
  ASSERT_FALSE(three.empty());
  ASSERT_FALSE(four.empty());
  EXPECT_GT(four[0].size(), 27297u);
  const size_t first_mark = four[0].find('\x1A');
  ASSERT_LT(first_mark, 100u);  // dbfread reads 53 bytes (here decoded as text)
  EXPECT_EQ(three[0], four[0].substr(0, first_mark));
}

TEST(DbfFixtures, StructureDetails) {
  SKIP_WITHOUT_FIXTURES();
  auto info = [](const char* f) {
    return json::parse(dbf_test::Tool("info --json " + dbf_test::Quote(Fixture(f))).out);
  };
  // FoxPro long character field: length 44 + 256 * 1.
  auto pr90 = info("luads-php-xbase/foxpro/pr90.dbf");
  bool found = false;
  for (auto& f : pr90["fields"])
    if (f["name"] == "NOTE") {
      EXPECT_EQ(f["length"], 300);
      EXPECT_EQ(f["data_size"], 301);
      found = true;
    }
  EXPECT_TRUE(found);
  // _NullFlags is a hidden system column.
  auto test = info("Valentin-Kaiser-go-dbase/table/TEST.DBF");
  for (auto& f : test["fields"]) EXPECT_NE(f["name"], "_NullFlags");
  EXPECT_EQ(test["format"], "foxpro");
  EXPECT_EQ(test["records"], 2);
  EXPECT_EQ(test["deleted"], 1);
  // dBASE 7: the language driver name decides the code page.
  EXPECT_EQ(info("emelhu-NDbfReaderEx/Seged7_2.dbf")["codepage"], "CP852");
  auto gbk = info("albfernandez-javadbf/gbk.dbf");
  EXPECT_EQ(gbk["codepage"], "GBK");
  // Its header names a structural index that was not published.
  ASSERT_FALSE(gbk["warnings"].empty());
  EXPECT_NE(gbk["warnings"][0].get<std::string>().find("gbk.CDX"), std::string::npos);
  // Field kinds by the program's mapping.
  auto d7 = info("emelhu-NDbfReaderEx/BDE_TEST_7_64.dbf");
  std::map<std::string, std::pair<int, int>> want = {
      {"C10", {1, 11}}, {"D", {9, 4}},   {"L", {5, 2}}, {"I", {3, 4}},
      {"N5", {3, 4}},   {"N10", {6, 8}}, {"B", {15, 0}}};
  for (auto& f : d7["fields"]) {
    auto it = want.find(f["name"]);
    if (it == want.end()) continue;
    EXPECT_EQ(f["type"], it->second.first) << f["name"];
    EXPECT_EQ(f["data_size"], it->second.second) << f["name"];
  }
}

TEST(DbfFixtures, UnreadableMemosAreNullAndNamed) {
  SKIP_WITHOUT_FIXTURES();
  // Pointers far past a one-block .DBT: every record is given, the memo
  // values null, with one warning for the memo file.
  auto o =
      dbf_test::Tool("dump " + dbf_test::Quote(Fixture("albfernandez-javadbf/bug-102/bug102.dbf")));
  EXPECT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 18);
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_NE(o.err.find("bug102.dbt"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("record 1, field "), std::string::npos) << o.err;
  // A table whose memo file is missing opens, says so, gives every record
  // with its memo values null, and verify lists each such value.
  auto t =
      engine::OpenTablePath(nullptr, Fixture("albfernandez-javadbf/bug-49/student.dbf"), false);
  ASSERT_FALSE(t->structure().warnings.empty());
  EXPECT_NE(t->structure().warnings[0].find("missing"), std::string::npos);
  EXPECT_EQ(t->CountRecords(), 3);
  size_t unreadable = 0, records = 0;
  t->ScanRecords([&](const engine::Record& r) {
    ++records;
    EXPECT_FALSE(r.values[0].kind == engine::Value::kNull);
    for (const auto& u : r.unreadable) {
      EXPECT_EQ(r.values[u.field].kind, engine::Value::kNull);
      EXPECT_NE(u.text.find("field "), std::string::npos) << u.text;
    }
    unreadable += r.unreadable.size();
    return true;
  });
  EXPECT_EQ(records, 3u);
  EXPECT_GT(unreadable, 0u);
  auto rep = t->Verify();
  EXPECT_FALSE(rep.ok());
  size_t listed = 0;
  for (const auto& f : rep.findings) listed += f.record > 0 && !f.field.empty();
  EXPECT_EQ(listed, unreadable) << rep.Text();
}

TEST(DbfFixtures, VfpNullFlagsAndEditedTables) {
  SKIP_WITHOUT_FIXTURES();
  // testfile.dbf: D_FLAG is .NULL. exactly where its null bit is set.
  auto recs = dbf_test::DumpRecords(Fixture("albfernandez-javadbf/bug93_null_field/testfile.dbf"));
  int nulls = 0;
  for (auto& r : recs) nulls += r["values"]["D_FLAG"].is_null();
  EXPECT_EQ(nulls, 11);
  // issue115.dbf: a tool that ignores _NullFlags left bits set under real
  // text; the text stays visible.
  recs = dbf_test::DumpRecords(Fixture("luads-php-xbase/foxpro/issue115.dbf"));
  int shown = 0;
  for (auto& r : recs) shown += r["values"]["MASINA"] == "a";
  EXPECT_GT(shown, 0);
}

}  // namespace
