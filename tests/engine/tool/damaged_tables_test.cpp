// Damaged but readable tables through tabledb: a small table made by the
// engine's writer, damaged in exactly one way per case, and what info, dump,
// verify, repair --dry-run and repair make of it.  A dry run changes no byte;
// a repair that mends leaves a table verify passes and that dbfread and
// Harbour read as before the damage; a table it cannot mend stays byte for
// byte as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/dbf/dbf_test_util.h"
#include "engine/dbf_writer.h"
#include "engine/table.h"
#include "support/dir_snapshot.h"
#include "support/empty_index.h"
#include "support/hbcheck.h"

namespace {

using dbf_test::Quote;
using dbf_test::Tool;
using nlohmann::json;
using testing_support::DirSnapshot;

uint16_t U16(const std::string& b, size_t off) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[off]) |
                               (static_cast<uint8_t>(b[off + 1]) << 8));
}
void PutU16(std::string& b, size_t off, uint16_t v) { std::memcpy(&b[off], &v, 2); }
void PutU32(std::string& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }

// T.DBF: FoxPro 2 with T.FPT memos and a structural T.CDX of two tags; six
// records, the fourth deleted.  Records of 33 bytes: flag, NAME C10 and QTY
// N5 (both indexed), PRICE N7.2, NOTE M10.
void MakeTable(const testing_support::TempDir& dir) {
  engine::DbfCreateOptions opt;
  opt.version = 0xF5;
  const std::string path = dir / "T.DBF";
  {
    engine::DbfWriter w(
        *engine::DefaultFileSystem(), path,
        {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"PRICE", 'N', 7, 2}, {"NOTE", 'M', 10, 0}},
        opt);
    const char* names[] = {"pear", "apple", "fig", "kiwi", "lime", "date"};
    for (int i = 0; i < 6; ++i)
      w.Append(
          {engine::TextValue(names[i]), engine::IntValue(10 * i + 1), engine::DoubleValue(1.25 * i),
           i % 2 ? engine::Value() : engine::TextValue("memo of " + std::string(names[i]))},
          i == 3);
    w.Close();
  }
  testing_support::CreateEmptyIndex(
      engine::xindex::IndexFile::kCdx, dir / "T.CDX",
      {{"BYNAME", "UPPER(NAME)", "", 'C', 10}, {"BYQTY", "QTY", "", 'N', 8}});
  testing_support::SetProductionFlag(path);
  engine::OpenTablePath(nullptr, path, true)->Reindex();
}

// Table file positions.
size_t HeaderLength(const DirSnapshot& s) { return U16(s.at("T.DBF"), 8); }
size_t RecordAt(const DirSnapshot& s, int recno) {
  return HeaderLength(s) + static_cast<size_t>(recno - 1) * U16(s.at("T.DBF"), 10);
}

struct Case {
  const char* what;
  std::function<void(DirSnapshot&)> damage;
  const char* info;  // in info's output ("" when the table is refused: info_rc 1)
  int info_rc;
  int dump_records;      // lines dump gives
  const char* dump_err;  // in dump's standard error ("": empty)
  const char* verify;    // in verify's output
  int verify_rc;
  const char* dry_run;  // in repair --dry-run's output
  const char* options;  // more options for repair
  bool mends;           // repair changes the files; else they stay byte for byte
};

