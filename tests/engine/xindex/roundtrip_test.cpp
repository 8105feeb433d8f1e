// Rebuilds of generated tables in all four formats: every key type, unique,
// descending and FOR tags, empty tables, one record and enough records for
// several tree levels; the order is checked against a plain reference sort
// and against the Perl XBase::Index reader.  Also: the spilling sort gives
// the same files as the in-memory one, what cannot be rebuilt stages
// nothing, and a new file that does not read back as written is not
// committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "core/commit.h"
#include "engine/error.h"
#include "engine/xindex/generated_table.h"
#include "engine/xindex/xtable_support.h"
#include "support/empty_index.h"
#include "support/needs.h"
#include "xindex/index_model.h"
#include "xindex/xindex.h"

namespace {

using namespace engine;
using namespace engine::xindex;
using namespace xindex_test;

void Put16(std::string* h, size_t off, uint32_t v) {
  PutLe16(reinterpret_cast<uint8_t*>(&(*h)[off]), v);
}

// Writes an index file holding the definitions and no keys, the way a
// product creates one before its first reindex.
void CreateIndex(IndexFile::Kind kind, const std::string& path, const std::vector<TagDef>& tags,
                 uint32_t mdx_block = 1024) {
  testing_support::CreateEmptyIndex(kind, path, tags, mdx_block);
}

// The keys of a file over the generated table's fields.
ParsedIndex ReadBack(const std::string& path, IndexFile::Kind kind) {
  XTable fields;
  fields.fields = GenTable(0).fields;
  return ReadIndexFile(path, kind, &fields);
}

// Julian day number of a proleptic Gregorian date (1970-01-01 is 2440588).
int64_t JulianDay(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 2440588;
}

std::string LittleEndianDouble(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
  return out;
}

// The entries a tag must hold, as "recno<TAB>key" in the Perl reader's
// form (see PerlLine), from plain comparisons of the field values: the
// order and the key values are worked out here, independently of the
// engine's expression and key code (MDX numbers use the BCD encoder, which
// the key tests check against files of another writer).
std::vector<std::string> ReferenceLines(const GenTable& g, const TagDef& d, IndexFile::Kind kind) {
  struct Item {
    std::string s;  // order of character, date and logical keys
    double n;       // order of numeric keys
    int64_t rec;
    std::string text;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < g.recs.size(); ++i) {
    const std::string& r = g.recs[i];
    std::string name = r.substr(1, 12), amt = r.substr(13, 9), born = r.substr(22, 8),
                ok = r.substr(30, 1);
    if (d.cond == ".NOT.DELETED()" && r[0] == '*') continue;
    if (d.cond == "OK" && ok != "T") continue;
    Item it{"", 0, static_cast<int64_t>(i + 1), ""};
    if (d.expr == "UPPER(NAME)") {
      it.s = name;
      for (char& c : it.s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      it.text = PerlBytes(it.s);
    } else if (d.expr == "NAME") {
      it.s = name;
      it.text = PerlBytes(it.s);
    } else if (d.expr == "AMT") {
      it.n = std::strtod(amt.c_str(), nullptr);
      it.text = kind == IndexFile::kMdx ? PerlBytes(MdxBcd(it.n)) : PerlNumber(it.n);
    } else if (d.expr == "BORN") {
      it.s = born;  // YYYYMMDD orders like the date; blank (empty) first
      const bool blank = born == "        ";
      const int64_t jd = blank
                             ? 0
                             : JulianDay(std::stoi(born.substr(0, 4)), std::stoi(born.substr(4, 2)),
                                         std::stoi(born.substr(6, 2)));
      if (kind == IndexFile::kNtx)
        it.text = PerlBytes(born);
      else if (kind == IndexFile::kMdx)
        it.text = PerlBytes(LittleEndianDouble(static_cast<double>(jd)));
      else
        it.text = PerlNumber(static_cast<double>(jd));
    } else if (d.expr == "OK") {
      it.s = ok;
      it.text = ok;
    } else if (d.expr == "NAME+DTOS(BORN)") {
      it.s = name + born;
      it.text = PerlBytes(it.s);
    } else {
      ADD_FAILURE() << "no reference for " << d.expr;
    }
    items.push_back(it);
  }
  const bool num = d.expr == "AMT";
  auto less = [&](const Item& a, const Item& b) { return num ? a.n < b.n : a.s < b.s; };
  // A descending CDX tag is stored ascending (programs walk it from the end).
  const bool reversed = d.descending && kind != IndexFile::kCdx;
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    return reversed ? less(b, a) : less(a, b);
  });
  // A unique tag keeps the lowest record of each key: after a stable sort
  // of the records in file order, the first of each run.
  std::vector<std::string> out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (d.unique && i > 0 && !less(items[i - 1], items[i]) && !less(items[i], items[i - 1]))
      continue;
    out.push_back(std::to_string(items[i].rec) + "\t" + items[i].text);
  }
  return out;
}

// The KeySpec (key layout) a tag of the generated tables has (the file does not always store it).
KeySpec SpecOf(IndexFile::Kind kind, const TagDef& d) {
  KeySpec s;
  s.kind = kind;
  s.type = d.type;
  s.length = d.keylen;
  s.decimals = d.decimals;
  s.descending = d.descending && kind != IndexFile::kCdx;  // CDX: stored ascending
  return s;
}

