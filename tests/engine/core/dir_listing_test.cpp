// A directory's listing and what a table's open finds in it: the same
// files from a plain listing and an indexed one, kept current by a watch of
// the directory so a run over many tables lists it once, and still showing
// what another program changes between two opens.
#include "core/dir_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/listing_cache.h"
#include "engine/catalog.h"
#include "support/dbf_sample.h"
#include "support/forwarding_fs.h"
#include "support/temp_dir.h"

namespace {

using engine::DirEntry;
using engine::core::DirListing;
using engine::core::FindTableFiles;
using engine::core::TableFilesQuery;
using testing_support::TempDir;
using Names = std::vector<std::string>;

DirEntry File(const std::string& name) { return {name, true, false}; }
DirEntry Fifo(const std::string& name) { return {name, false, false}; }

TableFilesQuery DbfQuery(const std::string& table) {
  TableFilesQuery q;
  q.table = table;
  q.directory_files = {"tabledb.ini"};
  q.claimable = [](const std::string& ext) { return ext == ".NTX" || ext == ".IDX"; };
  return q;
}

// Both kinds of listing, and an indexed one built entry by entry in reverse.
std::vector<DirListing> AllKinds(const std::vector<DirEntry>& entries) {
  std::vector<DirListing> out = {DirListing(entries, false), DirListing(entries, true),
                                 DirListing({}, true)};
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) out.back().Set(it->name, &*it);
  return out;
}

TEST(DirListing, AnOpenFindsItsOwnFilesAndOnlyThoseThatCanBeItsOwn) {
  struct Case {
    const char* what;
    std::vector<DirEntry> entries;
    const char* table;
    Names files, odd;
  };
  const Case cases[] = {
      {"its own files in any case, not those of a longer or dotted stem",
       {File("T1.DBF"), File("t1.cdx"), File("T1.Fpt"), File("T10.DBF"), File("T10.CDX"),
        File("T1.DBF.BAK"), File("T1")},
       "T1.DBF",
       {"T1", "T1.DBF", "T1.Fpt", "t1.cdx"},
       {}},
      {"what a step of it left, in its own spelling only",
       {File("T.DBF"), File(".T.DBF~.CDX.tdbnew"), File(".T.DBF.tdbjournal"),
        File(".t.dbf~.CDX.tdbnew"), File(".U.DBF~.CDX.tdbnew")},
       "T.DBF",
       {".T.DBF.tdbjournal", ".T.DBF~.CDX.tdbnew", "T.DBF"},
       {}},
      {"the directory's settings file, whatever its case",
       {File("T.DBF"), File("TABLEDB.INI"), File("README.TXT")},
       "T.DBF",
       {"T.DBF", "TABLEDB.INI"},
       {}},
      {"an index file named after no table, and then every table to judge it by",
       {File("CUST.DBF"), File("ORDERS.DBF"), File("CUSTNAME.NTX"), File("ORDERS.NTX"),
        File("NOTES.TXT"), File("P.DB")},
       "CUST.DBF",
       {"CUST.DBF", "CUSTNAME.NTX", "ORDERS.DBF", "P.DB"},
       {}},
      {"no other table when every index file has its table",
       {File("CUST.DBF"), File("ORDERS.DBF"), File("orders.ntx"), File("LOOSE.CDX")},
       "CUST.DBF",
       {"CUST.DBF"},
       {}},
      {"entries of its stem that are no regular files",
       {File("T.DBF"), Fifo("T.NDX"), Fifo("t.dbt"), Fifo("U.NDX")},
       "T.DBF",
       {"T.DBF"},
       {"T.NDX", "t.dbt"}},
  };
  for (const Case& c : cases)
    for (const DirListing& l : AllKinds(c.entries)) {
      SCOPED_TRACE(std::string(c.what) + (l.indexed() ? " (indexed)" : " (plain)"));
      const auto found = FindTableFiles(l, DbfQuery(c.table));
      EXPECT_EQ(found.files, c.files);
      EXPECT_EQ(found.odd, c.odd);
    }
}

// A table file coming or going changes which index files are named after
// no table; a file's own entry follows its every change.
TEST(DirListing, ChangesOfEntriesChangeWhatAnOpenFinds) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    DirListing l({File("CUST.DBF"), File("CUSTNAME.NTX"), File("ORDERS.DBF")}, indexed);
    const Names claimed = {"CUST.DBF", "CUSTNAME.NTX", "ORDERS.DBF"};
    EXPECT_EQ(FindTableFiles(l, DbfQuery("CUST.DBF")).files, claimed);
    const DirEntry table = File("custname.dbf");
    l.Set(table.name, &table);  // CUSTNAME.NTX is now that table's own
    EXPECT_EQ(FindTableFiles(l, DbfQuery("CUST.DBF")).files, Names{"CUST.DBF"});
    EXPECT_EQ(FindTableFiles(l, DbfQuery("custname.dbf")).files,
              (Names{"CUSTNAME.NTX", "custname.dbf"}));
    l.Set(table.name, nullptr);
    EXPECT_EQ(FindTableFiles(l, DbfQuery("CUST.DBF")).files, claimed);
    const DirEntry fifo = Fifo("CUSTNAME.NTX");
    l.Set(fifo.name, &fifo);
    EXPECT_EQ(FindTableFiles(l, DbfQuery("CUST.DBF")).files, Names{"CUST.DBF"});
    EXPECT_EQ(l.FindFile("custname.ntx"), "");
    EXPECT_EQ(l.FindFile("cust.dbf"), "CUST.DBF");
  }
}