TEST(DamagedTables, EachDamageReadVerifiedAndMendedOrLeft) {
  const Case cases[] = {
      {"the record length one short (the fields need 33)",
       [](DirSnapshot& s) { PutU16(s["T.DBF"], 10, 32); }, "they are read at 33", 0, 6, "",
       "Damage that loses or hides data:\n  " /* the length */, 1,
       "the header's record length 32 becomes 33", "", true},
      {"two records after the header's count", [](DirSnapshot& s) { PutU32(s["T.DBF"], 4, 4); },
       "2 more records after the 4", 0, 6, "", "they are read too", 1,
       "the header's record count 4 becomes 6", "", true},
      {"a count larger than the file holds", [](DirSnapshot& s) { PutU32(s["T.DBF"], 4, 7); },
       "the file holds only 6", 0, 6, "", "the header counts 7 records, the file holds only 6", 1,
       "the header's record count 7 becomes 6", "", true},
      {"no end-of-file mark", [](DirSnapshot& s) { s["T.DBF"].pop_back(); }, "Record size:  33", 0,
       6, "", "Notes:\n  ", 0, "the end-of-file mark is added", "", true},
      {"the end-of-file mark doubled", [](DirSnapshot& s) { s["T.DBF"] += '\x1A'; },
       "Record size:  33", 0, 6, "", "2 end-of-file marks", 0,
       "end-of-file marks after the last record become one", "", true},
      {"the structural index gone, the flag kept", [](DirSnapshot& s) { s.erase("T.CDX"); },
       "T.CDX", 0, 6, "", "Damage other programs may trip over:", 1, "Nothing to mend", "", false},
      {"the structural index gone, its flag cleared on request",
       [](DirSnapshot& s) { s.erase("T.CDX"); }, "T.CDX", 0, 6, "", "is missing", 1,
       "production-index flag is cleared", "--clear-index-flag", true},
      {"an index key changed behind the table's back",
       [](DirSnapshot& s) {
         // The last leaf keys sit at the end of the file's last page.
         std::string& cdx = s["T.CDX"];
         for (size_t i = cdx.size() - 12; i < cdx.size(); ++i) cdx[i] ^= 0x21;
       },
       "Record size:  33", 0, 6, "", "T.CDX", 1, "Index files rebuilt from the records", "", true},
      {"the memo file gone", [](DirSnapshot& s) { s.erase("T.FPT"); }, "T.FPT is missing", 0, 6,
       "3 values stored in", "record 1, field NOTE", 1, "Nothing to mend", "", false},
      {"a memo pointer past the memo file",
       [](DirSnapshot& s) { std::memcpy(&s["T.DBF"][RecordAt(s, 3) + 23], "      9999", 10); },
       "Record size:  33", 0, 6, "1 value stored in", "record 3, field NOTE", 1, "Nothing to mend",
       "", false},
      {"a number its writer could not fit",
       [](DirSnapshot& s) { std::memset(&s["T.DBF"][RecordAt(s, 2) + 16], '*', 7); },
       "Record size:  33", 0, 6, "", "record 2, field PRICE: numeric overflow", 1,
       "Nothing to mend", "", false},
      {"the record length one short and the count off too",
       [](DirSnapshot& s) {
         PutU16(s["T.DBF"], 10, 32);
         PutU32(s["T.DBF"], 4, 5);
       },
       "", 1, 0, "record length of 32", "record length of 32", 1, "record length of 32", "", false},
  };
  const bool have_dbfread = dbf_test::HavePython("dbfread");
  const bool have_hbcheck = !testing_support::HbcheckPath().empty();
  if (!have_dbfread) std::cout << "[ skipped  ] dbfread comparisons: python3-dbfread is absent\n";
  if (!have_hbcheck)
    std::cout << "[ skipped  ] Harbour checks: " << testing_support::kNoHbcheck << "\n";

  testing_support::TempDir made;
  MakeTable(made);
  const DirSnapshot good = testing_support::SnapshotDir(made.path());
  const json oracle_good =
      have_dbfread ? dbf_test::OracleRead(made / "T.DBF", "dbfread", "CP1252") : json();
  if (have_dbfread) {
    ASSERT_TRUE(oracle_good["ok"].get<bool>()) << oracle_good.dump();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    DirSnapshot damaged = good;
    c.damage(damaged);
    testing_support::RestoreDir(dir.path(), damaged);
    const std::string t = Quote(dir / "T.DBF");

    auto info = Tool("info " + t);
    EXPECT_EQ(info.rc, c.info_rc) << info.err;
    EXPECT_NE((info.out + info.err).find(c.info), std::string::npos) << info.out << info.err;
    auto dump = Tool("dump " + t);
    EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), c.dump_records) << dump.err;
    if (*c.dump_err) {
      EXPECT_NE(dump.err.find(c.dump_err), std::string::npos) << dump.err;
      EXPECT_EQ(std::count(dump.err.begin(), dump.err.end(), '\n'), 1) << "one warning per file";
    } else if (c.dump_records > 0) {
      EXPECT_EQ(dump.err, "");
    }
    auto verify = Tool("verify " + t);
    EXPECT_EQ(verify.rc, c.verify_rc) << verify.out;
    EXPECT_NE((verify.out + verify.err).find(c.verify), std::string::npos)
        << verify.out << verify.err;

    auto dry = Tool(std::string("repair --dry-run ") + c.options + " " + t);
    EXPECT_NE((dry.out + dry.err).find(c.dry_run), std::string::npos) << dry.out << dry.err;
    EXPECT_TRUE(testing_support::SnapshotDir(dir.path()) == damaged)
        << "the dry run changed a file";

    auto repair = Tool(std::string("repair ") + c.options + " " + t);
    if (!c.mends) {
      EXPECT_NE(repair.rc, 0) << repair.out;
      EXPECT_TRUE(testing_support::SnapshotDir(dir.path()) == damaged)
          << "an unmended table changed";
      continue;
    }
    EXPECT_EQ(repair.rc, 0) << repair.out << repair.err;
    // The real run lists what the dry run did.
    EXPECT_EQ(repair.out.substr(repair.out.find('\n')), dry.out.substr(dry.out.find('\n')));
    auto after = Tool("verify " + t);
    EXPECT_EQ(after.rc, 0) << after.out;
    EXPECT_EQ(after.out.find("Damage"), std::string::npos) << after.out;
    EXPECT_TRUE(testing_support::SnapshotDir(dir.path()).at("T.FPT") == good.at("T.FPT"))
        << "repair changed the memo file";
    if (have_dbfread) {
      auto read = dbf_test::OracleRead(dir / "T.DBF", "dbfread", "CP1252");
      EXPECT_EQ(read, oracle_good);
    }
    if (have_hbcheck && testing_support::SnapshotDir(dir.path()).count("T.CDX")) {
      auto seek = testing_support::Hbcheck({"seek", dir / "T.DBF"});
      EXPECT_EQ(seek.rc, 0) << seek.out << seek.err;
    }
  }
}

}  // namespace

