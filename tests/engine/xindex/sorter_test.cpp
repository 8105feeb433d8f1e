// The key sorter beyond its memory budget: runs spilled to temporary
// files and merged in several passes give the order a plain comparison
// sort gives, for keys of a few letters, for keys that differ in every
// byte after a shared lead and for keys that differ just past the bytes
// sorted first (unique tags keeping the lowest record of each key), its
// files go
// through the FileSystem it was given, and none keeps a name that a killed
// process would leave behind.
#include "sort/sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/filesystem.h"
#include "engine/xindex/xtable_support.h"
#include "xindex/keys.h"

namespace {

using namespace engine;
using namespace engine::sort;
using namespace engine::xindex;
using xindex_test::CountingFs;

struct Item {
  std::string key;
  int64_t recno;
};

std::vector<Item> RandomItems(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Item> items;
  for (size_t i = 0; i < n; ++i) {
    std::string k(10, ' ');
    for (size_t c = 0; c < 1 + rng() % 3; ++c)
      k[c] = static_cast<char>('A' + rng() % 5);  // many equal keys
    items.push_back({k, static_cast<int64_t>(i + 1)});
  }
  return items;
}

// Keys that all begin with the same bytes and then differ in every byte
// (the in-memory sort orders them by the bytes after the shared ones).
std::vector<Item> SharedLeadItems(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Item> items;
  for (size_t i = 0; i < n; ++i) {
    std::string k = "cu";
    while (k.size() < 10) k += static_cast<char>(rng() % 4 == 0 ? ' ' : rng() % 256);
    items.push_back({k, static_cast<int64_t>(rng() % 1000000 + 1)});
  }
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.recno < b.recno; });
  items.erase(std::unique(items.begin(), items.end(),
                          [](const Item& a, const Item& b) { return a.recno == b.recno; }),
              items.end());
  std::shuffle(items.begin(), items.end(), rng);
  return items;
}

// Keys added in record order that differ in their first byte and in their
// ninth, just past the 8 bytes the in-memory sort orders by first, and
// share the padding after it.
std::vector<Item> LateByteItems(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Item> items;
  for (size_t i = 0; i < n; ++i) {
    std::string k = "A-------- ";
    k[0] = static_cast<char>('A' + rng() % 3);
    k[8] = static_cast<char>('A' + rng() % 3);
    items.push_back({k, static_cast<int64_t>(i + 1)});
  }
  return items;
}

std::vector<Item> Drain(KeySorter& s) {
  std::vector<Item> out;
  Item it;
  while (s.NextSorted(&it.key, &it.recno)) out.push_back(it);
  return out;
}

TEST(XIndexSorter, SpilledRunsMergedInPassesGiveTheInMemoryOrder) {
  KeySpec key_def;
  key_def.kind = IndexFile::kNdx;
  key_def.type = 'C';
  key_def.length = 10;
  for (const std::vector<Item>& items :
       {RandomItems(20000, 3), SharedLeadItems(20000, 4), LateByteItems(20000, 5)}) {
    struct Case {
      size_t budget;
      bool unique;
      bool spills;     // writes runs
      bool multipass;  // more runs than one merge takes
    };
    const std::vector<Case> cases = {
        {size_t{256} << 20, false, false, false},
        {size_t{256} << 20, true, false, false},
        {4096, false, true, true},  // runs of about 100 entries, merged two at a time
        {4096, true, true, true},
        {300000, false, true, false},  // a few runs, one merge
    };
    std::vector<Item> want_all, want_unique;
    {
      std::vector<Item> sorted = items;
      std::sort(sorted.begin(), sorted.end(), [](const Item& a, const Item& b) {
        return a.key != b.key ? a.key < b.key : a.recno < b.recno;
      });
      want_all = sorted;
      for (const Item& it : sorted)
        if (want_unique.empty() || want_unique.back().key != it.key) want_unique.push_back(it);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.budget) + (c.unique ? " unique" : ""));
      CountingFs fs;
      {
        KeySorter s(fs, "", SortFormOf(key_def), c.budget);
        for (const Item& it : items) s.Add(it.key, it.recno);
        s.Finish(c.unique);
        EXPECT_EQ(s.spilled_runs() > 0, c.spills);
        EXPECT_EQ(s.merge_passes() > 1, c.multipass);
        const std::vector<Item>& want = c.unique ? want_unique : want_all;
        EXPECT_EQ(s.Count(), want.size());
        std::vector<Item> got = Drain(s);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i].key, want[i].key) << i;
          ASSERT_EQ(got[i].recno, want[i].recno) << i;
        }
        EXPECT_EQ(fs.created > 0, c.spills);
        // Each temporary file lost its name as soon as it was made.
        EXPECT_TRUE(fs.live.empty());
      }
      EXPECT_TRUE(fs.live.empty());
    }
  }
}

TEST(XIndexSorter, AbandonedSortLeavesNoFiles) {
  KeySpec key_def;
  key_def.kind = IndexFile::kCdx;
  key_def.type = 'C';
  key_def.length = 10;
  CountingFs fs;
  {
    KeySorter s(fs, "", SortFormOf(key_def), 4096);
    for (const Item& it : RandomItems(5000, 9)) s.Add(it.key, it.recno);
    // Runs are on disk, never merged, and none has a name left that a
    // process killed now would leave behind.
    EXPECT_GT(fs.created, 1);
    EXPECT_TRUE(fs.live.empty());
  }
  EXPECT_TRUE(fs.live.empty());
}

}  // namespace
