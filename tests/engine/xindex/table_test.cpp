// Indexes through the table engine: ListIndexes, Reindex, Pack and Zap on
// copies of real tables with MDX, CDX and NDX files, the tags read back
// against the records and by the Perl reader, and the crash safety of
// reindex and pack with indexes.
#include "engine/table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/dbf/dbf_test_util.h"
#include "engine/error.h"
#include "engine/xindex/xtable_support.h"
#include "support/forwarding_fs.h"
#include "xindex/index_model.h"
#include "xindex/xindex.h"

namespace {

using namespace engine;
using namespace engine::xindex;
using namespace xindex_test;
namespace stdfs = std::filesystem;

struct TableCase {
  const char* dir;
  const char* dbf;
  std::vector<const char*> companions;
};

const std::vector<TableCase>& Tables() {
  static const std::vector<TableCase> t = {
      {"xbase64-mdx", "ORDERS.DBF", {"ORDERS.MDX"}},
      {"xbase64-mdx", "CUST.DBF", {"CUST.MDX"}},
      {"albfernandez-javadbf/fixtures/foxpro-xsource",
       "foxref_ref.dbf",
       {"foxref_ref.cdx", "foxref_ref.fpt"}},
      {"iryndin-jdbf/memo1", "texto.dbf", {"TEXTO.CDX", "texto.fpt"}},
      {"luads-php-xbase/foxpro", "issue115.dbf", {"issue115.cdx"}},
      {"emelhu-NDbfReaderEx", "test_ix.DBF", {"test_ix.NDX"}},
      {"apache-metamodel", "METER.DBF", {"METER.NDX"}},
  };
  return t;
}

std::string CopyCase(const std::string& fixtures, const TableCase& c, const std::string& to) {
  std::vector<std::string> names{c.dbf};
  for (auto* n : c.companions) names.push_back(n);
  CopyFiles(fixtures + "/" + c.dir, names, to);
  return to + "/" + c.dbf;
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : stdfs::directory_iterator(dir))
    out[e.path().filename().string()] = ReadAll(e.path().string());
  return out;
}

std::string Describe(const std::vector<IndexInfo>& v) {
  std::string s;
  for (const auto& i : v)
    s += i.Name + "|" + i.Fields + "|" + i.Expression + "|" + i.ForExpression + "|" +
         std::to_string(i.Options) + "|" + i.File + "\n";
  return s;
}

IndexFile::Kind KindOf(const std::string& name) {
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".MDX" ? IndexFile::kMdx : ext == ".CDX" ? IndexFile::kCdx : IndexFile::kNdx;
}

TEST(XIndexTable, ReindexPackAndZapKeepEveryTagSound) {
  REQUIRE_FIXTURES(fixtures);
  for (const auto& c : Tables()) {
    SCOPED_TRACE(c.dbf);
    for (const char* op : {"reindex", "pack", "zap"}) {
      SCOPED_TRACE(op);
      testing_support::TempDir tmp;
      std::string path = CopyCase(fixtures, c, tmp.path());
      std::string before_tags;
      int64_t live = 0;
      {
        auto t = OpenTablePath(nullptr, path, true);
        before_tags = Describe(t->ListIndexes());
        EXPECT_FALSE(t->ListIndexes().empty());
        live = t->CountRecords();
        if (std::string(op) == "reindex") t->Reindex();
        if (std::string(op) == "pack") t->Pack();
        if (std::string(op) == "zap") t->Zap();
      }
      auto t = OpenTablePath(nullptr, path, true);
      EXPECT_EQ(Describe(t->ListIndexes()), before_tags);
      VerifyReport rep = t->Verify();
      EXPECT_TRUE(rep.ok()) << rep.Text();
      EXPECT_EQ(t->CountRecords(), std::string(op) == "zap" ? 0 : live);
      t.reset();
      // The keys follow the records of the new table, and the Perl reader
      // reads them as we do.
      LoadedTable lt = LoadDbf(tmp.path(), c.dbf);
      ExpectPerlAgrees(tmp / c.companions[0], KindOf(c.companions[0]), lt.table);
      std::vector<std::string> problems =
          IndexFindings(*DefaultFileSystem(), lt.table, lt.records, lt.Scan());
      EXPECT_TRUE(problems.empty()) << problems[0];
    }
  }
}

