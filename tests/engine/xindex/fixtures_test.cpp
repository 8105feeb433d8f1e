// The index code against real index files written by other tools: tag
// lists, keys against the records, rebuilds that keep the logical content,
// damage found by the check and mended by a rebuild, and the Perl
// XBase::Index reader as an independent judge of the files we write.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/commit.h"
#include "engine/error.h"
#include "engine/xindex/xtable_support.h"
#include "support/needs.h"
#include "xindex/index_model.h"
#include "xindex/xindex.h"

namespace {

using namespace engine;
using namespace engine::xindex;
using namespace xindex_test;

struct FixtureCase {
  const char* dir;
  const char* dbf;
  std::vector<const char*> companions;  // files to copy beside the table
  // "NAME|Fields|Expression|For|options" per index, options as "U", "D", "E" letters.
  std::vector<const char*> tags;
  bool sound;  // the index agrees with the records
};

const std::vector<FixtureCase>& Cases() {
  static const std::vector<FixtureCase> cases = {
      {"apache-metamodel",
       "METER.DBF",
       {"METER.NDX"},
       {"METER||SCENARIO+P_INST+S_INST+A_INST+R_MULT+M_INST+G_BEG+T_BEG+G_NUM+A_NORM+F_KIND+F_TYPE+"
        "F_TOU+DATE_N+"
        "UTILCALC||E"},
       true},
      {"emelhu-NDbfReaderEx", "test_ix.DBF", {"test_ix.NDX"}, {"test_ix|AAA|aaa||"}, true},
      {"iryndin-jdbf/memo1",
       "texto.dbf",
       {"TEXTO.CDX", "texto.fpt"},
       {"ITEXTO||PADR(texver,5)||E"},
       true},
      {"albfernandez-javadbf/fixtures/foxpro-xsource",
       "foxref_ref.dbf",
       {"foxref_ref.cdx", "foxref_ref.fpt"},
       {"REFTYPE|REFTYPE|reftype||", "SETID|SETID|setid||", "REFID|REFID|refid||",
        "UNIQUEID|UNIQUEID|uniqueid||", "FILEID|FILEID|fileid||", "CHECKED|CHECKED|checked||",
        "INACTIVE|INACTIVE|inactive||"},
       true},
      {"luads-php-xbase/foxpro",
       "issue115.dbf",
       {"issue115.cdx"},
       {"DENUMIRE|DENUMIRE|denumire||", "COD|COD|cod|.NOT.DELETED()|"},
       false},
      {"xbase64-mdx",
       "CUST.DBF",
       {"CUST.MDX"},
       {"TAGNAME|NAME|NAME||", "TAGCITY|CITY|CITY||"},
       true},
      {"xbase64-mdx",
       "ORDERS.DBF",
       {"ORDERS.MDX"},
       {"ORDID|ID|ID||U", "ORDNAME|NAME|NAME||", "ORDBORN|BORN|BORN||", "ORDAMT|AMT|AMT||",
        "ORDCITY||UPPER(CITY)+NAME||E", "ORDLIVE|NAME|NAME|.NOT. DELETED()|"},
       true},
  };
  return cases;
}

std::string Describe(const IndexInfo& i) {
  std::string opts;
  if (i.Options & ixUnique) opts += "U";
  if (i.Options & ixDescending) opts += "D";
  if (i.Options & ixExpression) opts += "E";
  return i.Name + "|" + i.Fields + "|" + i.Expression + "|" + i.ForExpression + "|" + opts;
}

// A fixture table copied into a temporary folder.
struct Copied {
  testing_support::TempDir tmp;
  LoadedTable t;
  Copied(const std::string& fixtures, const FixtureCase& c) {
    std::vector<std::string> names{c.dbf};
    for (auto* n : c.companions) names.push_back(n);
    CopyFiles(fixtures + "/" + c.dir, names, tmp.path());
    t = LoadDbf(tmp.path(), c.dbf);
  }
};

ParsedIndex ReadWithKeys(const std::string& path, IndexFile::Kind kind) {
  return ReadIndexFile(path, kind);
}

// Keys in a form that two writers of one format must agree on: MDX numbers
// by value (writers differ in the BCD digit-count byte), others as bytes.
std::vector<std::pair<std::string, int64_t>> Logical(const ParsedIndex& px, size_t tag) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const Entry& e : px.keys[tag]) {
    std::string k = e.key;
    if (px.kind == IndexFile::kMdx && px.tags[tag].key.type == 'N') {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.10g", MdxBcdValue(k));
      k = buf;
    }
    out.emplace_back(k, e.recno);
  }
  return out;
}

