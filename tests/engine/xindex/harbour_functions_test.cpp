// The key and FOR functions, STR() and every number-to-text step, judged
// by Harbour itself: for a table of cases, hbcheck builds an index on each
// expression (Harbour's INDEX ON evaluates it for every record) and gives
// its keys; the engine's value of the same expression on the same record
// must be the same text.  The records hold the values that tell rounding,
// widths, negative numbers and empty values apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/dbf_writer.h"
#include "engine/error.h"
#include "support/hbcheck.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "xindex/expr.h"
#include "xtable_support.h"

namespace {

using engine::xindex::Dialect;
using engine::xindex::ExprContext;
using engine::xindex::Expression;
using testing_support::Hbcheck;

// Every expression gives text; PadR() makes the keys one length.
const char* const kCases[] = {
    // STR(): widths, decimals, rounding, overflow, negative values.
    "Str( BAL )",
    "Str( BAL, 10 )",
    "Str( BAL, 10, 1 )",
    "Str( BAL, 6, 2 )",
    "Str( BAL, 4 )",
    "Str( BAL, 2 )",
    "Str( BAL, 0 )",
    "Str( BAL, -3 )",
    "Str( X )",
    "Str( X, 8, 2 )",
    "Str( X, 5, 4 )",
    "Str( X, 6, 4 )",
    "Str( X, 12, 3 )",
    "Str( X, 3 )",
    "Str( X, 1 )",
    "Str( X, 10, 0 )",
    "Str( X, 1, 2 )",
    "Str( NUM )",
    "Str( NUM, 5 )",
    "Str( NUM, 3, 1 )",
    "Str( NUM, 12, 2 )",
    "Str( TENTH )",
    "Str( BIG )",
    "Str( Round( BIG, 0 ) )",
    "Str( Round( TENTH, 0 ) )",
    "Str( BIG * 10 )",
    "Str( ID )",
    "Str( ID, 5, -1 )",
    "Str( 0.225, 5, 4 )",
    "Str( X * 100, 10, 2 )",
    // The width and decimals arithmetic gives.
    "Str( -BAL )",
    "Str( -NUM )",
    "Str( BAL * 2 )",
    "Str( BAL * X )",
    "Str( BAL + X )",
    "Str( BAL - ID )",
    "Str( BAL / 3 )",
    "Str( NUM % 7 )",
    "Str( ID * 1.5 )",
    "Str( ID + 0.25 )",
    "Str( NUM + ID )",
    "Str( NUM * NUM )",
    "Str( 2 ^ ID )",
    "Str( DAY - DAY )",
    "Str( 5 )",
    "Str( 1.50 )",
    // STRZERO().
    "StrZero( NUM, 12 )",
    "StrZero( BAL, 12, 2 )",
    "StrZero( X, 8, 3 )",
    "StrZero( NUM, 4 )",
    "StrZero( ID )",
    // Text.
    "Upper( NAME )",
    "Lower( NAME )",
    "LTrim( NAME )",
    "AllTrim( NAME ) + '|'",
    "Trim( CITY ) + '|'",
    "SubStr( NAME, -3 )",
    "SubStr( NAME, 0, 3 )",
    "SubStr( NAME, 3 )",
    "SubStr( NAME, 30 )",
    "Left( NAME, 0 )",
    "Left( NAME, 3 )",
    "Right( Trim( NAME ), 3 )",
    "Space( ID ) + '|'",
    "Space( 0 ) + '|'",
    "Replicate( 'ab', ID % 4 ) + '|'",
    "Replicate( Trim( CITY ), 2 )",
    "StrTran( NAME, 'a', 'b' )",
    "StrTran( NAME, 'a' )",
    "StrTran( NAME, 'a', 'XY', 2 )",
    "StrTran( NAME, 'a', 'XY', 1, 1 )",
    "StrTran( NAME, 'aa', 'b' )",
    "StrTran( NAME, ' ', '' ) + '|'",
    "StrTran( NAME, 'a', 'b', 0 ) + '|'",
    "Stuff( NAME, 2, 3, 'XYZ' )",
    "Stuff( NAME, 0, 0, '>' )",
    "Stuff( NAME, 30, 2, '<' )",
    "Stuff( NAME, 3, -1, '' ) + '|'",
    "Soundex( NAME )",
    "Soundex( CITY )",
    "PadC( NAME, 30 )",
    "PadC( Trim( NAME ), 9, '*' )",
    "PadC( NAME, 5 )",
    "PadL( NAME, 5 )",
    "PadL( BAL, 15 )",
    "PadR( X, 15 ) + '|'",
    "PadL( OK, 3 )",
    "PadR( NUM, 12, '-' )",
    "Chr( ID + 64 )",
    // Numbers from text and dates.
    "Str( Asc( NAME ) )",
    "Str( Asc( Chr( 200 + ID ) ) )",
    "Str( Len( NAME ) )",
    "Str( Len( Trim( NAME ) ) )",
    "Str( At( 'a', NAME ) )",
    "Str( RAt( 'a', NAME ) )",
    "Str( At( '', NAME ) )",
    "Str( At( 'ab', NAME ) )",
    "Str( Val( CITY ) )",
    "Str( Val( '12.5x' ) )",
    "Str( Val( '  42' ) )",
    "Str( Val( '-3' ) )",
    "Str( Val( Str( BAL ) ) )",
    "Str( Val( '1.2.3' ) )",
    "Str( Val( '.5' ) )",
    "Str( Val( '12345678901' ) )",
    "Str( RecNo() )",
    "Str( Abs( BAL ) )",
    "Str( Abs( NUM ) )",
    "Str( Abs( X ), 12, 4 )",
    "Str( Int( BAL ) )",
    "Str( Int( X ) )",
    "Str( Int( NUM / 7 ) )",
    "Str( Round( X, 2 ) )",
    "Str( Round( X, 2 ), 12, 4 )",
    "Str( Round( BAL, 0 ) )",
    "Str( Round( BAL, -2 ) )",
    "Str( Round( NUM, 0 ) )",
    "Str( Round( X, 3 ), 12, 4 )",
    "Str( Max( BAL, X ) )",
    "Str( Min( BAL, X ) )",
    "Str( Max( NUM, ID ) )",
    "DToS( Max( DAY, DAY + 10 ) )",
    "IIf( Max( OK, .F. ), 'T', 'F' )",
    "IIf( Min( OK, .T. ), 'T', 'F' )",
    // DESCEND() of every type.
    "Str( Asc( Descend( NAME ) ) )",
    "Str( Asc( SubStr( Descend( NAME ), 2 ) ) )",
    "Str( Descend( BAL ) )",
    "Str( Descend( NUM ) )",
    "Str( Descend( DAY ) )",
    "IIf( Descend( OK ), 'T', 'F' )",
    // Dates.
    "Str( Year( DAY ) )",
    "Str( Month( DAY ) )",
    "Str( Day( DAY ) )",
    "Str( DoW( DAY ) )",
    "CMonth( DAY ) + '|'",
    "CDoW( DAY ) + '|'",
    "Str( Year( DAY ) * 100 + Month( DAY ) )",
    "DToS( DAY + ID )",
    // EMPTY() of every type.
    "IIf( Empty( NAME ), 'E', 'N' )",
    "IIf( Empty( BAL ), 'E', 'N' )",
    "IIf( Empty( DAY ), 'E', 'N' )",
    "IIf( Empty( OK ), 'E', 'N' )",
    "IIf( Empty( NUM ), 'E', 'N' )",
    "IIf( Empty( Trim( CITY ) ), 'E', 'N' )",
    // TRANSFORM() with the pictures keys use.
    "Transform( NAME, '@!' )",
    "Transform( NAME, '@R 999-999' )",
    "Transform( NAME, 'XXX-XXX' )",
    "Transform( NAME, '!!!' )",
    "Transform( NAME, '@! XXXX' )",
    "Transform( NAME, 'A9-A9' )",
    "Transform( NAME, '@S3' )",
    "Transform( NAME, '' )",
    "Transform( NAME, '@Z XX' ) + '|'",
    "Transform( NUM, '999999999' )",
    "Transform( NUM, '@Z 99999' )",
    "Transform( NUM, '@L 9999999999' )",
    "Transform( NUM, '' )",
    "Transform( BAL, '@Z 9999999.99' )",
    "Transform( BAL, '999,999.99' )",
    "Transform( BAL, '$$$$$.99' )",
    "Transform( BAL, '*****.99' )",
    "Transform( BAL, '@B 99999.99' )",
    "Transform( X, '9999.999' )",
    "Transform( X, '.99' )",
    "Transform( X, '@R 99-99' )",
    "Transform( OK, 'Y' )",
    "Transform( OK, '@R Y!' )",
    "Transform( OK, '' )",
};

// The table the cases run on: the same record layout for both programs.
void WriteTable(const std::string& path) {
  engine::DbfWriter w(*engine::DefaultFileSystem(), path,
                      {{"ID", 'N', 8, 0},
                       {"NUM", 'N', 10, 0},
                       {"X", 'N', 14, 4},
                       {"BAL", 'N', 12, 2},
                       {"NAME", 'C', 20, 0},
                       {"CITY", 'C', 12, 0},
                       {"DAY", 'D', 8, 0},
                       {"OK", 'L', 1, 0},
                       {"TENTH", 'N', 10, 1},
                       {"BIG", 'N', 11, 0}});
  const int64_t nums[] = {0, -5, 123456789, -999999999, 42, 7, -1, 100, 999999999, 5, -42, 1000000};
  const double xs[] = {0.225,        2.675,   8.995,  1.005,  -0.5,    0.125,
                       1234567.8901, -0.0049, 0.0005, 99.995, -99.995, 0};
  const double bals[] = {-12.50, 0,    1234567.89, -0.01,   99.99, 5.5,
                         -5.5,   0.05, 100,        -100.01, 9.95,  999999999.99};
  const char* names[] = {"Smith",   "  lead blanks", "",         "Mixed Case 12",
                         "aaaaab",  "x-y_z",         "Ashcraft", "Tymczak",
                         "Pfister", "O'Hara",        "robert",   "12345"};
  const char* cities[] = {"Praha", "Brno", "",     "Lyon", "Porto  x", "Graz",
                          "Turku", "  12", "Oslo", "Wien", "3.75",     "Nice"};
  const double tenths[] = {-0.5,  0,   1234567.8, -9999.9, 12.3, 5,
                           -12.3, 0.1, 9999999.9, 42.5,    -1,   7.7};
  // Beyond -999,999,999 and 9,999,999,999 Harbour's integers are 20 wide.
  const int64_t bigs[] = {0,           -8263149999, 12345678901, -999999999,  42,          7,
                          -1000000000, 9999999999,  -5,          10000000000, 99999999999, 1};
  const int days[][3] = {{2024, 2, 29},  {1900, 1, 1}, {0, 0, 0},     {2000, 12, 31},
                         {1999, 12, 31}, {2024, 1, 1}, {1750, 6, 15}, {2099, 12, 31},
                         {2024, 7, 7},   {1970, 1, 1}, {2038, 1, 19}, {2000, 1, 1}};
  for (int i = 0; i < 12; ++i) {
    engine::Value day;  // null: the empty date
    if (days[i][0] != 0) day = engine::DateValue(days[i][0], days[i][1], days[i][2]);
    w.Append({engine::IntValue(i + 1), engine::IntValue(nums[i]), engine::DoubleValue(xs[i]),
              engine::DoubleValue(bals[i]), engine::TextValue(names[i]),
              engine::TextValue(cities[i]), day, engine::BoolValue(i % 3 == 0),
              engine::DoubleValue(tenths[i]), engine::IntValue(bigs[i])},
             i == 4);
  }
  w.Close();
}

TEST(HarbourKeyFunctions, EveryCaseGivesHarbourText) {
  REQUIRE_HBCHECK();
  testing_support::TempDir dir;
  const std::string table = dir / "cases.dbf";
  WriteTable(table);
  // Harbour's keys: one .ntx per case, walked together.
  std::vector<std::string> walk = {"walk", table, "--rdd", "DBFNTX"};
  const size_t n = sizeof kCases / sizeof kCases[0];
  for (size_t i = 0; i < n; ++i) {
    const std::string file = dir / ("c" + std::to_string(i) + ".ntx");
    auto r = Hbcheck({"index", table, std::string("PadR( ") + kCases[i] + ", 40 )", "--rdd",
                      "DBFNTX", "--to", file});
    ASSERT_EQ(r.rc, 0) << kCases[i] << ": " << r.err;
    walk.insert(walk.end(), {"--index", file});
  }
  auto w = Hbcheck(walk);
  ASSERT_EQ(w.rc, 0) << w.err;
  std::map<std::pair<std::string, int64_t>, std::string> theirs;  // (order, record) -> key
  for (const auto& line : testing_support::HbcheckLines(w.out))
    theirs[{line["order"].get<std::string>(), line["recno"].get<int64_t>()}] =
        line["key"].get<std::string>();
  // The engine's, record by record.
  const xindex_test::LoadedTable t = xindex_test::LoadDbf(dir.path(), "cases.dbf");
  ExprContext ctx;
  ctx.fields = &t.table.fields;
  ctx.dialect = Dialect::kClipper;
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kCases[i]);
    Expression e;
    try {
      e = Expression::Compile(std::string("PadR( ") + kCases[i] + ", 40 )", ctx);
    } catch (const engine::Error& err) {
      ADD_FAILURE() << err.what();
      continue;
    }
    const std::string order = "C" + std::to_string(i);
    for (int64_t r = 1; r <= t.records; ++r) {
      const auto it = theirs.find({order, r});
      ASSERT_NE(it, theirs.end()) << "record " << r;
      EXPECT_EQ(e.Eval(t.Record(r), r).s, it->second) << "record " << r;
    }
  }
}

