// The tabledb command-line tool: its commands, output forms and exit
// statuses (0 success, 1 engine error after "tabledb: ", 2 wrong usage).
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/dbf/dbf_test_util.h"
#include "engine/dbf_writer.h"
#include "engine/paradox_writer.h"

namespace {

using dbf_test::Quote;
using dbf_test::Tool;
using nlohmann::json;
using nlohmann::ordered_json;

std::string Sample(const testing_support::TempDir& dir, const std::string& name = "SAMPLE.DBF") {
  std::string path = dir / name;
  engine::DbfCreateOptions opt;
  opt.version = 0x30;
  engine::DbfWriter w(*engine::DefaultFileSystem(), path,
                      {{"NAME", 'C', 12, 0},
                       {"QTY", 'N', 5, 0},
                       {"PRICE", 'N', 8, 2},
                       {"DAY", 'D', 8, 0},
                       {"OK", 'L', 1, 0},
                       {"NOTE", 'M', 4, 0},
                       {"PIC", 'G', 4, 0}},
                      opt);
  engine::Value pic;
  pic.kind = engine::Value::kBinary;
  pic.s = std::string("\x00\x01\xAB\xff", 4);
  w.Append({engine::TextValue("Apple  "), engine::IntValue(3), engine::DoubleValue(1.5),
            engine::DateValue(2024, 2, 29), engine::BoolValue(true), engine::TextValue("fresh"),
            pic});
  w.Append({engine::TextValue("Pear"), engine::IntValue(-2), engine::DoubleValue(0),
            engine::Value(), engine::BoolValue(false), engine::Value(), engine::Value()},
           true);
  w.Append({engine::Value(), engine::Value(), engine::Value(), engine::Value(), engine::Value(),
            engine::Value(), engine::Value()});
  w.Close();
  return path;
}

TEST(Tabledb, UsageAndErrors) {
  testing_support::TempDir dir;
  std::string t = Sample(dir);
  auto help = Tool("--help");
  EXPECT_EQ(help.rc, 0);
  for (const char* cmd : {"list", "info", "dump", "count", "zap", "pack", "reindex", "verify",
                          "hold", "demo", "--json", "--exclusive"})
    EXPECT_NE(help.out.find(cmd), std::string::npos) << cmd;
  struct Case {
    std::string args;
    int rc;
    const char* err_start;
  };
  const Case cases[] = {
      {"", 2, "tabledb: "},
      {"frobnicate " + Quote(t), 2, "tabledb: unknown command"},
      {"info", 2, "tabledb: "},
      {"count " + Quote(t) + " extra", 2, "tabledb: "},
      {"info --bogus " + Quote(t), 2, "tabledb: unknown option"},
      {"zap --json " + Quote(t), 2, "tabledb: "},
      {"count " + Quote(dir / "missing.dbf"), 1, "tabledb: Table does not exist"},
      {"info " + Quote(dir / "notes.txt"), 1, "tabledb: "},
      {"count NOSUCHALIAS:T.DBF", 1, "tabledb: Unknown alias"},
  };
  std::ofstream(dir / "notes.txt") << "not a table";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto o = Tool(c.args);
    EXPECT_EQ(o.rc, c.rc) << o.err;
    EXPECT_EQ(o.err.rfind(c.err_start, 0), 0u) << o.err;
  }
  // A file that is no table gets an error naming it.
  std::ofstream(dir / "junk.dbf") << std::string(100, 'j');
  auto junk = Tool("info " + Quote(dir / "junk.dbf"));
  EXPECT_EQ(junk.rc, 1);
  EXPECT_NE(junk.err.find("junk.dbf"), std::string::npos) << junk.err;
}

