// CDX files written by Harbour's own drivers (`hbcheck index`, and the
// samples of `hbcheck make`), judged by Harbour: tabledb reads their tags as Harbour lists them and
// verifies them clean, still finds a record changed behind them, and after tabledb's reindex, pack
// and zap Harbour finds every key and walks every order exactly as after its own reindex, pack and
// zap of the same copy. Descending tags stay in ascending key order with the header flag; a file in
// the descending order older builds of this program wrote is read and checked right, and reindex
// writes it in the new order.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/dbf_writer.h"
#include "engine/xindex/xtable_support.h"
#include "support/hbcheck.h"
#include "support/needs.h"
#include "support/temp_dir.h"

namespace {

using engine::DbfFieldSpec;
using engine::Value;
using nlohmann::json;
using testing_support::Hbcheck;
using testing_support::HbcheckLines;
using testing_support::ProgramOutput;
namespace stdfs = std::filesystem;

struct HbTag {
  HbTag(std::string k, std::string t, bool desc = false, bool uniq = false, std::string cond = "")
      : key(std::move(k)),
        tag(std::move(t)),
        descending(desc),
        unique(uniq),
        for_condition(std::move(cond)) {}
  std::string key, tag;
  bool descending, unique;
  std::string for_condition;
};

struct HbCase {
  const char* what;
  int version;  // 0x03: dBASE layout with the structural flag, as Harbour writes it; 0x30: VFP
  std::vector<DbfFieldSpec> fields;
  int64_t records;
  std::function<std::vector<Value>(int64_t)> row;
  int deleted_every;  // 0: none
  std::vector<HbTag> tags;
  // A record changed behind the index: its number, the field's offset in
  // the record (after the delete flag) and the new bytes.
  int64_t changed_record;
  int changed_offset;
  std::string changed_bytes;
  int levels;  // the height the first tag's tree reaches at least
};

const char* const kCities[] = {"Praha", "Brno", "Lyon", "Porto", "Graz", "Turku", "Bergen"};

std::vector<HbCase> Cases() {
  return {
      // Harbour shares bytes of a number's trailing fill with the next key:
      // 8193 follows 8192 with three shared bytes, the third a fill byte.
      {"numbers 8190 to 8196",
       0x30,
       {{"N", 'N', 8, 0}},
       7,
       [](int64_t i) { return std::vector<Value>{engine::IntValue(8189 + i)}; },
       0,
       {{"N", "N"}, {"N", "ND", true}},
       4,
       0,
       "    8197",
       1},
      // Keys of every type and of 1 to 30 bytes, unique, FOR and
      // descending tags, tags of many keys per leaf (ACTIVE) and of three
      // levels (NAME: 30 bytes that share little, about 15 keys a leaf).
      {"key types, options and several levels",
       0x03,
       {{"ID", 'N', 8, 0},
        {"NAME", 'C', 30, 0},
        {"CITY", 'C', 12, 0},
        {"JOINED", 'D', 8, 0},
        {"BAL", 'N', 12, 2},
        {"ACTIVE", 'L', 1, 0},
        {"CODE", 'C', 2, 0}},
       400,
       [](int64_t i) {
         const std::string code = {static_cast<char>('A' + i % 26), static_cast<char>('a' + i % 3)};
         std::string name;
         for (uint32_t x = static_cast<uint32_t>(i) * 2654435761u; name.size() < 30;
              x = x * 1103515245u + 12345u)
           name += static_cast<char>((x >> 16) % 26 + (name.size() % 2 ? 'a' : 'A'));
         return std::vector<Value>{
             engine::IntValue(i),
             engine::TextValue(name),
             engine::TextValue(kCities[i % 7]),
             engine::DateValue(1990 + static_cast<int>(i % 30), 1 + static_cast<int>(i % 12),
                               1 + static_cast<int>(i % 28)),
             engine::DoubleValue(static_cast<double>(i * 104729 % 200000) / 100 - 500),
             engine::BoolValue(i % 3 == 0),
             engine::TextValue(code)};
       },
       7,
       {{"Upper(NAME)", "NAME"},
        {"ID", "IDD", true},
        {"BAL", "BAL", true},
        {"CITY", "CITYU", true, true},
        {"CITY + DToS(JOINED)", "CITYJOIN", true, false, "! Deleted()"},
        {"JOINED", "JOINED"},
        {"ACTIVE", "ACTIVE"},
        {"CODE", "CODE", false, true},
        {"NAME", "NAMED", true, false, "BAL > 0"}},
       10,
       8,
       "Name X",
       3},
  };
}

ProgramOutput Tabledb(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testing_support::BinPath("tabledb")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::RunCommand(argv);
}

// The table as a Harbour or FoxPro application leaves it: written, then
// indexed by Harbour (which adds the structural CDX beside it and sets the
// table's flag for it).
std::string MakeTable(const std::string& dir, const HbCase& c) {
  stdfs::create_directory(dir);
  const std::string path = dir + "/t.dbf";
  engine::DbfCreateOptions opt;
  opt.version = c.version;
  engine::DbfWriter w(*engine::DefaultFileSystem(), path, c.fields, opt);
  for (int64_t i = 1; i <= c.records; ++i)
    w.Append(c.row(i), c.deleted_every > 0 && i % c.deleted_every == 0);
  w.Close();
  for (const HbTag& t : c.tags) {
    std::vector<std::string> args = {"index", path, t.key, t.tag};
    if (t.descending) args.push_back("--descending");
    if (t.unique) args.push_back("--unique");
    if (!t.for_condition.empty()) args.insert(args.end(), {"--for", t.for_condition});
    ProgramOutput o = Hbcheck(args);
    EXPECT_EQ(o.rc, 0) << t.tag << ": " << o.out << o.err;
  }
  return path;
}

// Copies the folder; returns the path of its table `name`.
std::string CopyDir(const std::string& from, const std::string& to,
                    const std::string& name = "t.dbf") {
  stdfs::create_directory(to);
  for (auto& e : stdfs::directory_iterator(from))
    stdfs::copy_file(e.path(), to + "/" + e.path().filename().string());
  return to + "/" + name;
}

// The last line of `hbcheck seek`: "ok: ..." or "N problems: ...".
std::string SeekVerdict(const std::string& table) {
  ProgramOutput o = Hbcheck({"seek", table});
  std::string out = o.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const size_t nl = out.rfind('\n');
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

std::string Walk(const std::string& table) {
  ProgramOutput o = Hbcheck({"walk", table});
  EXPECT_EQ(o.rc, 0) << o.err;
  return o.out;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

void ExpectVerifiesClean(const std::string& table) {
  ProgramOutput v = Tabledb({"verify", table});
  EXPECT_EQ(v.rc, 0) << v.out << v.err;
  EXPECT_EQ(v.out, "ok\n") << v.err;
}

TEST(HarbourCdx, ReadAndVerifiedCleanAndDamageFound) {
  if (testing_support::HbcheckPath().empty()) TABULON_SKIP_WITHOUT(testing_support::kNoHbcheck);
  for (const HbCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const std::string table = MakeTable(dir / "orig", c);
    ExpectVerifiesClean(table);
    const auto px = xindex_test::ReadIndexFile(dir / "orig/t.cdx", engine::xindex::IndexFile::kCdx);
    ASSERT_FALSE(px.tags.empty());
    EXPECT_GE(xindex_test::TreeHeight(xindex_test::ReadAll(dir / "orig/t.cdx"),
                                      engine::xindex::IndexFile::kCdx, px.tags[0]),
              c.levels);

    // The orders tabledb lists are Harbour's, with their options.
    ProgramOutput theirs = Hbcheck({"info", table});
    ProgramOutput ours = Tabledb({"info", "--json", table});
    ASSERT_EQ(theirs.rc, 0) << theirs.err;
    ASSERT_EQ(ours.rc, 0) << ours.err;
    std::vector<json> orders = HbcheckLines(theirs.out);
    orders.erase(orders.begin());  // the table's line
    const json indexes = json::parse(ours.out)["indexes"];
    ASSERT_EQ(indexes.size(), orders.size());
    for (size_t i = 0; i < orders.size(); ++i) {
      const json& o = orders[i];
      const json& ix = indexes[i];
      EXPECT_EQ(ix["name"], o["name"]);
      EXPECT_EQ(ix["expression"], o["key"]);
      EXPECT_EQ(ix.value("for", ""), o["for"].get<std::string>());
      auto has = [&](const char* option) {
        for (const auto& x : ix["options"])
          if (x == option) return true;
        return false;
      };
      EXPECT_EQ(has("Descending"), o["descending"].get<bool>()) << o["name"];
      EXPECT_EQ(has("Unique"), o["unique"].get<bool>()) << o["name"];
    }

    // A record changed behind the index is found, by number.
    const std::string changed = CopyDir(dir / "orig", dir / "changed");
    std::string bytes = xindex_test::ReadAll(changed);
    const auto* h = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t header = h[8] | h[9] << 8, record = h[10] | h[11] << 8;
    bytes.replace(header + (c.changed_record - 1) * record + 1 + c.changed_offset,
                  c.changed_bytes.size(), c.changed_bytes);
    xindex_test::WriteAll(changed, bytes);
    ProgramOutput v = Tabledb({"verify", changed});
    EXPECT_NE(v.rc, 0);
    EXPECT_NE(v.out.find("record " + std::to_string(c.changed_record) + " is indexed under"),
              std::string::npos)
        << v.out << v.err;
  }
}

// tabledb's reindex, pack and zap of copies of the folder `orig`, each
// judged against Harbour's own of another copy.
void ExpectMaintenanceAsHarbours(const std::string& orig, const std::string& name) {
  for (const char* op : {"reindex", "pack", "zap"}) {
    SCOPED_TRACE(op);
    const std::string ours = CopyDir(orig, orig + "-ours-" + op, name);
    const std::string theirs = CopyDir(orig, orig + "-theirs-" + op, name);
    ProgramOutput o = Tabledb({op, ours});
    ASSERT_EQ(o.rc, 0) << o.err;
    ASSERT_EQ(Hbcheck({op, theirs}).rc, 0);
    EXPECT_TRUE(StartsWith(SeekVerdict(ours), "ok")) << SeekVerdict(ours);
    EXPECT_EQ(Walk(ours), Walk(theirs));
    ExpectVerifiesClean(ours);
  }
}

TEST(HarbourCdx, MaintenanceLeavesWhatHarboursOwnLeaves) {
  if (testing_support::HbcheckPath().empty()) TABULON_SKIP_WITHOUT(testing_support::kNoHbcheck);
  for (const HbCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    MakeTable(dir / "orig", c);
    ExpectMaintenanceAsHarbours(dir / "orig", "t.dbf");
  }
}

// The CDX tables `hbcheck make` writes (cdxplain: 0x03 with six tags, among
// them a descending, a unique and a FOR tag; cdxmemo: FoxPro 2 with a memo),
// each in a folder of its own (the .ntx files of the third sample fit them
// all).
TEST(HarbourCdx, SampleTablesOfHarbour) {
  if (testing_support::HbcheckPath().empty()) TABULON_SKIP_WITHOUT(testing_support::kNoHbcheck);
  testing_support::TempDir dir;
  ASSERT_EQ(Hbcheck({"make", dir / "made"}).rc, 0);
  for (const std::string stem : {"cdxplain", "cdxmemo"}) {
    SCOPED_TRACE(stem);
    const std::string orig = dir / stem;
    stdfs::create_directory(orig);
    for (auto& e : stdfs::directory_iterator(dir / "made"))
      if (e.path().stem() == stem) stdfs::copy_file(e.path(), orig / e.path().filename());
    ExpectVerifiesClean(orig + "/" + stem + ".dbf");
    ExpectMaintenanceAsHarbours(orig, stem + ".dbf");
  }
}

// Older builds of this program wrote a descending tag's keys in descending
// order, which Harbour walks backwards and so cannot search.
TEST(HarbourCdx, OlderDescendingLayoutIsReadAndRewritten) {
  if (testing_support::HbcheckPath().empty()) TABULON_SKIP_WITHOUT(testing_support::kNoHbcheck);
  for (const HbCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    const std::string orig = MakeTable(dir / "orig", c);
    const std::string older = CopyDir(dir / "orig", dir / "older");
    xindex_test::WriteOlderDescendingLayout(dir / "older/t.cdx",
                                            xindex_test::LoadDbf(dir / "older", "t.dbf").table);
    EXPECT_FALSE(StartsWith(SeekVerdict(older), "ok"))
        << "the descending tags were not rewritten in the older order";
    ExpectVerifiesClean(older);
    ProgramOutput o = Tabledb({"reindex", older});
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_TRUE(StartsWith(SeekVerdict(older), "ok")) << SeekVerdict(older);
    const std::string theirs = CopyDir(dir / "orig", dir / "theirs");
    ASSERT_EQ(Hbcheck({"reindex", theirs}).rc, 0);
    EXPECT_EQ(Walk(older), Walk(theirs));
    ExpectVerifiesClean(older);
  }
}

}  // namespace
