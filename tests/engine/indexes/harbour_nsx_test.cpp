// Harbour's .NSX files (DBFNSX, through hbcheck): tabledb lists the orders
// Harbour lists, passes Harbour's files, and after its pack, reindex and
// zap Harbour finds every key and walks every order exactly as after its
// own step of the same copy; a rebuilt file is, but for the change
// counter, the file Harbour's own reindex writes.  The structural .NSX
// named after the table, and one named freely, with tags of every key
// type, UNIQUE, DESCENDING and FOR.
#include <gtest/gtest.h>

#include <filesystem>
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
using testing_support::Tabledb;

// A table of `n` records (every seventh deleted) in `dir`, with Harbour's
// structural orders in t.nsx and two more in the freely named bycity.nsx.
void Make(const std::string& dir, int64_t n) {
  stdfs::create_directories(dir);
  const std::string table = dir + "/t.dbf";
  {
    engine::DbfWriter w(*engine::DefaultFileSystem(), table,
                        {{"ID", 'N', 8, 0},
                         {"NAME", 'C', 24, 0},
                         {"CITY", 'C', 12, 0},
                         {"AMOUNT", 'N', 10, 2},
                         {"DAY", 'D', 8, 0},
                         {"OK", 'L', 1, 0}});
    const char* cities[] = {"Praha", "Brno", "Lyon", "Porto", "Graz", "", "Bergen", "Oslo"};
    for (int64_t i = 1; i <= n; ++i) {
      engine::Value day;
      if (i % 11 != 0)
        day = engine::DateValue(1990 + static_cast<int>(i % 30), 1 + static_cast<int>(i % 12),
                                1 + static_cast<int>(i % 28));
      w.Append(
          {engine::IntValue(i), engine::TextValue("name " + std::to_string(i * 7919 % (n / 3 + 1))),
           engine::TextValue(cities[i % 8]),
           engine::DoubleValue(static_cast<double>(i * 104729 % 200000) / 100 - 500), day,
           engine::BoolValue(i % 3 == 0)},
          i % 7 == 0);
    }
    w.Close();
  }
  const std::vector<std::vector<std::string>> orders = {
      {"ID", "ID"},
      {"Upper( NAME )", "NAMEU", "--unique"},
      {"AMOUNT", "AMT", "--descending"},
      {"DAY", "DAY", "--for", "! Deleted()"},
      {"OK", "OK"},
      {"CITY + Str( AMOUNT, 10, 2 )", "CITYAMT", "--for", "AMOUNT > 0", "--descending"},
      {"CITY", "CITY", "--to", dir + "/bycity.nsx"},
      {"Descend( NAME )", "DNAME", "--to", dir + "/bycity.nsx", "--unique"},
  };
  for (const auto& o : orders) {
    std::vector<std::string> args = {"index", table};
    args.insert(args.end(), o.begin(), o.end());
    args.insert(args.end(), {"--rdd", "DBFNSX", "--cp", "EN"});
    auto r = Hbcheck(args);
    ASSERT_EQ(r.rc, 0) << o[0] << ": " << r.err;
  }
}

std::vector<std::string> HbArgs(const std::string& cmd, const std::string& dir) {
  return {cmd, dir + "/t.dbf", "--rdd", "DBFNSX", "--cp", "EN", "--index", dir + "/bycity.nsx"};
}

// "ok" when Harbour finds every record's key in every order (and every
// distinct key from the root), else what it said.
std::string SeekOf(const std::string& dir) {
  auto s = Hbcheck(HbArgs("seek2", dir));
  if (s.rc == 0 && s.out.find("ok:") != std::string::npos) return "ok";
  return s.out.substr(0, 2000) + s.err;
}