// Every command gets its own help; the version is the project's.
TEST(Tabledb, CommandHelpAndVersion) {
  for (const char* cmd :
       {"list", "info", "dump", "count", "zap", "pack", "reindex", "verify", "hold", "demo"}) {
    SCOPED_TRACE(cmd);
    auto o = Tool(std::string(cmd) + " --help");
    EXPECT_EQ(o.rc, 0) << o.err;
    EXPECT_NE(o.out.find(cmd), std::string::npos) << o.out;
  }
  auto v = Tool("--version");
  EXPECT_EQ(v.rc, 0);
  EXPECT_EQ(v.out.rfind("tabledb ", 0), 0u) << v.out;
}

// Output that cannot be written is an error, never a success with the
// output lost.
TEST(Tabledb, OutputThatCannotBeWrittenFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this machine";
  testing_support::TempDir dir;
  std::string t = Sample(dir);
  for (const char* args : {"info", "info --json", "dump", "count", "verify"}) {
    SCOPED_TRACE(args);
    auto o =
        dbf_test::Run(Quote(dbf_test::Tabledb()) + " " + args + " " + Quote(t) + " >/dev/full");
    EXPECT_EQ(o.rc, 1);
    EXPECT_NE(o.err.find("Cannot write the output"), std::string::npos) << o.err;
  }
  // The help and the version are output as well.
  for (const char* args : {"--help", "--version", "info --help"}) {
    SCOPED_TRACE(args);
    auto o = dbf_test::Run(Quote(dbf_test::Tabledb()) + " " + args + " >/dev/full");
    EXPECT_EQ(o.rc, 1);
    EXPECT_NE(o.err.find("Cannot write the output"), std::string::npos) << o.err;
  }
}

TEST(Tabledb, InfoJson) {
  testing_support::TempDir dir;
  std::string t = Sample(dir);
  auto o = Tool("info --json " + Quote(t));
  ASSERT_EQ(o.rc, 0) << o.err;
  auto j = ordered_json::parse(o.out);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  for (const char* k : {"path", "format", "version", "version_byte", "records", "header_records",
                        "deleted", "record_size", "codepage", "fields", "indexes"})
    EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
  EXPECT_EQ(j["format"], "foxpro");
  EXPECT_EQ(j["version_byte"], 0x30);
  EXPECT_EQ(j["records"], 2);
  EXPECT_EQ(j["header_records"], 3);
  EXPECT_EQ(j["deleted"], 1);
  EXPECT_EQ(j["record_size"], 1 + 12 + 5 + 8 + 8 + 1 + 4 + 4);
  EXPECT_EQ(j["codepage"], "CP1252");
  ASSERT_EQ(j["fields"].size(), 7u);
  auto& qty = j["fields"][1];
  EXPECT_EQ(qty["name"], "QTY");
  EXPECT_EQ(qty["native"], "N");
  EXPECT_EQ(qty["length"], 5);
  EXPECT_EQ(qty["decimals"], 0);
  EXPECT_EQ(qty["type"], 3);  // integer
  EXPECT_EQ(qty["data_size"], 4);
  EXPECT_EQ(qty["key"], false);
  EXPECT_EQ(j["fields"][0]["data_size"], 13);
  EXPECT_EQ(j["fields"][5]["type"], 15);  // memo
  EXPECT_TRUE(j["indexes"].is_array());
  // The plain form names the same things.
  auto plain = Tool("info " + Quote(t));
  EXPECT_NE(plain.out.find("QTY"), std::string::npos);
  EXPECT_NE(plain.out.find("Visual FoxPro"), std::string::npos);
}