// The Perl reader and our reader both hold the entries the records give.
void ExpectEntries(const std::string& path, IndexFile::Kind kind, const ParsedIndex& px, size_t k,
                   const TagDef& d, const GenTable& g) {
  const std::vector<std::string> want = ReferenceLines(g, d, kind);
  const KeySpec key_def = SpecOf(kind, d);
  EXPECT_EQ(FirstDifference(PerlLines(kind, key_def, px.keys[k]), want), "") << "our reader";
  if (HavePerlOracle()) {
    const bool per_file = kind == IndexFile::kNdx || kind == IndexFile::kNtx;
    EXPECT_EQ(
        FirstDifference(PerlEntries(path, per_file ? "" : d.name, PerlType(kind, key_def)), want),
        "")
        << "Perl XBase::Index";
  }
}

void RebuildInto(const XTable& t, const GenTable& g, FileSystem* through = nullptr) {
  auto real = DefaultFileSystem();
  FileSystem& fs = through ? *through : *real;
  core::Commit commit(fs, t.dir, t.name);
  RebuildIndexes(fs, t, static_cast<int64_t>(g.recs.size()), g.Scan(), commit);
  commit.Apply();
}

// The checks against the Perl reader run inside the tests below wherever
// the module is installed (scripts/install-deps installs it); this test
// says so when it is not.
TEST(XIndexRoundTrip, IndependentReaderIsPresent) {
  if (!HavePerlOracle())
    TABULON_SKIP_WITHOUT(
        "perl XBase::Index (libdbd-xbase-perl) is not installed: the index files are not checked "
        "by an independent reader");
  int status = 0;
  RunCommand("perl -c " + OraclePath() + " 2>&1", &status);
  EXPECT_EQ(status, 0);
}

TEST(XIndexRoundTrip, EveryFormatKeyTypeAndOption) {
  for (int n : {0, 1, 3000}) {
    GenTable g(n);
    for (const auto& fc : FormatCases()) {
      const bool per_file = fc.kind == IndexFile::kNdx || fc.kind == IndexFile::kNtx;
      std::vector<std::vector<TagDef>> groups;
      if (per_file)
        for (const auto& d : fc.tags) groups.push_back({d});
      else
        groups.push_back(fc.tags);
      for (const auto& group : groups) {
        SCOPED_TRACE(std::string(fc.file) + " " + group[0].expr + " n=" + std::to_string(n));
        testing_support::TempDir tmp;
        const std::string path = tmp / fc.file;
        CreateIndex(fc.kind, path, group);
        XTable t = g.Table(tmp.path(), "T.DBF", fc.foxpro);
        RebuildInto(t, g);
        std::vector<std::string> problems = IndexFindings(*DefaultFileSystem(), t, n, g.Scan());
        EXPECT_TRUE(problems.empty()) << problems[0];
        ParsedIndex px = ReadBack(path, fc.kind);
        ASSERT_EQ(px.tags.size(), group.size());
        if (n == 3000) {
          // Enough keys for interior pages above interior pages where the
          // pages are small (NDX, CDX); MDX pages of 1024 bytes and NTX
          // pages, whose interior items are keys too, need one level.
          const bool big_pages = fc.kind == IndexFile::kMdx || fc.kind == IndexFile::kNtx;
          EXPECT_GE(TreeHeight(ReadAll(path), fc.kind, px.tags[0]), big_pages ? 2 : 3);
        }
        for (size_t k = 0; k < group.size(); ++k) {
          SCOPED_TRACE(group[k].name + " " + group[k].expr);
          ExpectEntries(path, fc.kind, px, k, group[k], g);
        }
        // The definitions are kept.
        std::vector<IndexInfo> infos = ReadIndexes(*DefaultFileSystem(), t);
        ASSERT_EQ(infos.size(), group.size());
        for (size_t k = 0; k < group.size(); ++k) {
          EXPECT_EQ(infos[k].Expression, group[k].expr);
          EXPECT_EQ(infos[k].ForExpression, group[k].cond);
          EXPECT_EQ((infos[k].Options & ixUnique) != 0, group[k].unique);
          EXPECT_EQ((infos[k].Options & ixDescending) != 0, group[k].descending);
        }
      }
    }
  }
}

// Several tree levels with long keys, and a second rebuild of the rebuilt
// file gives the same bytes.
TEST(XIndexRoundTrip, RebuildIsStable) {
  GenTable g(2500, 11);
  for (const auto& fc : FormatCases()) {
    SCOPED_TRACE(fc.file);
    testing_support::TempDir tmp;
    const std::string path = tmp / fc.file;
    CreateIndex(fc.kind, path, {fc.tags[0]});
    XTable t = g.Table(tmp.path(), "T.DBF", fc.foxpro);
    RebuildInto(t, g);
    std::string first = ReadAll(path);
    RebuildInto(t, g);
    std::string second = ReadAll(path);
    // Only the change counters (and the MDX date) move.
    std::vector<std::pair<size_t, size_t>> moving;
    switch (fc.kind) {
      case IndexFile::kMdx:
        moving = {{44, 3}, {2048 + 20, 1}};
        break;
      case IndexFile::kCdx:
        moving = {{8, 4}};
        break;
      case IndexFile::kNdx:
        moving = {{20, 1}};
        break;
      case IndexFile::kNtx:
        moving = {{2, 2}};
        break;
      case IndexFile::kIdx:
        break;  // no counter
      case IndexFile::kNsx:
        moving = {{4, 2}};
        break;
    }
    ASSERT_EQ(first.size(), second.size());
    for (auto [off, len] : moving) {
      first.replace(off, len, std::string(len, '\0'));
      second.replace(off, len, std::string(len, '\0'));
    }
    EXPECT_TRUE(first == second);
  }
}