void Rebuild(const LoadedTable& t) {
  auto fs = DefaultFileSystem();
  core::Commit commit(*fs, t.table.dir, t.table.name);
  RebuildIndexes(*fs, t.table, t.records, t.Scan(), commit);
  commit.Apply();
}

std::vector<std::string> Verify(const LoadedTable& t) {
  auto fs = DefaultFileSystem();
  std::vector<std::string> problems = IndexFindings(*fs, t.table, t.records, t.Scan());
  return problems;
}

TEST(XIndexFixtures, TagListsAreReadAsStored) {
  REQUIRE_FIXTURES(fixtures);
  auto fs = DefaultFileSystem();
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.dbf);
    Copied copy(fixtures, c);
    std::vector<IndexInfo> got = ReadIndexes(*fs, copy.t.table);
    std::vector<std::string> described;
    for (const auto& i : got) described.push_back(Describe(i));
    std::vector<std::string> want(c.tags.begin(), c.tags.end());
    EXPECT_EQ(described, want);
    for (const auto& i : got) EXPECT_EQ(i.File, c.companions[0]);
  }
}

TEST(XIndexFixtures, SoundFilesAgreeWithTheirRecordsAndStaleOnesDoNot) {
  REQUIRE_FIXTURES(fixtures);
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.dbf);
    Copied copy(fixtures, c);
    std::vector<std::string> problems = Verify(copy.t);
    if (c.sound) {
      EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0]);
    } else {
      ASSERT_FALSE(problems.empty());
      EXPECT_NE(problems[0].find("issue115.cdx, tag "), std::string::npos) << problems[0];
      EXPECT_NE(problems[0].find("record "), std::string::npos) << problems[0];
    }
  }
}

TEST(XIndexFixtures, RebuildKeepsTagsAndLogicalContent) {
  REQUIRE_FIXTURES(fixtures);
  auto fs = DefaultFileSystem();
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.dbf);
    Copied copy(fixtures, c);
    const auto files = ListIndexFiles(copy.t.table);
    ASSERT_EQ(files.size(), 1u);
    const std::string path = copy.tmp / files[0].name;
    ParsedIndex before = ReadWithKeys(path, files[0].kind);
    std::vector<IndexInfo> tags_before = ReadIndexes(*fs, copy.t.table);
    Rebuild(copy.t);
    ParsedIndex after = ReadWithKeys(path, files[0].kind);
    std::vector<IndexInfo> tags_after = ReadIndexes(*fs, copy.t.table);
    ASSERT_EQ(tags_after.size(), tags_before.size());
    for (size_t i = 0; i < tags_before.size(); ++i)
      EXPECT_EQ(Describe(tags_after[i]), Describe(tags_before[i]));
    EXPECT_TRUE(Verify(copy.t).empty());
    if (!c.sound) continue;
    for (size_t t = 0; t < before.tags.size(); ++t) {
      SCOPED_TRACE(before.tags[t].name);
      EXPECT_EQ(Logical(after, t), Logical(before, t));
      // Expressions and options stay byte for byte.
      const std::string& hb =
          before.tags[t].raw_header.empty() ? before.raw_header : before.tags[t].raw_header;
      const std::string& ha =
          after.tags[t].raw_header.empty() ? after.raw_header : after.tags[t].raw_header;
      EXPECT_EQ(ha.substr(8, 12), hb.substr(8, 12));
      EXPECT_EQ(ha.substr(21, 226), hb.substr(21, 226));
      EXPECT_EQ(ha.substr(256), hb.substr(256));
    }
  }
}

TEST(XIndexFixtures, StaleIndexIsMendedByRebuild) {
  REQUIRE_FIXTURES(fixtures);
  const FixtureCase& c = Cases()[4];
  Copied copy(fixtures, c);
  ASSERT_FALSE(Verify(copy.t).empty());
  Rebuild(copy.t);
  EXPECT_TRUE(Verify(copy.t).empty());
  ParsedIndex px = ReadWithKeys(copy.tmp / "issue115.cdx", IndexFile::kCdx);
  ASSERT_EQ(px.tags.size(), 2u);
  // Every record is in DENUMIRE; COD keeps out the deleted ones only.
  EXPECT_EQ(px.keys[1].size(), static_cast<size_t>(copy.t.records));
}

