// Tables written by Harbour's own drivers (`hbcheck make`) read the same
// through tabledb as through Harbour: record count, deleted marks and every
// value; so do they after Harbour's own pack, which ends each dBASE III
// memo with a single 0x1A, and after tabledb's pack of that.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/dbf_writer.h"
#include "support/dir_snapshot.h"
#include "support/hbcheck.h"
#include "support/needs.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::Hbcheck;
using testing_support::HbcheckLines;
using testing_support::Tabledb;

std::string RightTrimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Harbour gives character values padded and empty dates as ""; tabledb
// gives them trimmed and null.  Compare what both mean.
json Normal(const json& v) {
  if (v.is_null()) return json("");
  if (v.is_string()) return json(RightTrimmed(v.get<std::string>()));
  return v;
}

// Harbour's dump and tabledb's of `table` give the same records; their
// number.
size_t ExpectSameRecords(const std::string& table, const std::vector<std::string>& hb_extra = {}) {
  std::vector<std::string> hb = {"dump", table};
  hb.insert(hb.end(), hb_extra.begin(), hb_extra.end());
  auto theirs = Hbcheck(hb);
  EXPECT_EQ(theirs.rc, 0) << theirs.err;
  auto ours = Tabledb({"dump", table});
  EXPECT_EQ(ours.rc, 0) << ours.err;
  auto a = HbcheckLines(theirs.out), b = HbcheckLines(ours.out);
  EXPECT_EQ(a.size(), b.size());
  for (size_t r = 0; r < a.size() && r < b.size(); ++r) {
    EXPECT_EQ(a[r]["recno"], b[r]["recno"]);
    EXPECT_EQ(a[r]["deleted"], b[r]["deleted"]) << "record " << r + 1;
    for (auto& [field, value] : a[r]["values"].items())
      EXPECT_EQ(Normal(value), Normal(b[r]["values"][field]))
          << "record " << r + 1 << " field " << field;
  }
  return a.size();
}

TEST(HarbourSamples, TabledbReadsWhatHarbourWrote) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  ASSERT_EQ(Hbcheck({"make", dir.path()}).rc, 0);
  for (const char* name : {"cdxplain.dbf", "cdxmemo.dbf", "ntxcust.dbf"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(ExpectSameRecords(dir / name), 100u);
  }
}

// Harbour's pack rewrites the memo file with one 0x1A after each memo
// (dBASE itself writes two): verify is clean, dump gives Harbour's memo
// texts, and tabledb's pack keeps them.  A table of three records, one of
// them deleted, and Harbour's own sample with its three .ntx files.
TEST(HarbourSamples, AfterHarbourPacksMemosReadVerifyAndPackAsHarbourReadsThem) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  ASSERT_EQ(Hbcheck({"make", dir / "made"}).rc, 0);
  std::filesystem::create_directories(dir / "three");
  {
    engine::DbfWriter w(*engine::DefaultFileSystem(), dir / "three/three.dbf",
                        {{"ID", 'N', 4, 0}, {"NOTE", 'M', 10, 0}});
    w.Append({engine::IntValue(1), engine::TextValue("first note")});
    w.Append({engine::IntValue(2), engine::TextValue(std::string(700, 'x'))}, true);
    w.Append({engine::IntValue(3), engine::TextValue("third " + std::string(1200, 'y'))});
    w.Close();
  }
  struct Case {
    std::string table;
    std::vector<std::string> hb;  // what Harbour opens it with
    size_t records;
  };
  std::vector<Case> cases = {{dir / "three/three.dbf", {"--rdd", "DBFNTX"}, 2}};
  std::vector<std::string> ntx;
  for (const char* n : {"custid.ntx", "custname.ntx", "custjoin.ntx"}) {
    ntx.push_back("--index");
    ntx.push_back(dir / (std::string("made/") + n));
  }
  cases.push_back({dir / "made/ntxcust.dbf", ntx, 356});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    std::vector<std::string> pack = {"pack", c.table};
    pack.insert(pack.end(), c.hb.begin(), c.hb.end());
    ASSERT_EQ(Hbcheck(pack).rc, 0);
    std::vector<std::string> verify = {"verify", c.table};
    for (size_t i = 0; i < c.hb.size(); ++i)
      if (c.hb[i] == "--index") verify.insert(verify.end(), {"--index", c.hb[i + 1]});
    auto v = Tabledb(verify);
    EXPECT_EQ(v.rc, 0) << v.out << v.err;
    EXPECT_EQ(ExpectSameRecords(c.table, c.hb), c.records);
    const std::string before = Hbcheck({"dump", c.table}).out;
    std::vector<std::string> ours = verify;
    ours[0] = "pack";
    auto p = Tabledb(ours);
    ASSERT_EQ(p.rc, 0) << p.err;
    EXPECT_EQ(Hbcheck({"dump", c.table}).out, before);
    EXPECT_EQ(ExpectSameRecords(c.table, c.hb), c.records);
  }
}

}  // namespace