TEST(XIndexRoundTrip, SpillingSortGivesTheSameFiles) {
  GenTable g(3000, 5);
  for (const auto& fc : FormatCases()) {
    SCOPED_TRACE(fc.file);
    std::string in_memory, spilled;
    for (bool spill : {false, true}) {
      testing_support::TempDir tmp;
      const std::string path = tmp / fc.file;
      std::vector<TagDef> tags = fc.kind == IndexFile::kMdx || fc.kind == IndexFile::kCdx
                                     ? fc.tags
                                     : std::vector<TagDef>{fc.tags.back()};
      CreateIndex(fc.kind, path, tags);
      XTable t = g.Table(tmp.path(), "T.DBF", fc.foxpro);
      SetSortMemoryBudget(spill ? 8192 : size_t{256} << 20);
      CountingFs fs;
      RebuildInto(t, g, &fs);
      (spill ? spilled : in_memory) = ReadAll(path);
      // The small budget makes the sort spill (through the table's file
      // system); nothing of it stays.
      EXPECT_EQ(fs.CreatedWith(".tdbscratch-") > 0, spill);
      for (const auto& [p, _] : fs.live) EXPECT_EQ(p.find(".tdbscratch-"), std::string::npos) << p;
    }
    SetSortMemoryBudget(size_t{256} << 20);
    ASSERT_EQ(in_memory.size(), spilled.size());
    size_t from = fc.kind == IndexFile::kMdx ? 48 : 0;
    EXPECT_TRUE(in_memory.substr(from) == spilled.substr(from));
  }
  // No sort file is left behind.
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    EXPECT_EQ(
        e.path().filename().string().rfind(".tdbscratch-" + std::to_string(getpid()) + "-", 0),
        std::string::npos);
}

// Passes everything on, but spoils the first page written to a staged
// index file (the first leaf in every format) the way a faulty disk or
// writer would, while reporting success.
class SpoilingFs : public CountingFs {
 public:
  enum Spoil { kKeyByte, kRecnoBit, kLostWrite };
  SpoilingFs(IndexFile::Kind kind, Spoil spoil) : kind_(kind), spoil_(spoil) {}
  std::unique_ptr<File> Open(const std::string& p, OpenMode m) override {
    auto f = CountingFs::Open(p, m);
    if (m != OpenMode::kCreateNew || p.find(".tdbnew") == std::string::npos) return f;
    return std::make_unique<Spoiled>(std::move(f), this);
  }

 private:
  // The offset in the first leaf of its first entry's record number, or of
  // a byte of its key.
  size_t Target(const uint8_t* page) const {
    const bool key = spoil_ == kKeyByte;
    switch (kind_) {
      case IndexFile::kMdx:
        return key ? 12 : 8;
      case IndexFile::kNdx:
        return key ? 12 : 8;
      case IndexFile::kNtx:
        return Le16(page + 2) + (key ? 8 : 4);
      case IndexFile::kCdx:
      case IndexFile::kIdx:     // compact, as CreateIndex makes them
        return key ? 511 : 24;  // key tails are packed from the page end
      case IndexFile::kNsx:     // the first leaf entry: record number, size, shared count, key
        return key ? 10 : 6;
    }
    return 0;
  }
  struct Spoiled : File {
    Spoiled(std::unique_ptr<File> f, SpoilingFs* fs) : File(f->path()), f_(std::move(f)), fs_(fs) {}
    size_t ReadAt(uint64_t off, void* buf, size_t n) override { return f_->ReadAt(off, buf, n); }
    void WriteAt(uint64_t off, const void* buf, size_t n) override {
      if (done_) return f_->WriteAt(off, buf, n);
      done_ = true;
      if (fs_->spoil_ == kLostWrite) return;
      std::vector<uint8_t> copy(static_cast<const uint8_t*>(buf),
                                static_cast<const uint8_t*>(buf) + n);
      copy[fs_->Target(copy.data())] ^= 0x01;
      f_->WriteAt(off, copy.data(), n);
    }
    uint64_t Size() override { return f_->Size(); }
    void Truncate(uint64_t size) override { f_->Truncate(size); }
    void Sync() override { f_->Sync(); }
    bool TryLock(LockMode mode) override { return f_->TryLock(mode); }
    uint64_t Identity() override { return f_->Identity(); }
    std::unique_ptr<File> f_;
    SpoilingFs* fs_;
    bool done_ = false;
  };
  IndexFile::Kind kind_;
  Spoil spoil_;
};

// The new file is read back before the commit: a key, a record number or a
// page that did not reach it as written stops the rebuild, and the old file
// stays.
TEST(XIndexRoundTrip, FileThatDoesNotReadBackAsWrittenIsNotCommitted) {
  GenTable g(300, 3);
  for (const auto& fc : FormatCases()) {
    for (auto spoil : {SpoilingFs::kKeyByte, SpoilingFs::kRecnoBit, SpoilingFs::kLostWrite}) {
      SCOPED_TRACE(std::string(fc.file) + " spoil " + std::to_string(spoil));
      testing_support::TempDir tmp;
      const std::string path = tmp / fc.file;
      CreateIndex(fc.kind, path, {fc.tags[0]});
      XTable t = g.Table(tmp.path(), "T.DBF", fc.foxpro);
      const std::string before = ReadAll(path);
      SpoilingFs fs(fc.kind, spoil);
      try {
        RebuildInto(t, g, &fs);
        ADD_FAILURE() << "the spoiled file was committed";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kCorrupt) << e.what();
      }
      EXPECT_TRUE(ReadAll(path) == before);
    }
  }
}