// Damage that a check must name, each mended by a rebuild.
TEST(XIndexFixtures, DamageIsFoundAndMended) {
  REQUIRE_FIXTURES(fixtures);
  struct Damage {
    size_t fixture;
    const char* file;
    size_t offset;  // byte to change
    uint8_t value;
    const char* finding;
  };
  const std::vector<Damage> damages = {
      // test_ix.NDX leaf 1, entry 0: record number 11 -> 12.
      {1, "test_ix.NDX", 0x200 + 8, 12, "record 11 is missing"},
      // test_ix.NDX root (block 5), first key: below the keys of its child.
      {1, "test_ix.NDX", 5 * 512 + 4 + 8, 0x01, "below the keys it should bound"},
      // METER.NDX leaf: first key's first digit changed.
      {0, "METER.NDX", 0x20C, '9', "out of order"},
      // foxref REFTYPE root leaf: first entry's record number.
      {3, "foxref_ref.cdx", 0xA00 + 24, 0x4F, "is indexed"},
      // CUST.MDX: a key byte of TAGNAME's leaf (page 6).
      {5, "CUST.MDX", 6 * 512 + 12, 'z', "record"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.file);
    Copied copy(fixtures, Cases()[d.fixture]);
    std::string path = copy.tmp / d.file;
    std::string bytes = ReadAll(path);
    ASSERT_LT(d.offset, bytes.size());
    ASSERT_NE(static_cast<uint8_t>(bytes[d.offset]), d.value);
    bytes[d.offset] = static_cast<char>(d.value);
    WriteAll(path, bytes);
    std::vector<std::string> problems = Verify(copy.t);
    ASSERT_FALSE(problems.empty());
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_NE(all.find(d.finding), std::string::npos) << all;
    EXPECT_NE(all.find(d.file), std::string::npos) << all;
    Rebuild(copy.t);
    EXPECT_TRUE(Verify(copy.t).empty());
  }
}

TEST(XIndexFixtures, BrokenStructureIsAnErrorNamingTheFile) {
  REQUIRE_FIXTURES(fixtures);
  auto fs = DefaultFileSystem();
  struct Cut {
    size_t fixture;
    const char* file;
    size_t offset;
    uint8_t value;
  };
  const std::vector<Cut> cuts = {
      {1, "test_ix.NDX", 0, 0x40},     // root block beyond the end
      {5, "CUST.MDX", 22, 0x03},       // block size no multiple of 512
      {3, "foxref_ref.cdx", 0, 0x30},  // directory root inside the header... misaligned
      {2, "TEXTO.CDX", 0x0C, 0xFF},    // directory key length 255
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.file);
    Copied copy(fixtures, Cases()[c.fixture]);
    std::string path = copy.tmp / c.file;
    std::string bytes = ReadAll(path);
    bytes[c.offset] = static_cast<char>(c.value);
    WriteAll(path, bytes);
    try {
      ReadIndexes(*fs, copy.t.table);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
    }
    // A rebuild refuses too and leaves the file as it was.
    core::Commit commit(*fs, copy.t.table.dir, copy.t.table.name);
    EXPECT_THROW(RebuildIndexes(*fs, copy.t.table, copy.t.records, copy.t.Scan(), commit), Error);
    EXPECT_EQ(ReadAll(path), bytes);
  }
}

TEST(XIndexFixtures, MissingProductionIndexIsNamed) {
  REQUIRE_FIXTURES(fixtures);
  auto fs = DefaultFileSystem();
  testing_support::TempDir tmp;
  CopyFiles(fixtures + "/xbase64-mdx", {"CUST.DBF"}, tmp.path());
  LoadedTable t = LoadDbf(tmp.path(), "CUST.DBF");
  // Every name the structural index could have is named.
  auto missing = MissingProduction(t.table);
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("CUST.MDX, CUST.CDX or CUST.NSX"), std::string::npos) << *missing;
  EXPECT_TRUE(ReadIndexes(*fs, t.table).empty());
  // Nothing is left to rebuild it from: a rebuild passes it over, the check names it.
  core::Commit commit(*fs, t.table.dir, t.table.name);
  EXPECT_NO_THROW(RebuildIndexes(*fs, t.table, t.records, t.Scan(), commit));
  std::vector<std::string> problems = IndexFindings(*fs, t.table, t.records, t.Scan());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("CUST.MDX"), std::string::npos) << problems[0];
}

// The Perl reader finds the same keys and records, in the same order, as
// our reader: in the files of the other tools and in the files we rebuilt.
TEST(XIndexFixtures, PerlReaderAgreesBeforeAndAfterRebuild) {
  REQUIRE_FIXTURES(fixtures);
  if (!HavePerlOracle()) TABULON_SKIP_WITHOUT("perl XBase::Index is not installed; skipped");
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.dbf);
    Copied copy(fixtures, c);
    const auto files = ListIndexFiles(copy.t.table);
    ASSERT_EQ(files.size(), 1u);
    const std::string path = copy.tmp / files[0].name;
    ExpectPerlAgrees(path, files[0].kind, copy.t.table);
    Rebuild(copy.t);
    ExpectPerlAgrees(path, files[0].kind, copy.t.table);
  }
}

}  // namespace