// Harbour's own files over such keys and FOR conditions, as .ntx files and
// as tags of a structural .cdx: tabledb's check passes them, and its
// rebuild gives keys Harbour finds, in the order Harbour's own rebuild
// gives.
TEST(HarbourKeyFunctions, FilesOverTheseKeysCheckAndRebuildAsHarbours) {
  REQUIRE_HBCHECK();
  struct Order {
    const char* key;
    const char* tag;
    const char* cond;
  };
  const Order orders[] = {
      {"Str( X, 5, 4 )", "X54", nullptr},
      {"Str( BAL ) + Str( NUM, 3 )", "BALNUM", nullptr},
      {"Transform( NAME, '@!' ) + StrZero( ID, 3 )", "NAMEID", "! Empty( NAME )"},
      {"Soundex( NAME ) + DToS( DAY + 1 )", "SNDX", nullptr},
      {"Str( Round( X, 2 ), 12, 2 )", "RND", "At( 'a', NAME ) > 0"},
      {"PadC( Trim( CITY ), 14, '.' )", "CITYC", nullptr},
      {"Descend( DAY )", "NEWEST", nullptr},
      // As long in FoxPro's rule as in Harbour's, so only the tag header
      // of a .cdx tells whose rule made the keys.
      {"Str( TENTH )", "TENTH", nullptr},
      {"Str( Round( BIG, 0 ) )", "BIGR", nullptr},
  };
  for (const char* rdd : {"DBFNTX", "DBFCDX"}) {
    SCOPED_TRACE(rdd);
    const bool ntx = std::string(rdd) == "DBFNTX";
    testing_support::TempDir dir;
    // The index files of a copy: as tabledb and hbcheck are told them.
    auto files = [&](const std::string& copy) {
      std::vector<std::string> out;
      if (!ntx) return out;
      for (const auto& o : orders)
        out.insert(out.end(), {"--index", dir / (copy + "/" + o.tag + ".ntx")});
      return out;
    };
    for (const std::string copy : {"ours", "theirs"}) {
      std::filesystem::create_directories(dir / copy);
      const std::string table = dir / (copy + "/cases.dbf");
      WriteTable(table);
      for (const auto& o : orders) {
        std::vector<std::string> args = {"index", table, o.key, o.tag};
        if (ntx)
          args.insert(args.end(), {"--rdd", rdd, "--to", dir / (copy + "/" + o.tag + ".ntx")});
        if (o.cond) args.insert(args.end(), {"--for", o.cond});
        auto r = Hbcheck(args);
        ASSERT_EQ(r.rc, 0) << o.key << ": " << r.err;
      }
    }
    auto run = [&](bool tabledb, const std::string& op, const std::string& copy) {
      std::vector<std::string> argv = {op, dir / (copy + "/cases.dbf")};
      if (!tabledb) argv.insert(argv.end(), {"--rdd", rdd});
      const auto more = files(copy);
      argv.insert(argv.end(), more.begin(), more.end());
      if (!tabledb) return Hbcheck(argv);
      argv.insert(argv.begin(), testing_support::BinPath("tabledb"));
      return testing_support::RunCommand(argv);
    };
    auto verify = run(true, "verify", "ours");
    EXPECT_EQ(verify.rc, 0) << verify.out << verify.err;
    for (const char* op : {"reindex", "pack"}) {
      SCOPED_TRACE(op);
      auto r = run(true, op, "ours");
      ASSERT_EQ(r.rc, 0) << r.err;
      ASSERT_EQ(run(false, op, "theirs").rc, 0);
      // Harbour finds every key it finds after its own step (a key longer
      // than the tag's, as Str() of a number 20 wide, it cannot seek).
      EXPECT_EQ(run(false, "seek", "ours").out, run(false, "seek", "theirs").out);
      EXPECT_EQ(run(false, "walk", "ours").out, run(false, "walk", "theirs").out);
    }
  }
}

}  // namespace