std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n[0] == '.') out.push_back(n);
  }
  return out;
}

TEST(XIndexRoundTrip, WhatCannotBeRebuiltStagesNothing) {
  GenTable g(50);
  struct Refusal {
    IndexFile::Kind kind;
    const char* file;
    bool foxpro;
    std::vector<TagDef> tags;
    const char* text;  // in the error
    std::string collation = "";
  };
  const std::vector<Refusal> refusals = {
      {IndexFile::kMdx,
       "T.MDX",
       false,
       {{"GOOD", "NAME", "", 'C', 12}, {"BAD", "MYHASH(NAME)", "", 'C', 4}},
       "MYHASH(NAME)"},
      {IndexFile::kMdx, "T.MDX", false, {{"BADFOR", "NAME", "NOSUCH > 1", 'C', 12}}, "NOSUCH > 1"},
      {IndexFile::kMdx, "T.MDX", false, {{"WRONGTYPE", "AMT", "", 'C', 12}}, "\"AMT\""},
      {IndexFile::kCdx, "T.CDX", true, {{"BYNAME", "NAME", "", 'C', 12}}, "GENERAL", "GENERAL"},
      {IndexFile::kCdx, "T.CDX", true, {{"BYAMT", "AMT", "", 'N', 5}}, "\"AMT\""},
      {IndexFile::kNdx, "T.NDX", false, {{"T", "OK", "", 'N', 8}}, "logical"},
      {IndexFile::kNtx, "T.NTX", false, {{"T", "NAME+AMT", "", 'C', 12}}, "NAME+AMT"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.text);
    testing_support::TempDir tmp;
    const std::string path = tmp / r.file;
    CreateIndex(r.kind, path, r.tags);
    if (!r.collation.empty()) {
      std::string bytes = ReadAll(path);
      // The tag header follows the directory header and its leaf.
      bytes.replace(0x600 + 0x1EE, r.collation.size(), r.collation);
      WriteAll(path, bytes);
    }
    const std::string before = ReadAll(path);
    XTable t = g.Table(tmp.path(), "T.DBF", r.foxpro);
    auto fs = DefaultFileSystem();
    {
      core::Commit commit(*fs, t.dir, t.name);
      try {
        RebuildIndexes(*fs, t, 50, g.Scan(), commit);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kUnsupported);
        EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(r.file), std::string::npos) << e.what();
      }
      EXPECT_TRUE(Leftovers(tmp.path()).empty());
    }
    EXPECT_EQ(ReadAll(path), before);
    // The check reports the tag it cannot check instead of failing.
    std::vector<std::string> problems = IndexFindings(*fs, t, 50, g.Scan());
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_NE(all.find("cannot be checked"), std::string::npos) << all;
  }
}

// Record numbers beyond what a leaf entry of few bytes holds widen the CDX
// entries; the deleted records are indexed like live ones.
TEST(XIndexRoundTrip, CdxWidensEntriesForLargeRecordNumbers) {
  GenTable g(70000, 3);
  testing_support::TempDir tmp;
  const std::string path = tmp / "T.CDX";
  CreateIndex(IndexFile::kCdx, path, {{"BYOK", "OK", "", 'L', 1}});
  XTable t = g.Table(tmp.path(), "T.DBF", true);
  RebuildInto(t, g);
  ParsedIndex px = ReadBack(path, IndexFile::kCdx);
  ASSERT_EQ(px.keys[0].size(), g.recs.size());
  ExpectEntries(path, IndexFile::kCdx, px, 0, {"BYOK", "OK", "", 'L', 1}, g);
}