// Counts the listings that reach the file system (of `only`, when set:
// a step that keeps a generation lists the table's own folder of them).
class CountingFs : public testing_support::ForwardingFileSystem {
 public:
  std::vector<DirEntry> ListDirectory(const std::string& dir) override {
    if (only.empty() || dir == only) ++listings;
    return ForwardingFileSystem::ListDirectory(dir);
  }
  int listings = 0;
  std::string only;
};

void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

Names FilesOf(const DirListing& l, const std::string& table) {
  return FindTableFiles(l, DbfQuery(table)).files;
}

TEST(DirectoryListings, AWatchKeepsTheListingCurrentWithoutListingAgain) {
  TempDir dir;
  CountingFs fs;
  if (!fs.WatchDirectory(dir.path()))
    GTEST_SKIP() << "the file system of " << dir.path() << " gives no directory watch";
  for (const char* n : {"T.DBF", "T.DBT", "OLD.NTX", "U.DBF"}) Touch(dir / n);
  engine::DirectoryListings listings;
  auto first = engine::core::CurrentListing(&listings, fs, dir.path());
  EXPECT_EQ(FilesOf(*first, "T.DBF"), (Names{"OLD.NTX", "T.DBF", "T.DBT", "U.DBF"}));

  // Another program's changes: created, removed, renamed, a FIFO.
  Touch(dir / "t.cdx");
  std::filesystem::remove(dir / "T.DBT");
  std::filesystem::rename(dir / "OLD.NTX", dir / "T.NTX");
  ASSERT_EQ(::mkfifo((dir / "T.NDX").c_str(), 0644), 0);
  auto now = engine::core::CurrentListing(&listings, fs, dir.path());
  const auto found = FindTableFiles(*now, DbfQuery("T.DBF"));
  EXPECT_EQ(found.files, (Names{"T.DBF", "T.NTX", "t.cdx"}));
  EXPECT_EQ(found.odd, Names{"T.NDX"});
  EXPECT_EQ(fs.listings, 1);
  // The listing handed out first is as it was.
  EXPECT_EQ(FilesOf(*first, "T.DBF"), (Names{"OLD.NTX", "T.DBF", "T.DBT", "U.DBF"}));

  // The directory itself replaced: its watch lost track, so it is listed anew.
  std::filesystem::rename(dir.path(), dir.path() + ".old");
  std::filesystem::create_directory(dir.path());
  Touch(dir / "T.DBF");
  auto replaced = engine::core::CurrentListing(&listings, fs, dir.path());
  EXPECT_EQ(FilesOf(*replaced, "T.DBF"), Names{"T.DBF"});
  EXPECT_EQ(fs.listings, 2);
  std::filesystem::remove_all(dir.path() + ".old");
}

// The opens of one engine: tables of one directory opened one after the
// other, shared and exclusive, with a step between, list it once, and a
// memo file another program puts in place between two opens is found.
TEST(DirectoryListings, ARunOverTheTablesOfADirectoryListsItOnce) {
  TempDir dir;
  auto fs = std::make_shared<CountingFs>();
  if (!fs->WatchDirectory(dir.path()))
    GTEST_SKIP() << "the file system of " << dir.path() << " gives no directory watch";
  testing_support::SampleDbf sample;
  sample.records = 12;
  for (int i = 0; i < 8; ++i)
    testing_support::WriteSampleDbf(*fs, dir / ("T" + std::to_string(i) + ".DBF"), sample);
  std::filesystem::rename(dir / "T7.DBT", dir / "T7.SAVED");
  engine::Engine eng(fs, dir / "none.ini");
  fs->only = dir.path();
  const int before = fs->listings;
  auto db = eng.OpenDatabase(dir.path());
  for (int i = 0; i < 7; ++i) {
    auto t = db->OpenTable("T" + std::to_string(i) + ".DBF", i % 2 == 1);
    if (i % 2 == 1) t->Pack();
    EXPECT_TRUE(t->Verify().ok()) << t->Verify().Text();
  }
  std::filesystem::rename(dir / "T7.SAVED", dir / "T7.DBT");
  auto last = eng.OpenDatabase(dir.path())->OpenTable("T7.DBF", false);
  EXPECT_TRUE(last->Verify().ok()) << last->Verify().Text();
  EXPECT_EQ(fs->listings - before, 1);
}

}  // namespace