// `judged`: Harbour also finds every key and walks every order as after
// its own step (slow for large tables, whose files are compared only).
void ExpectStepAsHarbours(const std::string& op, const std::string& ours, const std::string& theirs,
                          bool judged = true) {
  SCOPED_TRACE(op);
  auto r = Tabledb({op, ours + "/t.dbf"});
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_EQ(Hbcheck(HbArgs(op, theirs)).rc, 0);
  if (judged) {
    EXPECT_EQ(SeekOf(ours), "ok");
    EXPECT_TRUE(Hbcheck(HbArgs("walk", ours)).out == Hbcheck(HbArgs("walk", theirs)).out)
        << "the walks differ";
  }
  auto verify = Tabledb({"verify", ours + "/t.dbf"});
  EXPECT_EQ(verify.rc, 0) << verify.out << verify.err;
  // The files Harbour's own rebuild writes, but for the change counter.
  for (const char* f : {"t.nsx", "bycity.nsx"}) {
    std::string a = testing_support::ReadFileBytes(ours + "/" + f);
    std::string b = testing_support::ReadFileBytes(theirs + "/" + f);
    ASSERT_GT(a.size(), 6u);
    ASSERT_GT(b.size(), 6u);
    a.replace(4, 2, "--");
    b.replace(4, 2, "--");
    EXPECT_TRUE(a == b) << f << " differs from Harbour's";
  }
}

TEST(HarbourNsx, OrdersListCheckAndEveryStepKeepsThemAsHarbourDoes) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  const std::string made = dir / "made";
  Make(made, 3000);
  // The orders, as Harbour lists them.
  const auto theirs = HbcheckLines(Hbcheck(HbArgs("info", made)).out);
  auto info = Tabledb({"info", "--json", made + "/t.dbf"});
  ASSERT_EQ(info.rc, 0) << info.err;
  const json ours = json::parse(info.out)["indexes"];
  ASSERT_EQ(theirs.size(), 9u);
  ASSERT_EQ(ours.size(), 8u) << info.out;
  for (size_t i = 1; i < theirs.size(); ++i) {
    const json& h = theirs[i];
    json o;
    for (const auto& x : ours)
      if (x["name"] == h["name"]) o = x;
    ASSERT_TRUE(o.is_object()) << h.dump();
    EXPECT_EQ(o["expression"], h["key"]);
    EXPECT_EQ(o.value("for", ""), h["for"]);
    EXPECT_EQ(o["file"], h["bag"].get<std::string>() + ".nsx");
    const auto has = [&](const char* option) {
      for (const auto& x : o["options"])
        if (x == option) return true;
      return false;
    };
    EXPECT_EQ(has("Unique"), h["unique"].get<bool>()) << o["name"];
    EXPECT_EQ(has("Descending"), h["descending"].get<bool>()) << o["name"];
  }
  auto verify = Tabledb({"verify", made + "/t.dbf"});
  EXPECT_EQ(verify.rc, 0) << verify.out << verify.err;
  for (const char* op : {"reindex", "pack", "zap"}) {
    const std::string a = dir / (std::string(op) + ".ours"),
                      b = dir / (std::string(op) + ".theirs");
    stdfs::copy(made, a);
    stdfs::copy(made, b);
    ExpectStepAsHarbours(op, a, b);
  }
  // A record changed behind the back of the index is damage.
  std::string bytes = testing_support::ReadFileBytes(made + "/t.dbf");
  const size_t header = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
  bytes[header + 1 + 7] = '9';  // record 1's ID
  testing_support::WriteFileBytes(made + "/t.dbf", bytes);
  verify = Tabledb({"verify", made + "/t.dbf"});
  EXPECT_EQ(verify.rc, 1);
  EXPECT_NE(verify.out.find("t.nsx, tag ID: record 1 "), std::string::npos) << verify.out;
}

// Enough records for three-byte record numbers and interior pages above
// interior pages.
TEST(HarbourNsx, ALargeTableRebuildsAsHarbourRebuildsIt) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  Make(dir / "made", 70000);
  for (const char* op : {"reindex", "pack"}) {
    const std::string a = dir / (std::string(op) + ".ours"),
                      b = dir / (std::string(op) + ".theirs");
    stdfs::copy(dir / "made", a);
    stdfs::copy(dir / "made", b);
    ExpectStepAsHarbours(op, a, b, false);
  }
}

// A table whose header flags a structural index that is not there: the
// message names every file that could be it.
TEST(HarbourNsx, AMissingStructuralIndexIsNamedWithItsNsx) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  Make(dir / "t", 50);
  stdfs::remove(dir / "t/t.nsx");
  auto info = Tabledb({"info", dir / "t/t.dbf"});
  EXPECT_NE(info.out.find("(t.MDX, t.CDX or t.NSX)"), std::string::npos) << info.out;
}

}  // namespace