TEST(Tabledb, DumpCountAndMaintenance) {
  testing_support::TempDir dir;
  std::string t = Sample(dir);
  auto d = Tool("dump " + Quote(t));
  ASSERT_EQ(d.rc, 0) << d.err;
  std::vector<ordered_json> recs;
  std::istringstream in(d.out);
  std::string line;
  while (std::getline(in, line)) recs.push_back(ordered_json::parse(line));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].dump(),
            R"({"recno":1,"deleted":false,"values":{"NAME":"Apple","QTY":3,"PRICE":1.5,)"
            R"("DAY":"2024-02-29","OK":true,"NOTE":"fresh","PIC":"0001abff"}})");
  EXPECT_EQ(recs[1]["deleted"], true);
  EXPECT_EQ(recs[1]["values"]["QTY"], -2);
  EXPECT_EQ(recs[1]["values"]["OK"], false);
  for (auto& [k, v] : recs[2]["values"].items()) EXPECT_TRUE(v.is_null()) << k;
  EXPECT_EQ(Tool("dump --json " + Quote(t)).out, d.out);

  EXPECT_EQ(Tool("count " + Quote(t)).out, "2\n");
  auto v = Tool("verify " + Quote(t));
  EXPECT_EQ(v.rc, 0) << v.out;
  EXPECT_EQ(Tool("reindex " + Quote(t)).rc, 0);
  EXPECT_EQ(Tool("pack " + Quote(t)).rc, 0);
  EXPECT_EQ(Tool("count " + Quote(t)).out, "2\n");
  EXPECT_EQ(json::parse(Tool("info --json " + Quote(t)).out)["header_records"], 2);
  EXPECT_EQ(Tool("zap " + Quote(t)).rc, 0);
  EXPECT_EQ(Tool("count " + Quote(t)).out, "0\n");
  EXPECT_EQ(Tool("dump " + Quote(t)).out, "");
}

TEST(Tabledb, VerifyListsProblems) {
  testing_support::TempDir dir;
  std::string t = Sample(dir);
  // A memo pointer past the end of the memo file, and a bad date.
  std::string bytes = dbf_test::ReadFile(t);
  uint16_t hdrlen = static_cast<uint8_t>(bytes[8]) | (static_cast<uint8_t>(bytes[9]) << 8);
  size_t rec1 = hdrlen;
  bytes[rec1 + 1 + 12 + 5 + 8 + 8 + 1 + 1] = '\x7F';  // NOTE pointer byte 1
  std::memcpy(&bytes[rec1 + 1 + 12 + 5 + 8], "2024AB29", 8);
  std::ofstream(t, std::ios::binary) << bytes;
  auto v = Tool("verify " + Quote(t));
  EXPECT_EQ(v.rc, 1);
  EXPECT_NE(v.out.find("record 1, field NOTE"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("field DAY"), std::string::npos) << v.out;
  // dump gives the record, the memo null, and says why on standard error.
  auto d = Tool("dump " + Quote(t));
  EXPECT_EQ(d.rc, 0);
  EXPECT_NE(d.err.find("record 1, field NOTE"), std::string::npos) << d.err;
  EXPECT_TRUE(json::parse(d.out.substr(0, d.out.find('\n')))["values"]["NOTE"].is_null()) << d.out;
  // A pack of it is refused, and the table stays as it was.
  auto p = Tool("pack " + Quote(t));
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(dbf_test::ReadFile(t), bytes);
}

TEST(Tabledb, ListAndAliases) {
  testing_support::TempDir dir, config;
  Sample(dir, "b.dbf");
  Sample(dir, "A.DBF");
  std::ofstream(dir / "C.db") << "x";
  std::ofstream(dir / "readme.txt") << "x";
  auto l = Tool("list " + Quote(dir.path()));
  EXPECT_EQ(l.rc, 0) << l.err;
  EXPECT_EQ(l.out, "A.DBF\nC.db\nb.dbf\n");
  std::filesystem::create_directories(config / "tabledb");
  std::ofstream(config / "tabledb/aliases.ini") << "[SHOP]\nPATH=" << dir.path() << "\n";
  auto o = dbf_test::Run("XDG_CONFIG_HOME=" + Quote(config.path()) + " " +
                         Quote(dbf_test::Tabledb()) + " count SHOP:b.dbf");
  EXPECT_EQ(o.rc, 0) << o.err;
  EXPECT_EQ(o.out, "2\n");
  o = dbf_test::Run("XDG_CONFIG_HOME=" + Quote(config.path()) + " " + Quote(dbf_test::Tabledb()) +
                    " list SHOP");
  EXPECT_EQ(o.out, "A.DBF\nC.db\nb.dbf\n");
}

TEST(Tabledb, DemoTables) {
  testing_support::TempDir dir;
  std::string demo = dir / "demo";
  auto o = Tool("demo " + Quote(demo));
  ASSERT_EQ(o.rc, 0) << o.err;
  auto l = Tool("list " + Quote(demo));
  EXPECT_NE(l.out.find(".DBF"), std::string::npos);
  int with_memo = 0, with_paradox = 0;
  std::istringstream in(l.out);
  std::string name;
  while (std::getline(in, name)) {
    std::string t = demo + "/" + name;
    SCOPED_TRACE(t);
    EXPECT_EQ(Tool("verify " + Quote(t)).rc, 0);
    auto info = json::parse(Tool("info --json " + Quote(t)).out);
    for (auto& f : info["fields"]) with_memo += f["type"] == 15;
    const bool dbase = info["format"] != "paradox";
    if (!dbase) with_paradox++;
    if (dbase && dbf_test::HavePython("dbfread")) {
      auto r = dbf_test::OracleRead(t, "dbfread", "");
      EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
      EXPECT_EQ(r["live"].size(), info["records"].get<size_t>());
    }
  }
  EXPECT_GE(with_memo, 2);
  EXPECT_GE(with_paradox, 2);
  auto customer = json::parse(Tool("info --json " + Quote(demo + "/CUSTOMER.DBF")).out);
  ASSERT_EQ(customer["indexes"].size(), 1u);
  EXPECT_EQ(customer["indexes"][0]["fields"], "NAME");
  // A second run keeps what is there.
  std::string before = dbf_test::ReadFile(demo + "/CUSTOMER.DBF");
  ASSERT_EQ(Tool("pack " + Quote(demo + "/CUSTOMER.DBF")).rc, 0);
  std::string packed = dbf_test::ReadFile(demo + "/CUSTOMER.DBF");
  EXPECT_NE(packed, before);
  EXPECT_EQ(Tool("demo " + Quote(demo)).rc, 0);
  EXPECT_EQ(dbf_test::ReadFile(demo + "/CUSTOMER.DBF"), packed);
}

}  // namespace