namespace {

// The damaged real files among the fixtures: what repair mends, and that the
// other readers read the same records afterwards; what it cannot mend stays
// byte for byte.
TEST(DamagedTables, RealDamagedFixtures) {
  if (testing_support::FixturesDir().empty())
    GTEST_SKIP() << "fixture folder " TABULON_FIXTURES " is absent";
  struct Fixture {
    const char* rel;
    const char* options;
    const char* mended;  // in the repair's output; "" when nothing is mended
    bool sound;          // verify passes afterwards
  };
  const Fixture cases[] = {
      {"albfernandez-javadbf/countries.dbf", "", "end-of-file mark is added", true},
      {"infused-dbf/dbase_30.dbf", "--clear-index-flag", "production-index flag is cleared", true},
      {"albfernandez-javadbf/gbk.dbf", "--clear-index-flag", "gbk.CDX is missing", true},
      {"leonhad-paradoxdriver/areas/STATES.DB", "", "STATES.PX", true},
      // Memo values that cannot be read: left, and say so.
      {"albfernandez-javadbf/bug-49/student.dbf", "", "end-of-file mark is added", false},
      {"luads-php-xbase/foxpro/vfp.dbf", "", "", false},
      {"albfernandez-javadbf/bug-102/bug102.dbf", "--clear-index-flag",
       "production-index flag is cleared", false},
  };
  const bool have_dbfread = dbf_test::HavePython("dbfread");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    testing_support::TempDir dir;
    const std::string path = dbf_test::CopyTable(dbf_test::Fixture(c.rel), dir.path());
    const bool paradox = path.size() > 3 && path.substr(path.size() - 3) == ".DB";
    const DirSnapshot before = testing_support::SnapshotDir(dir.path());
    const json read_before =
        have_dbfread && !paradox ? dbf_test::OracleRead(path, "dbfread", "") : json();
    auto rep = Tool(std::string("repair ") + c.options + " " + Quote(path));
    EXPECT_EQ(rep.rc, c.sound ? 0 : 1) << rep.out << rep.err;
    if (!*c.mended) {
      EXPECT_EQ(rep.out.rfind("Nothing to mend.\n", 0), 0u) << rep.out;
      EXPECT_NE(rep.out.find("Left as it is:\n  Damage that loses or hides data:"),
                std::string::npos)
          << rep.out;
      EXPECT_TRUE(testing_support::SnapshotDir(dir.path()) == before)
          << "an unmended table changed";
      continue;
    }
    EXPECT_NE(rep.out.find(c.mended), std::string::npos) << rep.out;
    if (!c.sound) {
      EXPECT_NE(rep.out.find("Left as it is:\n  Damage that loses or hides data:"),
                std::string::npos)
          << rep.out;
    }
    auto verify = Tool("verify " + Quote(path));
    EXPECT_EQ(verify.rc, c.sound ? 0 : 1) << verify.out;
    if (have_dbfread && !paradox && read_before["ok"].get<bool>()) {
      EXPECT_EQ(dbf_test::OracleRead(path, "dbfread", ""), read_before);
    }
  }
}

}  // namespace