TEST(XIndexTable, PackDropsDeletedRecordsFromEveryTag) {
  REQUIRE_FIXTURES(fixtures);
  testing_support::TempDir tmp;
  std::string path = CopyCase(fixtures, Tables()[0], tmp.path());
  {
    auto t = OpenTablePath(nullptr, path, true);
    ASSERT_EQ(t->structure().deleted_records, 139);
    t->Pack();
  }
  std::string bytes = ReadAll(tmp / "ORDERS.MDX");
  MemorySource src(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ParsedIndex px = ReadMdx(src, "ORDERS.MDX", true);
  ASSERT_EQ(px.tags.size(), 6u);
  for (size_t t = 0; t < px.tags.size(); ++t) {
    EXPECT_EQ(px.keys[t].size(), 2861u) << px.tags[t].name;
    for (const Entry& e : px.keys[t]) EXPECT_LE(e.recno, 2861);
  }
}

// What a rebuild cannot reproduce is refused by reindex, pack and zap
// alike, with an error naming the file and what it cannot do, and the
// directory stays as it was: a key expression with an unknown function, a
// FOR condition naming no field, a FoxPro tag of another collation.
TEST(XIndexTable, WhatCannotBeRebuiltIsRefusedAndNothingChanges) {
  REQUIRE_FIXTURES(fixtures);
  struct Refusal {
    size_t table;                    // in Tables()
    const char* index;               // the file to patch
    std::string tag;                 // "" for the file header
    size_t offset;                   // in the tag header (or the file header)
    std::string bytes;               // written there
    std::vector<std::string> texts;  // in the error
  };
  const std::vector<Refusal> refusals = {
      {5, "test_ix.NDX", "", 24, std::string("MYHASH(aaa)") + '\0', {"test_ix.NDX", "MYHASH(aaa)"}},
      {0,
       "ORDERS.MDX",
       "ORDLIVE",
       762,
       std::string("NOSUCH > 1") + '\0',
       {"ORDERS.MDX", "ORDLIVE", "NOSUCH > 1"}},
      {2,
       "foxref_ref.cdx",
       "REFID",
       0x1EE,
       "GENERAL",
       {"foxref_ref.cdx", "REFID", "collation GENERAL"}},
  };
  for (const auto& r : refusals) {
    for (const char* op : {"reindex", "pack", "zap"}) {
      SCOPED_TRACE(std::string(r.index) + " " + op);
      testing_support::TempDir tmp;
      std::string path = CopyCase(fixtures, Tables()[r.table], tmp.path());
      const std::string index = tmp / r.index;
      size_t base = 0;
      if (!r.tag.empty()) {
        ParsedIndex px = ReadIndexFile(index, KindOf(r.index));
        for (const auto& t : px.tags)
          if (t.name == r.tag) base = t.header_offset;
        ASSERT_NE(base, 0u) << r.tag;
      }
      std::string bytes = ReadAll(index);
      bytes.replace(base + r.offset, r.bytes.size(), r.bytes);
      WriteAll(index, bytes);
      auto before = Snapshot(tmp.path());
      {
        auto t = OpenTablePath(nullptr, path, true);
        EXPECT_FALSE(t->ListIndexes().empty());  // the tags are still listed
        try {
          if (std::string(op) == "reindex") t->Reindex();
          if (std::string(op) == "pack") t->Pack();
          if (std::string(op) == "zap") t->Zap();
          ADD_FAILURE() << "not refused";
        } catch (const Error& e) {
          EXPECT_EQ(e.kind(), ErrorKind::kUnsupported);
          for (const auto& text : r.texts)
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
      }
      EXPECT_EQ(Snapshot(tmp.path()), before);
    }
  }
}

// `tabledb verify` over a table whose record no longer agrees with its
// index: exit status 1 and a finding naming the file, the tag and the
// record; `tabledb reindex` mends it.
TEST(XIndexTable, TabledbVerifyNamesFileTagAndRecord) {
  REQUIRE_FIXTURES(fixtures);
  testing_support::TempDir tmp;
  const std::string path = CopyCase(fixtures, Tables()[0], tmp.path());
  LoadedTable lt = LoadDbf(tmp.path(), "ORDERS.DBF");
  size_t name_at = 0;
  for (const auto& f : lt.table.fields)
    if (f.name == "NAME")
      name_at = static_cast<size_t>(lt.header_len + 4 * lt.table.record_size + f.offset);
  ASSERT_GT(name_at, 0u);
  std::string bytes = ReadAll(path);
  ASSERT_EQ(bytes[static_cast<size_t>(lt.header_len + 4 * lt.table.record_size)],
            ' ');  // record 5 is live
  bytes.replace(name_at, 4, "~~~~");
  WriteAll(path, bytes);
  auto bad = dbf_test::Tool("verify " + dbf_test::Quote(path));
  EXPECT_EQ(bad.rc, 1);
  EXPECT_NE(bad.out.find("ORDERS.MDX, tag ORDNAME: record 5 is indexed under"), std::string::npos)
      << bad.out;
  EXPECT_NE(bad.out.find("ORDERS.MDX, tag ORDCITY: record 5"), std::string::npos) << bad.out;
  EXPECT_EQ(dbf_test::Tool("reindex " + dbf_test::Quote(path)).rc, 0);
  auto good = dbf_test::Tool("verify " + dbf_test::Quote(path));
  EXPECT_EQ(good.rc, 0) << good.out;
  EXPECT_EQ(good.out, "ok\n");
}

// A file system that fails one chosen rename: the commit point is the
// journal's rename, later renames put the staged files in place.
class FailRenameFs : public testing_support::ForwardingFileSystem {
 public:
  explicit FailRenameFs(int fail_at) : fail_at_(fail_at) {}
  void Rename(const std::string& a, const std::string& b) override {
    if (++renames_ == fail_at_) throw Error(ErrorKind::kIO, "injected rename failure");
    ForwardingFileSystem::Rename(a, b);
  }
  int renames() const { return renames_; }

 private:
  int fail_at_;
  int renames_ = 0;
};

TEST(XIndexTable, InterruptedReindexAndPackEndOldOrNew) {
  REQUIRE_FIXTURES(fixtures);
  for (const char* op : {"reindex", "pack"}) {
    // Pack replaces table and index (renames 2 and 3 after the journal).
    for (int fail_at = 1; fail_at <= 3; ++fail_at) {
      SCOPED_TRACE(std::string(op) + " " + std::to_string(fail_at));
      testing_support::TempDir tmp;
      std::string path = CopyCase(fixtures, Tables()[0], tmp.path());
      auto before = Snapshot(tmp.path());
      auto fs = std::make_shared<FailRenameFs>(fail_at);
      bool failed = false;
      {
        auto t = OpenTablePath(fs, path, true);
        try {
          if (std::string(op) == "reindex")
            t->Reindex();
          else
            t->Pack();
        } catch (const Error&) {
          failed = true;
        }
      }
      if (!failed) continue;                        // fewer renames than fail_at
      auto t = OpenTablePath(nullptr, path, true);  // finishes or undoes the commit
      VerifyReport rep = t->Verify();
      EXPECT_TRUE(rep.ok()) << rep.Text();
      const int64_t n = t->structure().header_records;
      t.reset();
      if (fail_at == 1) {
        EXPECT_EQ(Snapshot(tmp.path()), before);
      } else {
        EXPECT_EQ(n, std::string(op) == "pack" ? 2861 : 3000);
      }
      for (auto& e : stdfs::directory_iterator(tmp.path()))
        if (e.path().filename() != ".tdbgenerations") {  // the earlier generations' folder
          EXPECT_EQ(e.path().filename().string().find(".tdb"), std::string::npos) << e.path();
        }
    }
  }
}

}  // namespace
