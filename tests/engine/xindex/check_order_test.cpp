// The check of an index against the records takes a tree's entries in the
// order the tree keeps them.  A tree that keeps the records of one key in
// another order than a rebuild writes them (the newest first, say) is
// sound, in every format, whether a key has a few records or more than the
// check holds at once; an entry such a tree lacks is still found.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/commit.h"
#include "engine/xindex/generated_table.h"
#include "engine/xindex/xtable_support.h"
#include "xindex/entry_match.h"
#include "xindex/index_model.h"
#include "xindex/xindex.h"

namespace {

using namespace engine;
using namespace engine::xindex;
using namespace xindex_test;

void Rebuild(const XTable& t, const GenTable& g) {
  auto fs = DefaultFileSystem();
  core::Commit commit(*fs, t.dir, t.name);
  RebuildIndexes(*fs, t, static_cast<int64_t>(g.recs.size()), g.Scan(), commit);
  commit.Apply();
}

// A writer of one format.
using Writer = void (*)(File&, const ParsedIndex&, const std::vector<KeySpec>&,
                        const std::vector<KeyStream*>&);
void WriteCdxFile(File& out, const ParsedIndex& px, const std::vector<KeySpec>& specs,
                  const std::vector<KeyStream*>& streams) {
  WriteCdx(out, px, specs, streams);
}

// Rewrites the file with the records of every key in descending order,
// leaving out the entries of record `drop` (0: none).  Returns how many
// keys now have their records out of record order.
size_t RewriteNewestFirst(const std::string& path, IndexFile::Kind kind, Writer write,
                          const XTable& table, int64_t drop) {
  ParsedIndex px = ReadIndexFile(path, kind, &table);
  std::vector<KeySpec> specs;
  std::vector<std::unique_ptr<EntryStream>> own;
  std::vector<KeyStream*> streams;
  size_t reordered = 0;
  for (size_t t = 0; t < px.tags.size(); ++t) {
    specs.push_back(SettledSpec(px, t, table));
    std::vector<Entry> keys;
    for (const Entry& e : px.keys[t])
      if (e.recno != drop) keys.push_back(e);
    for (size_t i = 0; i < keys.size();) {
      size_t j = i;
      while (j < keys.size() && keys[j].key == keys[i].key) ++j;
      if (j - i > 1) ++reordered;
      std::reverse(keys.begin() + static_cast<std::ptrdiff_t>(i),
                   keys.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
    own.push_back(std::make_unique<EntryStream>(std::move(keys)));
    streams.push_back(own.back().get());
  }
  const std::string tmp = path + ".newest";
  {
    auto out = DefaultFileSystem()->Open(tmp, OpenMode::kCreateNew);
    write(*out, px, specs, streams);
  }
  std::filesystem::rename(tmp, path);
  return reordered;
}

TEST(XIndexCheckOrder, TheRecordsOfAKeyMayComeInAnyOrder) {
  struct Case {
    IndexFile::Kind kind;
    Writer write;
    const char* file;
    std::vector<TagDef> tags;
    const char* label;  // the first tag's, as findings name it
    int records;
    bool all_ok;  // every record's OK is T: one key holds them all
  };
  const std::vector<Case> cases = {
      {IndexFile::kNdx, WriteNdx, "T.NDX", {{"T", "BORN", "", 'D', 8}}, "T.NDX", 3000, false},
      {IndexFile::kMdx,
       WriteMdx,
       "T.MDX",
       {{"BYNAME", "UPPER(NAME)", "", 'C', 12}, {"BYBORN", "BORN", "", 'D', 8}},
       "T.MDX, tag BYNAME",
       3000,
       false},
      {IndexFile::kCdx,
       WriteCdxFile,
       "T.CDX",
       {{"BYOK", "OK", "", 'L', 1}, {"BYNAME", "UPPER(NAME)", "", 'C', 12}},
       "T.CDX, tag BYOK",
       3000,
       false},
      // More records of one key than the check holds at once.
      {IndexFile::kNtx,
       WriteNtx,
       "T.NTX",
       {{"T", "OK", "", 'L', 1}},
       "T.NTX",
       static_cast<int>(EntryMatch::kMaxHeld) + 5000,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    GenTable g(c.records, 31);
    if (c.all_ok)
      for (auto& r : g.recs) r[30] = 'T';
    testing_support::TempDir tmp;
    const std::string path = tmp / c.file;
    testing_support::CreateEmptyIndex(c.kind, path, c.tags);
    XTable t = g.Table(tmp.path(), "T.DBF", c.kind == IndexFile::kCdx);
    Rebuild(t, g);
    const int64_t n = static_cast<int64_t>(g.recs.size());
    ASSERT_EQ(IndexFindings(*DefaultFileSystem(), t, n, g.Scan()), std::vector<std::string>{});

    EXPECT_GT(RewriteNewestFirst(path, c.kind, c.write, t, 0), 0u);
    EXPECT_EQ(IndexFindings(*DefaultFileSystem(), t, n, g.Scan()), std::vector<std::string>{});

    // A live record the tree then lacks.
    int64_t drop = n / 2;
    while (g.recs[static_cast<size_t>(drop - 1)][0] == '*') ++drop;
    Rebuild(t, g);
    RewriteNewestFirst(path, c.kind, c.write, t, drop);
    std::vector<std::string> want = {std::string(c.label) + ": record " + std::to_string(drop) +
                                     " is missing"};
    std::vector<std::string> got = IndexFindings(*DefaultFileSystem(), t, n, g.Scan());
    // Every tag of the file lacks it.
    got.resize(std::min<size_t>(got.size(), 1));
    EXPECT_EQ(got, want);
  }
}

}  // namespace