namespace {

// verify's severities: grouped in the listing, "ok" and exit 0 with nothing
// but notes; --json gives each finding as an object.
TEST(DamagedTables, VerifyGroupsBySeverityAndGivesJson) {
  testing_support::TempDir dir;
  MakeTable(dir);
  DirSnapshot s = testing_support::SnapshotDir(dir.path());
  s["T.DBF"].pop_back();                                            // a note
  std::memcpy(&s["T.DBF"][RecordAt(s, 3) + 23], "      9999", 10);  // damage
  testing_support::RestoreDir(dir.path(), s);
  const std::string t = Quote(dir / "T.DBF");

  auto text = Tool("verify " + t);
  EXPECT_EQ(text.rc, 1);
  const size_t damage = text.out.find("Damage that loses or hides data:\n  ");
  const size_t notes = text.out.find("Notes:\n  ");
  ASSERT_NE(damage, std::string::npos) << text.out;
  ASSERT_NE(notes, std::string::npos) << text.out;
  EXPECT_LT(damage, notes);
  EXPECT_EQ(text.out.find("ok\n"), std::string::npos);

  auto j = Tool("verify --json " + t);
  EXPECT_EQ(j.rc, 1);
  const json report = json::parse(j.out);
  EXPECT_EQ(report["table"], dir / "T.DBF");
  EXPECT_EQ(report["ok"], false);
  ASSERT_EQ(report["findings"].size(), 2u) << j.out;
  for (const auto& f : report["findings"]) {
    ASSERT_TRUE(f.contains("file") && f.contains("record") && f.contains("field") &&
                f.contains("severity") && f.contains("text"))
        << f.dump();
    if (f["severity"] == "damage") {
      EXPECT_EQ(f["file"], dir / "T.FPT");
      EXPECT_EQ(f["record"], 3);
      EXPECT_EQ(f["field"], "NOTE");
    } else {
      EXPECT_EQ(f["severity"], "note");
      EXPECT_EQ(f["file"], dir / "T.DBF");
      EXPECT_TRUE(f["record"].is_null());
      EXPECT_TRUE(f["field"].is_null());
    }
  }

  // With only the note left, verify passes and still names it.
  s["T.DBF"] = testing_support::SnapshotDir(dir.path())["T.DBF"];
  std::memcpy(&s["T.DBF"][RecordAt(s, 3) + 23], "          ", 10);
  testing_support::RestoreDir(dir.path(), s);
  auto notes_only = Tool("verify " + t);
  EXPECT_EQ(notes_only.rc, 0) << notes_only.out;
  EXPECT_EQ(notes_only.out.rfind("Notes:\n  ", 0), 0u) << notes_only.out;
  EXPECT_NE(notes_only.out.find("\nok\n"), std::string::npos) << notes_only.out;
  EXPECT_EQ(json::parse(Tool("verify --json " + t).out)["ok"], true);
}

// A structural index gone with the header's flag kept: repair leaves the
// flag; the engine's finding says what is wrong, tabledb adds its option.
TEST(DamagedTables, TheKeptIndexFlagIsLeftWithTabledbsOptionForIt) {
  testing_support::TempDir dir;
  MakeTable(dir);
  std::filesystem::remove(dir / "T.CDX");
  const DirSnapshot before = testing_support::SnapshotDir(dir.path());
  const engine::RepairReport rep =
      engine::OpenTablePath(nullptr, dir / "T.DBF", true)->Repair(engine::RepairOptions());
  const engine::Finding* kept = nullptr;
  for (const auto& f : rep.left)
    if (f.code == engine::FindingCode::kIndexFlagKept) kept = &f;
  ASSERT_NE(kept, nullptr) << "no finding of the kept flag";
  EXPECT_NE(kept->text.find("T.CDX"), std::string::npos) << kept->text;
  EXPECT_EQ(kept->text.find("--"), std::string::npos) << kept->text;
  const auto o = Tool("repair " + Quote(dir / "T.DBF"));
  EXPECT_NE(o.out.find(kept->text +
                       " (the header still names it; --clear-index-flag clears the flag once the "
                       "table's application no longer expects the index)\n"),
            std::string::npos)
      << o.out;
  EXPECT_TRUE(testing_support::SnapshotDir(dir.path()) == before) << "repair changed a file";
}

// Records after the header's count are read, but no step that rewrites the
// records or the indexes takes them in on its own: pack and reindex refuse
// and point at repair, which counts them in.
TEST(DamagedTables, UncountedRecordsWaitForRepair) {
  testing_support::TempDir dir;
  MakeTable(dir);
  DirSnapshot s = testing_support::SnapshotDir(dir.path());
  PutU32(s["T.DBF"], 4, 4);
  testing_support::RestoreDir(dir.path(), s);
  const std::string t = Quote(dir / "T.DBF");
  EXPECT_EQ(Tool("count " + t).out, "5\n");
  for (const char* step : {"pack", "reindex"}) {
    auto o = Tool(std::string(step) + " " + t);
    EXPECT_EQ(o.rc, 1) << step;
    EXPECT_NE(o.err.find("tabledb repair counts them in"), std::string::npos) << o.err;
    EXPECT_TRUE(testing_support::SnapshotDir(dir.path()) == s) << step << " changed a file";
  }
  EXPECT_EQ(Tool("repair " + t).rc, 0);
  EXPECT_EQ(Tool("pack " + t).rc, 0);
  EXPECT_EQ(Tool("count " + t).out, "5\n");
}

}  // namespace
