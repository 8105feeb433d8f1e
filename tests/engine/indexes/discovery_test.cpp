// Which index files belong to a table (named after it, named by the open or
// by tabledb.ini, or found by their expressions), what stays uncertain, and
// that zap, pack and reindex then refuse before anything changes; an index
// the engine cannot rebuild stops zap and pack, and reindex rebuilds the
// rest before it says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "engine/dbf_writer.h"
#include "engine/error.h"
#include "engine/table.h"
#include "engine/xindex/xtable_support.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/empty_index.h"
#include "support/temp_dir.h"

namespace {

using engine::xindex::IndexFile;
using testing_support::CreateEmptyIndex;
using testing_support::SnapshotDir;

// Three tables: CUST and PEOPLE share ID and NAME, only CUST has CITY;
// ORDERS has fields of its own.  Every fourth record is deleted.
void WriteTables(const std::string& dir) {
  // The three field lists decide which index expressions can fit which table: anything using CITY
  // fits CUST alone, while NAME and ID fit both CUST and PEOPLE.
  auto fs = engine::DefaultFileSystem();
  {
    engine::DbfWriter w(*fs, dir + "/CUST.DBF",
                        {{"ID", 'N', 8, 0}, {"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0}});
    // 7 and 40 share no factor, so i * 7 % 40 gives 40 different names out of record order: record
    // 1 is "cust 7", record 6 is "cust 2". CITY has just two values, so its keys repeat. Records
    // 4, 8, up to 40 are marked deleted, ten in all, which is why a pack leaves 30.
    for (int i = 1; i <= 40; ++i)
      w.Append({engine::IntValue(i), engine::TextValue("cust " + std::to_string(i * 7 % 40)),
                engine::TextValue(i % 3 ? "Brno" : "Lyon")},
               i % 4 == 0);
    w.Close();
  }
  {
    engine::DbfWriter w(*fs, dir + "/PEOPLE.DBF", {{"ID", 'N', 8, 0}, {"NAME", 'C', 30, 0}});
    for (int i = 1; i <= 10; ++i)
      w.Append({engine::IntValue(i), engine::TextValue("person " + std::to_string(i))});
    w.Close();
  }
  {
    engine::DbfWriter w(
        *fs, dir + "/ORDERS.DBF",
        {{"ORDID", 'N', 8, 0}, {"CUST", 'N', 8, 0}, {"AMOUNT", 'N', 12, 2}, {"DAY", 'D', 8, 0}});
    // Days stay within 1 to 28, so the date is valid in any month: record 30 gets 2020, month 7,
    // day 3.
    for (int i = 1; i <= 30; ++i)
      w.Append({engine::IntValue(i), engine::IntValue(i % 7), engine::DoubleValue(i * 1.5),
                engine::DateValue(2020, 1 + i % 12, 1 + i % 28)});
    w.Close();
  }
}

// Index files as the programs create them before their first reindex.
void WriteIndexFiles(const std::string& dir) {
  CreateEmptyIndex(IndexFile::kNtx, dir + "/ORDERS.NTX", {{"", "ORDID", "", 'N', 8}});
  CreateEmptyIndex(IndexFile::kNtx, dir + "/BYCITY.NTX", {{"", "CITY", "", 'C', 20}});
  CreateEmptyIndex(IndexFile::kNtx, dir + "/BYNAME.NTX", {{"", "UPPER(NAME)", "", 'C', 30}});
  CreateEmptyIndex(IndexFile::kNdx, dir + "/BYDAY.NDX", {{"", "DTOS(DAY)", "", 'C', 8}});
  CreateEmptyIndex(IndexFile::kNtx, dir + "/AMOUNT.NTX",
                   {{"", "AMOUNT", "", 'N', 12, false, false, 2}});
  CreateEmptyIndex(IndexFile::kNtx, dir + "/AMT10.NTX",
                   {{"", "AMOUNT", "", 'N', 10, false, false, 2}});
  CreateEmptyIndex(IndexFile::kNtx, dir + "/SHORT.NTX", {{"", "NAME", "", 'C', 20}});
  CreateEmptyIndex(IndexFile::kCdx, dir + "/CUSTTAGS.CDX",
                   {{"CITY", "CITY", "", 'C', 20},
                    {"NAMEID", "UPPER(NAME)+STR(ID,8)", "", 'C', 38},
                    {"LIVE", "ID", ".NOT.DELETED()", 'N', 8}});
  CreateEmptyIndex(IndexFile::kIdx, dir + "/CUSTX.IDX", {{"", "CITY+NAME", "", 'C', 50}});
  // A function of the application's own over a name that is no field of
  // these tables: no table's.
  CreateEmptyIndex(IndexFile::kNtx, dir + "/ODD.NTX", {{"", "MYKEY(NOTE)", "", 'C', 4}});
}

void WriteSettings(const std::string& dir, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the settings are on disk before
  // the table is opened.
  std::ofstream(dir + "/tabledb.ini") << text;
}

std::set<std::string> FilesOf(const engine::TableHandle& t) {
  std::set<std::string> out;
  // ListIndexes gives one entry for each tag, so the set folds the three tags of CUSTTAGS.CDX into
  // one file name.
  for (const auto& ix : t.ListIndexes()) out.insert(ix.File);
  return out;
}

// Zap, pack or reindex of the table at `path`.
void Step(const std::string& op, const std::string& path) {
  auto t = engine::OpenTablePath(nullptr, path, true);
  if (op == "zap")
    t->Zap();
  else if (op == "pack")
    t->Pack();
  else
    t->Reindex();
}

std::string Warnings(const engine::TableHandle& t) {
  std::string out;
  for (const auto& w : t.structure().warnings) out += w + "\n";
  return out;
}

TEST(IndexDiscovery, ByNameByContentsAndAsTold) {
  struct Case {
    const char* what;
    const char* settings;  // tabledb.ini, or null for none
    const char* table;
    // No value leaves the choice to the settings, the table's name and the search; a list replaces
    // all of these.
    std::optional<std::vector<std::string>> named;
    // The exact set expected, spelled as on disk: "odd.ntx" in the open comes back as ODD.NTX.
    std::set<std::string> files;
    std::vector<std::string> warned;  // each a piece of some warning
  };
  // The opened table is named first, so the same clash seen from PEOPLE reads the other way round.
  const std::string ambiguous = "BYNAME.NTX fits the tables CUST.DBF and PEOPLE.DBF";
  const Case cases[] = {
      {"found by expression; one file fits two tables",
       nullptr,
       "CUST.DBF",
       std::nullopt,
       {"BYCITY.NTX", "CUSTTAGS.CDX", "CUSTX.IDX"},
       {ambiguous}},
      {"the other side of the ambiguity",
       nullptr,
       "PEOPLE.DBF",
       std::nullopt,
       {},
       {"BYNAME.NTX fits the tables PEOPLE.DBF and CUST.DBF"}},
      {"named after the table, numbers keep their width",
       nullptr,
       "ORDERS.DBF",
       std::nullopt,
       {"ORDERS.NTX", "AMOUNT.NTX", "BYDAY.NDX"},
       {}},
      {"a section settles it for both",
       "[people]\nINDEX=byname.ntx\n",
       "CUST.DBF",
       std::nullopt,
       {"BYCITY.NTX", "CUSTTAGS.CDX", "CUSTX.IDX"},
       {}},
      {"the section's own table",
       "; comment\n[PEOPLE.DBF]\nINDEX=byname.ntx\n",
       "PEOPLE.DBF",
       std::nullopt,
       {"BYNAME.NTX"},
       {}},
      {"a section names its files outright",
       "[CUST]\nINDEX=BYNAME.NTX\n",
       "CUST.DBF",
       std::nullopt,
       {"BYNAME.NTX"},
       {}},
      {"a file listed for another table is not searched",
       "[CUST]\nINDEX=BYNAME.NTX\n",
       "PEOPLE.DBF",
       std::nullopt,
       {},
       {}},
      {"the open names them, over the settings",
       "[CUST]\nINDEX=BYNAME.NTX\n",
       "CUST.DBF",
       std::vector<std::string>{"odd.ntx", "bycity.ntx"},
       {"ODD.NTX", "BYCITY.NTX"},
       {}},
      {"a named file that is missing",
       nullptr,
       "CUST.DBF",
       std::vector<std::string>{"GONE.NTX"},
       {},
       {"GONE.NTX named for CUST.DBF", "does not exist"}},
      {"a file the settings list that is missing, named with its own line",
       "[CUST]\nINDEX=BYNAME.NTX\n\nINDEX=GONE.NTX\n",
       "CUST.DBF",
       std::nullopt,
       {"BYNAME.NTX"},
       {"GONE.NTX named for CUST.DBF (", "tabledb.ini, line 4) does not exist"}},
      {"a named file that is no index",
       nullptr,
       "CUST.DBF",
       std::vector<std::string>{"PEOPLE.DBF"},
       {},
       {"is no index file"}},
      {"settings that cannot be read",
       "[CUST]\nINDX=BYNAME.NTX\n",
       "ORDERS.DBF",
       std::nullopt,
       {"ORDERS.NTX"},
       {"tabledb.ini, line 2: unknown setting INDX"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a directory of its own, as a tabledb.ini left by an earlier case would change
    // what is found.
    testing_support::TempDir dir;
    WriteTables(dir.path());
    WriteIndexFiles(dir.path());
    if (c.settings) WriteSettings(dir.path(), c.settings);
    engine::OpenOptions options;
    options.index_files = c.named;
    auto t = engine::OpenTablePath(nullptr, dir / c.table, false, options);
    EXPECT_EQ(FilesOf(*t), c.files);
    const std::string warnings = Warnings(*t);
    // Pieces are looked for one by one because a warning can hold text that differs from run to
    // run, such as the path of the temporary directory before "tabledb.ini".
    for (const auto& w : c.warned) EXPECT_NE(warnings.find(w), std::string::npos) << warnings;
    // An empty list is a claim too: files that were passed over, such as SHORT.NTX or ODD.NTX,
    // must not cause a warning.
    if (c.warned.empty()) {
      EXPECT_EQ(warnings, "");
    }
    // The check names the same uncertainty.
    const std::string report = t->Verify().Text();
    // The index files hold no keys yet while the tables have records, so the report is not
    // required to be ok here; it is searched just for the expected pieces.
    for (const auto& w : c.warned) EXPECT_NE(report.find(w), std::string::npos) << report;
  }
}

TEST(IndexDiscovery, UncertainIndexFilesStopMaintenanceBeforeAnythingChanges) {
  struct Case {
    const char* settings;
    const char* table;
    const char* says;
  };
  const Case cases[] = {
      {nullptr, "CUST.DBF", "BYNAME.NTX fits the tables CUST.DBF and PEOPLE.DBF"},
      {"[CUST]\nINDEX=BYNAME.NTX\nINDEX\n", "ORDERS.DBF", "tabledb.ini, line 3"},
  };
  for (const auto& c : cases) {
    for (const char* op : {"zap", "pack", "reindex"}) {
      SCOPED_TRACE(std::string(c.table) + " " + op);
      testing_support::TempDir dir;
      WriteTables(dir.path());
      WriteIndexFiles(dir.path());
      if (c.settings) WriteSettings(dir.path(), c.settings);
      const auto before = SnapshotDir(dir.path());
      try {
        Step(op, dir / c.table);
        ADD_FAILURE() << "no error";
      } catch (const engine::Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
      EXPECT_EQ(SnapshotDir(dir.path()), before);
    }
  }
}

// Every file that belongs is rebuilt by every step, and the files of the
// other tables are not touched.
TEST(IndexDiscovery, EveryStepRebuildsEveryFileThatBelongs) {
  testing_support::TempDir dir;
  WriteTables(dir.path());
  WriteIndexFiles(dir.path());
  // Giving BYNAME.NTX to PEOPLE removes the ambiguity that would otherwise make every step on CUST
  // refuse.
  WriteSettings(dir.path(), "[PEOPLE]\nINDEX=BYNAME.NTX\n");
  // Everything except CUST and its three index files, read afresh at each call. A new index file
  // that belongs to CUST must be added to this list, or the comparison fails after the first step.
  const auto others = [&] {
    auto snap = SnapshotDir(dir.path());
    for (const char* mine : {"CUST.DBF", "BYCITY.NTX", "CUSTTAGS.CDX", "CUSTX.IDX"})
      snap.erase(mine);
    return snap;
  };
  const auto before = others();
  // Compared with the record count in the table header, not with the keys of one index; the LIVE
  // tag holds fewer because of its condition. Reindex keeps the deleted records (40), pack drops
  // ten (30), zap drops all (0).
  int64_t expected_keys = 40;
  // The steps run on the same files one after another, so the order matters: after a zap, pack
  // would have no 30 records to leave.
  for (const char* op : {"reindex", "pack", "zap"}) {
    SCOPED_TRACE(op);
    {
      auto t = engine::OpenTablePath(nullptr, dir / "CUST.DBF", true);
      if (std::string(op) == "zap") {
        t->Zap();
        expected_keys = 0;
      } else if (std::string(op) == "pack") {
        t->Pack();
        expected_keys = 30;
      } else {
        t->Reindex();
      }
    }
    auto t = engine::OpenTablePath(nullptr, dir / "CUST.DBF", false);
    EXPECT_EQ(FilesOf(*t), (std::set<std::string>{"BYCITY.NTX", "CUSTTAGS.CDX", "CUSTX.IDX"}));
    // The index files started without keys, so a clean check after the first step shows that each
    // of them was really filled.
    auto report = t->Verify();
    EXPECT_TRUE(report.ok()) << report.Text();
    EXPECT_EQ(t->structure().header_records, expected_keys);
    EXPECT_EQ(others(), before);
  }
}

TEST(IndexDiscovery, AnIndexTheEngineCannotRebuild) {
  testing_support::TempDir dir;
  WriteTables(dir.path());
  WriteIndexFiles(dir.path());
  engine::OpenOptions options;
  options.index_files = std::vector<std::string>{"BYCITY.NTX", "ODD.NTX"};
  const auto before = SnapshotDir(dir.path());
  for (const char* op : {"zap", "pack"}) {
    SCOPED_TRACE(op);
    try {
      auto t = engine::OpenTablePath(nullptr, dir / "CUST.DBF", true, options);
      std::string(op) == "zap" ? t->Zap() : t->Pack();
      ADD_FAILURE() << "no error";
    } catch (const engine::Error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("ODD.NTX"), std::string::npos) << what;
      EXPECT_NE(what.find("MYKEY(NOTE)"), std::string::npos) << what;
    }
    EXPECT_EQ(SnapshotDir(dir.path()), before);
  }
  // Reindex rebuilds the other file, then reports the one it could not.
  try {
    engine::OpenTablePath(nullptr, dir / "CUST.DBF", true, options)->Reindex();
    ADD_FAILURE() << "no error";
  } catch (const engine::Error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("ODD.NTX"), std::string::npos) << what;
    EXPECT_NE(what.find("MYKEY(NOTE)"), std::string::npos) << what;
    EXPECT_NE(what.find("the other index files were rebuilt"), std::string::npos) << what;
  }
  const auto after = SnapshotDir(dir.path());
  EXPECT_EQ(after.at("ODD.NTX"), before.at("ODD.NTX"));
  EXPECT_EQ(after.at("CUST.DBF"), before.at("CUST.DBF"));
  EXPECT_NE(after.at("BYCITY.NTX"), before.at("BYCITY.NTX"));
  options.index_files = std::vector<std::string>{"BYCITY.NTX"};
  auto report = engine::OpenTablePath(nullptr, dir / "CUST.DBF", false, options)->Verify();
  EXPECT_TRUE(report.ok()) << report.Text();
}

// No index file of a table is left stale in silence.  One whose functions
// the engine cannot evaluate is still its table's when it names only that
// table's fields: zap and pack refuse, naming the file and the function,
// and reindex rebuilds the rest and says so; one that names fields two
// tables share stays ambiguous.  An entry under the table's own index
// names that is no index (a named pipe, a file of another kind) is named,
// never skipped or opened.
TEST(IndexDiscovery, NoIndexFileIsLeftStaleInSilence) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> add;
    std::vector<std::string> says;  // pieces of every step's error
    bool reindex_rebuilds_the_rest;
    const char* settings = "[PEOPLE]\nINDEX=BYNAME.NTX\n";  // BYNAME.NTX is PEOPLE's
  };
  const Case cases[] = {
      {"a function of the application's own over the table's fields",
       [](const std::string& dir) {
         CreateEmptyIndex(IndexFile::kNtx, dir + "/UDF.NTX", {{"", "MyKey( CITY )", "", 'C', 20}});
       },
       {"UDF.NTX", "MYKEY()"},
       true},
      {"a FOR condition that depends on the day it is built",
       [](const std::string& dir) {
         CreateEmptyIndex(IndexFile::kNtx, dir + "/RECENT.NTX",
                          {{"", "CITY", "DToS( Date() ) > '2000'", 'C', 20}});
       },
       {"RECENT.NTX", "depends on the day it is built (DATE())"},
       true},
      {"a function over fields two tables have",
       [](const std::string& dir) {
         CreateEmptyIndex(IndexFile::kNtx, dir + "/BOTH.NTX", {{"", "MyKey( NAME )", "", 'C', 30}});
       },
       {"BOTH.NTX fits the tables CUST.DBF and PEOPLE.DBF", "cannot evaluate MYKEY()"},
       false,
       ""},
      {"a named pipe under the table's index name",
       [](const std::string& dir) { ASSERT_EQ(::mkfifo((dir + "/cust.ntx").c_str(), 0644), 0); },
       {"cust.ntx is a named pipe"},
       false},
      {"a file of another kind under the table's index name",
       [](const std::string& dir) {
         testing_support::WriteFileBytes(dir + "/CUST.MDX", "notes\n");
       },
       {"CUST.MDX"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    WriteTables(dir.path());
    WriteIndexFiles(dir.path());
    WriteSettings(dir.path(), c.settings);
    c.add(dir.path());
    const auto before = SnapshotDir(dir.path());
    const std::string report =
        engine::OpenTablePath(nullptr, dir / "CUST.DBF", false)->Verify().Text();
    for (const auto& piece : c.says) EXPECT_NE(report.find(piece), std::string::npos) << report;
    for (const char* op : {"zap", "pack", "reindex"}) {
      SCOPED_TRACE(op);
      try {
        Step(op, dir / "CUST.DBF");
        ADD_FAILURE() << "no error";
      } catch (const engine::Error& e) {
        for (const auto& piece : c.says)
          EXPECT_NE(std::string(e.what()).find(piece), std::string::npos) << e.what();
        if (c.reindex_rebuilds_the_rest && std::string(op) == "reindex") {
          EXPECT_NE(std::string(e.what()).find("the other index files were rebuilt"),
                    std::string::npos)
              << e.what();
        }
      }
      if (std::string(op) != "reindex" || !c.reindex_rebuilds_the_rest) {
        EXPECT_TRUE(SnapshotDir(dir.path()) == before) << "a file changed";
      }
    }
    if (c.reindex_rebuilds_the_rest) {
      const auto after = SnapshotDir(dir.path());
      EXPECT_TRUE(after.at("BYCITY.NTX") != before.at("BYCITY.NTX")) << "not rebuilt";
      EXPECT_TRUE(after.at("CUST.DBF") == before.at("CUST.DBF")) << "the table changed";
      for (const auto& [name, bytes] : before)
        if (name == "UDF.NTX" || name == "RECENT.NTX") {
          EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
        }
    }
  }
}

// CUST.DBF beside an older copy of itself: the same fields, so every file
// of CUST's fits both by its expressions.  Its entries tell them apart
// where the records differ; an identical copy stays ambiguous.
TEST(IndexDiscovery, AFileTwoTablesFitIsSettledByItsEntries) {
  struct Case {
    const char* what;
    std::function<void(std::string& copy)> change;  // of the copy's bytes
    std::set<std::string> cust, copy;               // their files; empty: ambiguous
  };
  const std::set<std::string> custs = {"BYCITY.NTX", "CUSTTAGS.CDX", "CUSTX.IDX"};
  const Case cases[] = {
      {"the copy's records differ",
       [](std::string& copy) {
         // Every city of the copy is another.
         for (size_t at = copy.find("Brno"); at != std::string::npos; at = copy.find("Brno"))
           copy.replace(at, 4, "Oslo");
       },
       custs,
       {}},
      {"the copy holds fewer records",
       [](std::string& copy) {
         const size_t header = static_cast<uint8_t>(copy[8]) | static_cast<uint8_t>(copy[9]) << 8;
         const size_t length = static_cast<uint8_t>(copy[10]) | static_cast<uint8_t>(copy[11]) << 8;
         copy.resize(header + 20 * length);
         copy += '\x1A';
         copy[4] = 20;
       },
       custs,
       {}},
      {"an identical copy", [](std::string&) {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    WriteTables(dir.path());
    WriteIndexFiles(dir.path());
    WriteSettings(dir.path(), "[PEOPLE]\nINDEX=BYNAME.NTX\n");
    engine::OpenTablePath(nullptr, dir / "CUST.DBF", true)->Reindex();
    std::string copy = testing_support::ReadFileBytes(dir / "CUST.DBF");
    c.change(copy);
    testing_support::WriteFileBytes(dir / "CUST2019.DBF", copy);
    auto cust = engine::OpenTablePath(nullptr, dir / "CUST.DBF", false);
    auto old = engine::OpenTablePath(nullptr, dir / "CUST2019.DBF", false);
    EXPECT_EQ(FilesOf(*cust), c.cust);
    EXPECT_EQ(FilesOf(*old), c.copy);
    if (c.cust.empty()) {
      EXPECT_NE(Warnings(*cust).find("BYCITY.NTX fits the tables CUST.DBF and CUST2019.DBF, and "
                                     "which one it belongs to is not known (its entries do not "
                                     "tell them apart)"),
                std::string::npos)
          << Warnings(*cust);
      EXPECT_THROW(engine::OpenTablePath(nullptr, dir / "CUST.DBF", true)->Pack(), engine::Error);
      continue;
    }
    EXPECT_EQ(Warnings(*cust), "");
    EXPECT_EQ(Warnings(*old), "");
    auto report = cust->Verify();
    EXPECT_TRUE(report.ok()) << report.Text();
    cust.reset();
    old.reset();
    // Each table's pack: the copy's leaves CUST's files alone.
    const auto before = SnapshotDir(dir.path());
    engine::OpenTablePath(nullptr, dir / "CUST2019.DBF", true)->Pack();
    const auto after = SnapshotDir(dir.path());
    for (const auto& f : custs) EXPECT_TRUE(after.at(f) == before.at(f)) << f << " changed";
    engine::OpenTablePath(nullptr, dir / "CUST.DBF", true)->Pack();
    report = engine::OpenTablePath(nullptr, dir / "CUST.DBF", false)->Verify();
    EXPECT_TRUE(report.ok()) << report.Text();
  }
}

// The structural index is the .MDX, the .CDX or the .NSX named after the
// table, whichever is there, whatever the version byte says and in any
// letter case; when none is, every name is given.
TEST(IndexDiscovery, StructuralIndexOfAnyVersion) {
  struct Case {
    int version;
    IndexFile::Kind kind;
    const char* table;
    const char* index;
  };
  const Case cases[] = {
      {0x03, IndexFile::kCdx, "plain.dbf", "plain.cdx"},
      {0x83, IndexFile::kCdx, "MEMO.DBF", "memo.CDX"},
      {0xF5, IndexFile::kCdx, "fox.dbf", "FOX.CDX"},
      {0x03, IndexFile::kMdx, "dbase.dbf", "dbase.mdx"},
      {0x30, IndexFile::kMdx, "vfp.dbf", "vfp.MDX"},
      {0x03, IndexFile::kNsx, "six.dbf", "six.nsx"},
      {0x83, IndexFile::kNsx, "SIX.DBF", "Six.NSX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    testing_support::TempDir dir;
    testing_support::SampleDbf s;
    s.version = c.version;
    testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir / c.table, s);
    testing_support::SetProductionFlag(dir / c.table);
    {
      const auto before = SnapshotDir(dir.path());
      try {
        engine::OpenTablePath(nullptr, dir / c.table, true)->Pack();
      } catch (const engine::Error&) {
        ADD_FAILURE() << "a missing structural index stopped the pack";
      }
      auto t = engine::OpenTablePath(nullptr, dir / c.table, false);
      const std::string stem = std::string(c.table).substr(0, std::string(c.table).find('.'));
      const bool foxpro = c.version == 0x30 || c.version == 0xF5;
      const std::string every =
          (foxpro ? stem + ".CDX, " + stem + ".MDX" : stem + ".MDX, " + stem + ".CDX") + " or " +
          stem + ".NSX";
      EXPECT_NE(Warnings(*t).find(every), std::string::npos) << Warnings(*t);
      EXPECT_NE(SnapshotDir(dir.path()), before);  // packed all the same
    }
    CreateEmptyIndex(c.kind, dir / c.index,
                     {{"BYNAME", "UPPER(NAME)", "", 'C', 24},
                      {"BYQTY", "QTY", "", 'N', c.kind == IndexFile::kMdx ? 12 : 8}});
    engine::OpenTablePath(nullptr, dir / c.table, true)->Reindex();
    auto t = engine::OpenTablePath(nullptr, dir / c.table, false);
    ASSERT_EQ(t->ListIndexes().size(), 2u) << Warnings(*t);
    EXPECT_EQ(t->ListIndexes()[0].File, c.index);
    EXPECT_EQ(Warnings(*t), "");
    auto report = t->Verify();
    EXPECT_TRUE(report.ok()) << report.Text();
  }
}

}  // namespace

// A classic (FoxBASE+) .IDX with no keys yet: 512-byte header, key
// expression at 16, FOR at 236, options at 14.
void WriteClassicIdx(const std::string& path, const std::string& expr, const std::string& cond,
                     int keylen, bool unique) {
  // Two blocks of 512 bytes: the header, then a single node that is root and leaf at once. Bytes
  // not set below stay zero, which also ends the two expression strings.
  std::string h(1024, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  // Numbers in the header are little-endian: the root node's offset, the free list (all ones for
  // none) and the end of the file.
  put32(0, 512);
  put32(4, 0xFFFFFFFFu);
  put32(8, 1024);
  h[12] = static_cast<char>(keylen);
  h[14] = static_cast<char>((unique ? 0x01 : 0) | (cond.empty() ? 0 : 0x08));
  // Each text replaces as many bytes as it has, so the block keeps its size. The key expression
  // must stay shorter than 220 bytes, or it would run into the condition at 236.
  h.replace(16, expr.size(), expr);
  h.replace(236, cond.size(), cond);
  // Bit 1 marks a root and bit 2 a leaf, so 3 is both. The key count after it stays zero, and the
  // two values of all ones say there is no left or right neighbour.
  h[512] = 3;  // an empty root leaf
  put32(512 + 4, 0xFFFFFFFFu);
  put32(512 + 8, 0xFFFFFFFFu);
  testing_support::WriteFileBytes(path, h);
}

// Both layouts of a FoxPro .IDX are read, rebuilt and checked; a classic
// one spans several levels, and its keys come back in order.
TEST(IndexDiscovery, FoxProIdxFilesOfBothLayouts) {
  testing_support::TempDir dir;
  testing_support::SampleDbf s;
  s.version = 0x30;
  s.records = 900;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir / "T.DBF", s);
  WriteClassicIdx(dir / "T.IDX", "NAME", "", 24, false);
  WriteClassicIdx(dir / "BYQTY.IDX", "QTY", "", 8, false);
  // The key length is 8 for the date text plus 24 for NAME. This file covers both option bits,
  // unique and FOR, in one index.
  WriteClassicIdx(dir / "LIVE.IDX", "DTOS(DAY)+NAME", ".NOT.DELETED()", 32, true);
  CreateEmptyIndex(IndexFile::kIdx, dir / "PRICE.IDX", {{"", "PRICE", "", 'N', 8}});
  engine::OpenTablePath(nullptr, dir / "T.DBF", true)->Reindex();
  {
    auto t = engine::OpenTablePath(nullptr, dir / "T.DBF", false);
    EXPECT_EQ(FilesOf(*t), (std::set<std::string>{"T.IDX", "BYQTY.IDX", "LIVE.IDX", "PRICE.IDX"}));
    auto report = t->Verify();
    EXPECT_TRUE(report.ok()) << report.Text();
  }
  // 900 keys of 28 bytes: 17 a node, so two levels above the leaves.
  const std::string bytes = testing_support::ReadFileBytes(dir / "T.IDX");
  ASSERT_EQ(bytes.size() % 512, 0u);
  // Goes from the highest byte down; the cast to an unsigned byte keeps values from 0x80 up from
  // being sign-extended.
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
  };
  EXPECT_EQ(le32(8), bytes.size());
  const uint32_t root = le32(0);
  // A root without the leaf bit. With full nodes, 900 keys need 53 leaves (900 / 17), these need 4
  // nodes above them, and those one root.
  EXPECT_EQ(static_cast<uint8_t>(bytes[root]), 1);  // an interior root
  // The leaves, walked by their right neighbours, hold every record once,
  // in key order.
  uint32_t leaf = 512;
  // An empty string sorts before any key, so the first comparison passes.
  std::string prev;
  std::set<uint32_t> recnos;
  // The walk starts at the block after the header and goes only to the right, so it relies on the
  // leftmost leaf being written first. The limit of 1000 pages ends the loop if the neighbour
  // links form a circle.
  for (int pages = 0; leaf != 0xFFFFFFFFu && pages < 1000; ++pages) {
    ASSERT_EQ(static_cast<uint8_t>(bytes[leaf]) & 2, 2);
    // The low byte of the count is enough, as a node holds at most 17 of these keys.
    const uint32_t n = static_cast<uint8_t>(bytes[leaf + 2]);
    for (uint32_t i = 0; i < n; ++i) {
      // A node begins with 12 bytes of flags, count and neighbours; each entry is 24 key bytes and
      // a 4-byte record number.
      const size_t at = leaf + 12 + i * 28;
      const std::string key = bytes.substr(at, 24);
      EXPECT_LE(prev, key);
      prev = key;
      uint32_t rec = 0;
      // Record numbers in the entries are stored high byte first, unlike the offsets that le32
      // reads.
      for (int b = 0; b < 4; ++b) rec = rec << 8 | static_cast<uint8_t>(bytes[at + 24 + b]);
      recnos.insert(rec);
    }
    leaf = le32(leaf + 8);
  }
  // A record listed in place of another would leave the set short of 900.
  EXPECT_EQ(recnos.size(), 900u);
  // The Perl reader walks it the same way and finds every key from the root.
  if (xindex_test::HavePerlOracle()) {
    std::vector<std::pair<std::string, int>> want;
    for (int i = 1; i <= 900; ++i) want.emplace_back("name " + std::to_string(i), i);
    // Sorted as text, the way the index orders its keys: "name 1", "name 10", "name 100", "name
    // 101", and "name 2" much later.
    std::sort(want.begin(), want.end());
    std::vector<std::string> lines;
    for (const auto& [name, rec] : want) lines.push_back(std::to_string(rec) + "\t" + name);
    EXPECT_EQ(xindex_test::PerlEntries(dir / "T.IDX", "", 'C'), lines);
    // An empty answer means that no key was missed.
    EXPECT_EQ(xindex_test::PerlSeekMisses(dir / "T.IDX", "", 'C', 900), "");
  }
  // Pack and zap keep them sound.
  engine::OpenTablePath(nullptr, dir / "T.DBF", true)->Pack();
  auto packed = engine::OpenTablePath(nullptr, dir / "T.DBF", false)->Verify();
  EXPECT_TRUE(packed.ok()) << packed.Text();
  // Zap runs on the packed files and leaves trees without keys, which the check must accept too.
  engine::OpenTablePath(nullptr, dir / "T.DBF", true)->Zap();
  auto zapped = engine::OpenTablePath(nullptr, dir / "T.DBF", false)->Verify();
  EXPECT_TRUE(zapped.ok()) << zapped.Text();
}