// Records changed behind the index's back: each change is a finding that
// names the file, the tag and the record.
TEST(XIndexRoundTrip, CheckNamesWhatDisagrees) {
  const GenTable base(200, 9);
  testing_support::TempDir tmp;
  const std::string path = tmp / "T.CDX";
  CreateIndex(IndexFile::kCdx, path,
              {{"BYNAME", "UPPER(NAME)", "", 'C', 12},
               {"UNAME", "NAME", "", 'C', 12, true},
               {"OKONLY", "NAME", "OK", 'C', 12}});
  XTable t = base.Table(tmp.path(), "T.DBF", true);
  RebuildInto(t, base);
  // The first live record with OK = T and a name no other record has.
  size_t pick = 0;
  for (size_t i = 0; i < base.recs.size() && !pick; ++i) {
    if (base.recs[i][0] != ' ' || base.recs[i][30] != 'T' || base.recs[i][1] == ' ') continue;
    int same = 0;
    for (const auto& r : base.recs) same += r.substr(1, 12) == base.recs[i].substr(1, 12);
    if (same == 1) pick = i;
  }
  ASSERT_GT(pick, 0u);
  const std::string rec = std::to_string(pick + 1);
  struct Change {
    const char* what;
    std::function<void(GenTable&, int64_t*)> apply;
    std::vector<std::string> findings;  // each must appear
  };
  const std::vector<Change> changes = {
      {"renamed",
       [&](GenTable& g, int64_t*) { g.recs[pick].replace(1, 12, "ZZZZZZZZZZZZ"); },
       {"T.CDX, tag BYNAME: record " + rec + " is indexed under", "but its key is \"ZZZZZZZZZZZZ\"",
        "T.CDX, tag UNAME: record " + rec, "T.CDX, tag OKONLY: record " + rec}},
      {"FOR no longer met",
       [&](GenTable& g, int64_t*) { g.recs[pick][30] = 'F'; },
       {"T.CDX, tag OKONLY: record " + rec + " is indexed although its FOR condition excludes it"}},
      {"table shorter",
       [&](GenTable&, int64_t* n) { --*n; },
       {"T.CDX, tag BYNAME: it indexes record 200, which does not exist"}},
      {"record added",
       [&](GenTable& g, int64_t* n) {
         g.recs.push_back(g.recs[pick]);
         ++*n;
       },
       {"T.CDX, tag BYNAME: record 201 is missing"}},
      {"unique key taken by another record",
       [&](GenTable& g, int64_t*) {
         g.recs[pick + 1 == g.recs.size() ? 0 : pick + 1].replace(1, 12,
                                                                  g.recs[pick].substr(1, 12));
       },
       {"T.CDX, tag UNAME: record"}},
  };
  for (const auto& ch : changes) {
    SCOPED_TRACE(ch.what);
    GenTable g = base;
    int64_t n = static_cast<int64_t>(g.recs.size());
    ch.apply(g, &n);
    std::vector<std::string> problems = IndexFindings(*DefaultFileSystem(), t, n, g.Scan());
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    for (const auto& f : ch.findings) EXPECT_NE(all.find(f), std::string::npos) << f << "\n" << all;
  }
  // A deleted record that is still indexed is no finding: the formats keep them.
  GenTable g = base;
  g.recs[pick][0] = '*';
  std::vector<std::string> problems = IndexFindings(*DefaultFileSystem(), t, 200, g.Scan());
  EXPECT_TRUE(problems.empty()) << problems[0];
}