namespace {

// Paradox values in dump: BCD keeps every digit as a decimal string, memo
// text loses its trailing blanks, dates and times in their fixed forms.
TEST(Tabledb, DumpsParadoxValues) {
  testing_support::TempDir dir;
  std::string path = dir / "VALUES.DB";
  engine::ParadoxTableSpec table_def;
  table_def.fields = {{"ID", 'I', 0}, {"AMOUNT", '#', 4}, {"NOTE", 'M', 20}, {"DAY", 'D', 0}};
  table_def.key_fields = 1;
  engine::Value amount;
  amount.kind = engine::Value::kDecimal;
  amount.s = "12345678901234567.8901";
  engine::WriteParadoxTable(*engine::DefaultFileSystem(), path, table_def,
                            {{engine::IntValue(1), amount, engine::TextValue("kept text   "),
                              engine::DateValue(1999, 12, 31)}});
  auto o = Tool("dump " + Quote(path));
  ASSERT_EQ(o.rc, 0) << o.err;
  auto line = json::parse(o.out.substr(0, o.out.find('\n')));
  EXPECT_EQ(line["values"]["AMOUNT"], "12345678901234567.8901");
  EXPECT_EQ(line["values"]["NOTE"], "kept text   ");  // a memo's bytes are its content
  EXPECT_EQ(line["values"]["DAY"], "1999-12-31");
  EXPECT_EQ(line["values"]["ID"], 1);
}

}  // namespace