// The key of an interior page that misleads a search from the root while
// a walk in order still meets every key: the check names it, a rebuild
// mends it.  A key set too low sends the Perl reader's search for the keys
// below it past them (one set too high only makes its search scan
// forward, slowly, so the module is not asked then).  (NTX interior keys
// are entries themselves: a wrong one is out of order.)
TEST(XIndexRoundTrip, CheckFindsInteriorKeysThatMisleadSearches) {
  GenTable g(3000, 13);
  const TagDef tag{"BYNAME", "UPPER(NAME)", "", 'C', 12};
  struct Damage {
    IndexFile::Kind kind;
    const char* file;
    char byte;  // the first byte of the root's first key becomes this
    const char* finding;
  };
  const std::vector<Damage> damages = {
      {IndexFile::kNdx, "T.NDX", '\x01', "below the keys it should bound"},
      {IndexFile::kNdx, "T.NDX", '~', "lies below the key of the interior page"},
      {IndexFile::kMdx, "T.MDX", '\x01', "below the keys it should bound"},
      {IndexFile::kMdx, "T.MDX", '~', "lies below the key of the interior page"},
      {IndexFile::kCdx, "T.CDX", '\x01', "below the keys it should bound"},
      {IndexFile::kCdx, "T.CDX", '~', "lies below the key of the interior page"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(std::string(d.file) + " " + std::to_string(static_cast<unsigned char>(d.byte)));
    testing_support::TempDir tmp;
    const std::string path = tmp / d.file;
    CreateIndex(d.kind, path, {tag});
    XTable t = g.Table(tmp.path(), "T.DBF", d.kind == IndexFile::kCdx);
    RebuildInto(t, g);
    ParsedIndex px = ReadBack(path, d.kind);
    ASSERT_GE(TreeHeight(ReadAll(path), d.kind, px.tags[0]), 2);
    const uint64_t root = px.tags[0].root;
    const uint64_t at = d.kind == IndexFile::kNdx   ? root * 512 + 4 + 8
                        : d.kind == IndexFile::kMdx ? root * 512 + 8 + 4
                                                    : root + 12;
    std::string bytes = ReadAll(path);
    bytes[at] = d.byte;
    WriteAll(path, bytes);
    const std::string tag_arg = d.kind == IndexFile::kNdx ? "" : tag.name;
    if (HavePerlOracle() && d.byte == '\x01') {
      EXPECT_NE(PerlSeekMisses(path, tag_arg, 'C', g.recs.size()), "");
    }
    std::vector<std::string> problems = IndexFindings(*DefaultFileSystem(), t, 3000, g.Scan());
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_NE(all.find(d.finding), std::string::npos) << all;
    EXPECT_NE(all.find(d.file), std::string::npos) << all;
    RebuildInto(t, g);
    problems = IndexFindings(*DefaultFileSystem(), t, 3000, g.Scan());
    EXPECT_TRUE(problems.empty()) << problems[0];
    if (HavePerlOracle()) {
      EXPECT_EQ(PerlSeekMisses(path, tag_arg, 'C', g.recs.size()), "");
    }
  }
}

// Free-page lists that a program adding keys would take pages from: one
// pointing outside the file, one handing out a page the tree uses, one
// running in a circle.  The check names each, a rebuild empties the list.
TEST(XIndexRoundTrip, CheckFindsUnsoundFreeLists) {
  GenTable g(400, 23);
  const TagDef tag{"BYNAME", "UPPER(NAME)", "", 'C', 12};
  enum Damage { kOutside, kInUse, kCircle };
  struct Case {
    IndexFile::Kind kind;
    const char* file;
    Damage damage;
    const char* finding;
  };
  const std::vector<Case> cases = {
      {IndexFile::kMdx, "T.MDX", kOutside, "the free list points outside the file"},
      {IndexFile::kMdx, "T.MDX", kInUse, "is both free and in use"},
      {IndexFile::kMdx, "T.MDX", kCircle, "the free list runs in a circle"},
      {IndexFile::kCdx, "T.CDX", kOutside, "the free list points outside the file"},
      {IndexFile::kCdx, "T.CDX", kInUse, "is both free and in use"},
      {IndexFile::kCdx, "T.CDX", kCircle, "the free list runs in a circle"},
      {IndexFile::kNtx, "T.NTX", kOutside, "the free list points outside the file"},
      {IndexFile::kNtx, "T.NTX", kInUse, "is both free and in use"},
      {IndexFile::kNtx, "T.NTX", kCircle, "the free list runs in a circle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.finding);
    testing_support::TempDir tmp;
    const std::string path = tmp / c.file;
    CreateIndex(c.kind, path, {tag});
    XTable t = g.Table(tmp.path(), "T.DBF", c.kind == IndexFile::kCdx);
    RebuildInto(t, g);
    ParsedIndex px = ReadBack(path, c.kind);
    std::string bytes = ReadAll(path);
    // Where the list starts, and how a link is written: MDX counts 512-byte
    // pages and links through bytes 4-7 of a block; CDX and NTX use byte
    // offsets, linked through bytes 0-3 of a page (CDX) or the child of
    // the page's first item (NTX).
    const size_t head = c.kind == IndexFile::kMdx ? 36 : c.kind == IndexFile::kCdx ? 4 : 8;
    const uint64_t unit = c.kind == IndexFile::kMdx ? 512 : 1;
    const size_t page = c.kind == IndexFile::kNtx ? 1024 : c.kind == IndexFile::kMdx ? 1024 : 512;
    uint64_t target = 0;
    switch (c.damage) {
      case kOutside:
        target = (bytes.size() + 4 * page) / unit;
        break;
      case kInUse:
        target = px.tags[0].root;
        break;  // in the list's own unit
      case kCircle: {
        const uint64_t at = bytes.size();
        std::string extra(page, '\0');
        target = at / unit;
        if (c.kind == IndexFile::kMdx)
          Put16(&extra, 4, static_cast<uint32_t>(target)),
              Put16(&extra, 6, static_cast<uint32_t>(target >> 16));
        if (c.kind == IndexFile::kCdx)
          Put16(&extra, 0, static_cast<uint32_t>(target)),
              Put16(&extra, 2, static_cast<uint32_t>(target >> 16));
        if (c.kind == IndexFile::kNtx) {
          Put16(&extra, 2, 8);  // item 0 at offset 8
          Put16(&extra, 8, static_cast<uint32_t>(target));
          Put16(&extra, 10, static_cast<uint32_t>(target >> 16));
        }
        bytes += extra;
        break;
      }
    }
    Put16(&bytes, head, static_cast<uint32_t>(target));
    Put16(&bytes, head + 2, static_cast<uint32_t>(target >> 16));
    WriteAll(path, bytes);
    std::vector<std::string> problems = IndexFindings(*DefaultFileSystem(), t, 400, g.Scan());
    std::string all;
    bool named = false;
    for (const auto& p : problems) {
      all += p + "\n";
      named = named || (p.rfind(std::string(c.file) + ": ", 0) == 0 &&
                        p.find(c.finding) != std::string::npos);
    }
    EXPECT_TRUE(named) << all;
    RebuildInto(t, g);
    problems = IndexFindings(*DefaultFileSystem(), t, 400, g.Scan());
    EXPECT_TRUE(problems.empty()) << problems[0];
  }
}

// The MDX block size is the file's own; a CDX with more tags than one
// directory leaf holds; the check itself spills beyond its budget.
TEST(XIndexRoundTrip, BlockSizesManyTagsAndSpillingCheck) {
  GenTable g(1500, 21);
  for (uint32_t block : {512u, 1024u, 2048u, 8192u}) {
    SCOPED_TRACE(block);
    testing_support::TempDir tmp;
    const std::string path = tmp / "T.MDX";
    const std::vector<TagDef> tags = {{"BYNAME", "UPPER(NAME)", "", 'C', 12},
                                      {"BYAMT", "AMT", "", 'N', 12}};
    CreateIndex(IndexFile::kMdx, path, tags, block);
    XTable t = g.Table(tmp.path(), "T.DBF", false);
    RebuildInto(t, g);
    ParsedIndex px = ReadBack(path, IndexFile::kMdx);
    EXPECT_EQ(px.block_size, static_cast<int>(block));
    for (size_t k = 0; k < tags.size(); ++k) {
      const std::vector<std::string> want = ReferenceLines(g, tags[k], IndexFile::kMdx);
      EXPECT_EQ(FirstDifference(
                    PerlLines(IndexFile::kMdx, SpecOf(IndexFile::kMdx, tags[k]), px.keys[k]), want),
                "");
      if (HavePerlOracle() && block == 1024) {  // the module reads nodes of 1024 bytes only
        EXPECT_EQ(FirstDifference(PerlEntries(path, tags[k].name, 'C'), want), "");
      }
    }
  }
  testing_support::TempDir tmp;
  std::vector<TagDef> many;
  for (int i = 1; i <= 60; ++i)
    many.push_back({"TAG" + std::to_string(i), i % 2 ? "NAME" : "UPPER(NAME)", "", 'C', 12});
  CreateIndex(IndexFile::kCdx, tmp / "T.CDX", many);
  XTable t = g.Table(tmp.path(), "T.DBF", true);
  RebuildInto(t, g);
  std::vector<IndexInfo> infos = ReadIndexes(*DefaultFileSystem(), t);
  ASSERT_EQ(infos.size(), many.size());
  for (size_t i = 0; i < many.size(); ++i)
    EXPECT_EQ(infos[i].Name, many[i].name);  // creation order
  ParsedIndex px = ReadBack(tmp / "T.CDX", IndexFile::kCdx);
  EXPECT_EQ(px.keys[59].size(), g.recs.size());
  SetSortMemoryBudget(4096);
  std::vector<std::string> problems =
      IndexFindings(*DefaultFileSystem(), t, static_cast<int64_t>(g.recs.size()), g.Scan());
  EXPECT_TRUE(problems.empty()) << problems[0];
  GenTable changed = g;
  changed.recs[7].replace(1, 12, "000000000000");
  problems =
      IndexFindings(*DefaultFileSystem(), t, static_cast<int64_t>(g.recs.size()), changed.Scan());
  SetSortMemoryBudget(size_t{256} << 20);
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems[0].find("record 8 is indexed under"), std::string::npos) << problems[0];
}

// FoxPro keys over nullable fields carry a marker byte: 0x80 before a
// value, 0x00 for NULL, so NULLs sort first.
TEST(XIndexRoundTrip, CdxNullMarker) {
  testing_support::TempDir tmp;
  GenTable g(0);
  g.fields = {{"NAME", 'C', 6, 0, 1, 0}, {"_NullFlags", '0', 1, 0, 7}};
  g.record_size = 8;
  g.recs = {" bbbbbb\x00", " aaaaaa\x01", " cccccc\x00", " aaaaaa\x00"};  // record 2 is NULL
  CreateIndex(IndexFile::kCdx, tmp / "T.CDX", {{"BYNAME", "NAME", "", 'C', 7}});
  std::string bytes = ReadAll(tmp / "T.CDX");
  bytes[0x600 + 14] = static_cast<char>(bytes[0x600 + 14] | 0x02);
  WriteAll(tmp / "T.CDX", bytes);
  XTable t = g.Table(tmp.path(), "T.DBF", true);
  RebuildInto(t, g);
  ParsedIndex px = ReadBack(tmp / "T.CDX", IndexFile::kCdx);
  ASSERT_EQ(px.keys[0].size(), 4u);
  std::vector<int64_t> order;
  for (const Entry& e : px.keys[0]) order.push_back(e.recno);
  EXPECT_EQ(order, (std::vector<int64_t>{2, 4, 1, 3}));
  EXPECT_EQ(px.keys[0][0].key, std::string(7, '\0'));
  EXPECT_EQ(px.keys[0][1].key,
            "\x80"
            "aaaaaa");
  ExpectPerlAgrees(tmp / "T.CDX", IndexFile::kCdx, t);
  std::vector<std::string> problems = IndexFindings(*DefaultFileSystem(), t, 4, g.Scan());
  EXPECT_TRUE(problems.empty()) << problems[0];
}

// A descending CDX tag holds its keys in ascending order with the flag at
// 502 (0x1F6), as FoxPro-compatible programs keep it (they walk it from
// the end): its rebuilt file differs from that of the same tags without
// the flag in the flag alone.  A file in the descending order older builds
// wrote reads as the same keys, checks clean, still shows a changed
// record, and is rebuilt in the new layout.
TEST(XIndexRoundTrip, CdxDescendingTagsAreStoredAscending) {
  const std::vector<TagDef> tags = {{"DNAME", "NAME", "", 'C', 12, false, true},
                                    {"DAMT", "AMT", "", 'N', 8, false, true},
                                    {"UDNAME", "UPPER(NAME)", "", 'C', 12, true, true},
                                    {"DBORN", "BORN", "OK", 'D', 8, false, true},
                                    {"BYAMT", "AMT", "", 'N', 8}};
  std::vector<TagDef> unflagged = tags;
  for (auto& d : unflagged) d.descending = false;
  auto masked = [](std::string bytes) {  // without the change counter
    bytes.replace(8, 4, 4, '\0');
    return bytes;
  };
  for (int n : {1, 3000}) {
    SCOPED_TRACE("n=" + std::to_string(n));
    GenTable g(n);
    testing_support::TempDir flagged, plain;
    const std::string path = flagged / "T.CDX";
    CreateIndex(IndexFile::kCdx, path, tags);
    CreateIndex(IndexFile::kCdx, plain / "T.CDX", unflagged);
    XTable t = g.Table(flagged.path(), "T.DBF", true);
    RebuildInto(t, g);
    RebuildInto(g.Table(plain.path(), "T.DBF", true), g);
    const std::string rebuilt = ReadAll(path);
    std::string without = ReadAll(plain / "T.CDX");
    ParsedIndex px = ReadBack(path, IndexFile::kCdx);
    ASSERT_EQ(px.tags.size(), tags.size());
    for (size_t k = 0; k < tags.size(); ++k) {
      SCOPED_TRACE(tags[k].name);
      const size_t flag = px.tags[k].header_offset + 502;
      ASSERT_LT(flag, rebuilt.size());
      EXPECT_EQ(rebuilt[flag], tags[k].descending ? 1 : 0);
      without[flag] = rebuilt[flag];
      ExpectEntries(path, IndexFile::kCdx, px, k, tags[k], g);  // ascending, also to Perl
    }
    EXPECT_TRUE(rebuilt == without) << "a descending tag differs in more than its flag";

    WriteOlderDescendingLayout(path, t);
    if (n > 1) {
      EXPECT_NE(masked(ReadAll(path)), masked(rebuilt));
    }
    ParsedIndex older = ReadBack(path, IndexFile::kCdx);
    ASSERT_EQ(older.keys.size(), px.keys.size());
    for (size_t k = 0; k < tags.size(); ++k) {
      // The same keys in ascending order (records of one key may come in
      // either order).
      ASSERT_EQ(older.keys[k].size(), px.keys[k].size()) << tags[k].name;
      for (size_t i = 0; i < px.keys[k].size(); ++i)
        ASSERT_EQ(older.keys[k][i].key, px.keys[k][i].key) << tags[k].name << " entry " << i;
    }
    std::vector<std::string> problems = IndexFindings(*DefaultFileSystem(), t, n, g.Scan());
    EXPECT_TRUE(problems.empty()) << problems[0];
    if (n > 1) {
      GenTable changed = g;
      changed.recs[7].replace(1, 12, "000000000000");
      problems = IndexFindings(*DefaultFileSystem(), t, n, changed.Scan());
      ASSERT_FALSE(problems.empty());
      EXPECT_NE(problems[0].find("record 8 is indexed under"), std::string::npos) << problems[0];
    }
    RebuildInto(t, g);
    EXPECT_TRUE(masked(ReadAll(path)) == masked(rebuilt)) << "not rebuilt in the new layout";
  }
}

// A leaf may share bytes of the previous key's trailing fill with the next
// key, as Harbour writes numbers: 8193 (C0 C0 00 80 00 …) after 8192 (C0 C0
// and six NULs) shares three bytes, the third a fill byte.  The leaf our
// writer made is packed again that way here; the keys must read the same.
TEST(XIndexRoundTrip, CdxKeysMayShareTheFillOfTheKeyBefore) {
  GenTable g(0);
  for (int v = 8190; v <= 8196; ++v) {
    char amt[16];
    std::snprintf(amt, sizeof amt, "%9.2f", static_cast<double>(v));
    g.recs.push_back(" " + std::string(12, ' ') + amt + std::string(8, ' ') + "F");
  }
  testing_support::TempDir tmp;
  const std::string path = tmp / "T.CDX";
  const TagDef tag = {"BYAMT", "AMT", "", 'N', 8};
  CreateIndex(IndexFile::kCdx, path, {tag});
  XTable t = g.Table(tmp.path(), "T.DBF", true);
  RebuildInto(t, g);
  const ParsedIndex ours = ReadBack(path, IndexFile::kCdx);
  ASSERT_EQ(ours.keys[0].size(), g.recs.size());

  // Pack the root leaf again, sharing as many bytes as the keys have in
  // common (fill included), each key's trailing NULs compressed.
  std::string bytes = ReadAll(path);
  const size_t leaf = ours.tags[0].root;
  auto* p = reinterpret_cast<uint8_t*>(&bytes[leaf]);
  ASSERT_EQ(p[0] & 2, 2) << "the tag should fit one leaf";
  const uint32_t R = p[20], C = p[21], B = p[23], K = 8;
  std::memset(p + 24, 0, 512 - 24);
  uint32_t cursor = 512, shared_fill = 0;
  const std::vector<Entry>& keys = ours.keys[0];
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& k = keys[i].key;
    uint32_t trl = 0, dup = 0;
    while (trl < K && k[K - 1 - trl] == '\0') ++trl;
    if (i > 0)
      while (dup < K - trl && k[dup] == keys[i - 1].key[dup]) ++dup;
    if (i > 0 && dup > keys[i - 1].key.find_last_not_of('\0') + 1) ++shared_fill;
    const uint64_t v =
        static_cast<uint64_t>(keys[i].recno) | uint64_t{dup} << R | uint64_t{trl} << (R + C);
    for (uint32_t b = 0; b < B; ++b) p[24 + i * B + b] = static_cast<uint8_t>(v >> (8 * b));
    cursor -= K - dup - trl;
    std::memcpy(p + cursor, k.data() + dup, K - dup - trl);
  }
  PutLe16(p + 12, cursor - 24 - static_cast<uint32_t>(keys.size()) * B);
  ASSERT_GT(shared_fill, 0u) << "no key shares the fill of the key before it";
  WriteAll(path, bytes);

  const ParsedIndex back = ReadBack(path, IndexFile::kCdx);
  ASSERT_EQ(back.keys[0].size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(back.keys[0][i].key, keys[i].key) << "entry " << i;
    EXPECT_EQ(back.keys[0][i].key, CdxDouble(8190.0 + static_cast<double>(i))) << "entry " << i;
  }
  std::vector<std::string> problems = IndexFindings(*DefaultFileSystem(), t, 7, g.Scan());
  EXPECT_TRUE(problems.empty()) << problems[0];
}

}  // namespace
