// The match of a tree's walk with the records' sorted keys, against a plain
// reference (the two sets of entries and their differences): walks in key
// order whatever the order of the records of one key, unique tags, deleted
// records, too many records of one key to hold, and walks the match cannot
// take (keys that fall), which sorted and matched afresh give the
// reference all the same.
#include "xindex/entry_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

using engine::xindex::EntryMatch;
using engine::xindex::SortedEntries;
using engine::xindex::Unmatched;

using Key = uint32_t;  // kept as 4 big-endian bytes, so byte order is key order
using Entries = std::vector<std::pair<Key, int64_t>>;

std::vector<uint8_t> Bytes(Key k, int64_t recno) {
  std::vector<uint8_t> e(12);
  for (int i = 0; i < 4; ++i) e[static_cast<size_t>(i)] = static_cast<uint8_t>(k >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i)
    e[4 + static_cast<size_t>(i)] =
        static_cast<uint8_t>(static_cast<uint64_t>(recno) >> (56 - 8 * i));
  return e;
}

class VectorEntries : public SortedEntries {
 public:
  explicit VectorEntries(Entries e) : e_(std::move(e)) { std::sort(e_.begin(), e_.end()); }
  const uint8_t* NextBytes() override {
    if (at_ >= e_.size()) return nullptr;
    cur_ = Bytes(e_[at_].first, e_[at_].second);
    ++at_;
    return cur_.data();
  }

 private:
  Entries e_;
  size_t at_ = 0;
  std::vector<uint8_t> cur_;
};

// record -> key, as Unmatched keeps them.
using ByRecord = std::map<int64_t, Key>;

ByRecord Decode(const std::unordered_map<int64_t, std::string>& m) {
  ByRecord out;
  for (const auto& [rec, k] : m) {
    Key key = 0;
    for (unsigned char c : k) key = (key << 8) | c;
    out[rec] = key;
  }
  return out;
}

// The reference: extra = in the tree, not among the records' entries;
// missing = the records' live entries the tree lacks, or for a unique tag
// the lowest live record of each key none of whose records the tree holds.
void Reference(const Entries& tree, const Entries& records, bool unique,
               const std::set<int64_t>& deleted, ByRecord* extra, ByRecord* missing) {
  const std::set<std::pair<Key, int64_t>> t(tree.begin(), tree.end()),
      r(records.begin(), records.end());
  for (const auto& e : t)
    if (!r.count(e)) (*extra)[e.second] = e.first;
  std::map<Key, std::vector<int64_t>> by_key;
  for (const auto& e : r) by_key[e.first].push_back(e.second);
  for (const auto& [k, recs] : by_key) {
    if (unique) {
      if (std::any_of(recs.begin(), recs.end(), [&](int64_t x) { return t.count({k, x}) > 0; }))
        continue;
      for (int64_t x : recs)
        if (!deleted.count(x)) {
          (*missing)[x] = k;
          break;
        }
    } else {
      for (int64_t x : recs)
        if (!t.count({k, x}) && !deleted.count(x)) (*missing)[x] = k;
    }
  }
}

struct Outcome {
  bool void_match = false;
  ByRecord extra, missing;
};

Outcome Match(const Entries& walk, const Entries& records, bool unique,
              const std::set<int64_t>& deleted) {
  VectorEntries src(records);
  EntryMatch m(src, 4, unique, [&](int64_t r) { return deleted.count(r) > 0; });
  Outcome out;
  for (const auto& [k, rec] : walk) {
    const auto b = Bytes(k, rec);
    if (!m.Walked(b.data(), rec)) break;
  }
  out.void_match = m.void_match();
  if (!out.void_match) {
    m.End();
    out.extra = Decode(m.unmatched().extra);
    out.missing = Decode(m.unmatched().missing);
  }
  return out;
}

// What a check does with a walk the match cannot take: the walk's entries
// sorted, then matched afresh.
Outcome MatchSorted(Entries walk, const Entries& records, bool unique,
                    const std::set<int64_t>& deleted) {
  std::sort(walk.begin(), walk.end());
  return Match(walk, records, unique, deleted);
}

// A table of n records whose keys repeat (key = recno % distinct), some
// deleted; the tree: the records' entries with some dropped, some moved to
// another key and some for records that are not among them.
struct Case {
  const char* what;
  int n, distinct;
  bool unique;
  // Orders the walk: key order, with each key's records in some order.
  enum Order { kRecordOrder, kReversed, kShuffled } order;
};

void Build(const Case& c, unsigned seed, Entries* walk, Entries* records,
           std::set<int64_t>* deleted) {
  std::mt19937 rng(seed);
  for (int64_t r = 1; r <= c.n; ++r) {
    const Key k = static_cast<Key>(r % c.distinct) * 7;
    records->emplace_back(k, r);
    if (rng() % 9 == 0) deleted->insert(r);
  }
  std::map<Key, std::vector<int64_t>> tree;
  std::set<Key> taken;
  for (const auto& [k, r] : *records) {
    const unsigned roll = rng() % 50;
    if (roll == 0) continue;                                   // missing
    const Key at = roll == 1 ? k + 3 : k;                      // under another key
    if (c.unique && (taken.count(at) && roll != 2)) continue;  // a unique tree: one per key
    taken.insert(at);
    tree[at].push_back(r);
  }
  tree[static_cast<Key>(c.distinct) * 7 + 1].push_back(c.n + 5);  // a record that is not there
  for (auto& [k, recs] : tree) {
    if (c.order == Case::kReversed) std::reverse(recs.begin(), recs.end());
    if (c.order == Case::kShuffled) std::shuffle(recs.begin(), recs.end(), rng);
    for (int64_t r : recs) walk->emplace_back(k, r);
  }
}

TEST(EntryMatch, GivesTheDifferencesOfTheTwoSetsWhateverTheOrderOfAKeysRecords) {
  const std::vector<Case> cases = {
      {"distinct keys", 3000, 3000, false, Case::kRecordOrder},
      {"repeated keys, in record order", 3000, 40, false, Case::kRecordOrder},
      {"repeated keys, reversed", 3000, 40, false, Case::kReversed},
      {"repeated keys, shuffled", 3000, 40, false, Case::kShuffled},
      {"unique tag", 3000, 200, true, Case::kRecordOrder},
      {"unique tag, shuffled", 3000, 200, true, Case::kShuffled},
      {"one key for all, shuffled", 2000, 1, false, Case::kShuffled},
  };
  for (const auto& c : cases) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
      Entries walk, records;
      std::set<int64_t> deleted;
      Build(c, seed, &walk, &records, &deleted);
      ByRecord extra, missing;
      Reference(walk, records, c.unique, deleted, &extra, &missing);
      ASSERT_FALSE(extra.empty());
      const Outcome got = Match(walk, records, c.unique, deleted);
      ASSERT_FALSE(got.void_match);
      EXPECT_EQ(got.extra, extra);
      EXPECT_EQ(got.missing, missing);
    }
  }
}

TEST(EntryMatch, AWalkItCannotTakeEndsTheMatchAndSortedGivesTheReference) {
  const size_t held = EntryMatch::kMaxHeld;
  struct Walk {
    const char* what;
    Entries entries;
    bool takes;
  };
  // More records of one key than are held, and some of another.
  Entries records, fives, nines;
  for (int64_t r = 1; r <= static_cast<int64_t>(held) + 200; ++r)
    (r <= static_cast<int64_t>(held) + 100 ? fives : nines)
        .emplace_back(r <= static_cast<int64_t>(held) + 100 ? 5 : 9, r);
  records = fives;
  records.insert(records.end(), nines.begin(), nines.end());
  // The tree lacks records 4 and 7 and holds one that is not there.
  auto tree_of = [](Entries e) {
    e.erase(std::remove_if(e.begin(), e.end(),
                           [](const auto& x) { return x.second == 4 || x.second == 7; }),
            e.end());
    return e;
  };
  fives = tree_of(fives);
  fives.emplace_back(5, static_cast<int64_t>(held) + 1000);
  Entries falling = nines;  // the key falls
  falling.insert(falling.end(), fives.begin(), fives.end());
  Entries many_in_order = fives;
  many_in_order.insert(many_in_order.end(), nines.begin(), nines.end());
  Entries many_then_back = many_in_order;  // one falls back after more than are held
  std::swap(many_then_back[held + 10], many_then_back[held + 12]);
  Entries held_reversed = many_in_order;  // out of order among the first, more than are held
  std::reverse(held_reversed.begin(), held_reversed.begin() + 50);
  Entries few_reversed = many_in_order;  // out of order among a key's few records
  std::reverse(few_reversed.end() - 50, few_reversed.end());
  const std::vector<Walk> walks = {
      {"a key below the one before", falling, false},
      {"too many of one key, one out of order", many_then_back, false},
      {"too many of one key, in order", many_in_order, true},
      {"too many of one key, the first reversed", held_reversed, false},
      {"a few of one key, reversed", few_reversed, true},
  };
  const std::set<int64_t> deleted = {3, 4, 10};  // record 4 is no finding, 7 is
  for (const auto& w : walks) {
    SCOPED_TRACE(w.what);
    ByRecord extra, missing;
    Reference(w.entries, records, false, deleted, &extra, &missing);
    const Outcome direct = Match(w.entries, records, false, deleted);
    EXPECT_EQ(direct.void_match, !w.takes);
    if (w.takes) {
      EXPECT_EQ(direct.extra, extra);
      EXPECT_EQ(direct.missing, missing);
    }
    ASSERT_EQ(missing, (ByRecord{{7, 5}}));
    ASSERT_EQ(extra.size(), 1u);
    const Outcome sorted = MatchSorted(w.entries, records, false, deleted);
    ASSERT_FALSE(sorted.void_match);
    EXPECT_EQ(sorted.extra, extra);
    EXPECT_EQ(sorted.missing, missing);
  }
}

TEST(EntryMatch, KeepsTheFirstUnmatchedInKeyOrderAndCountsTheRest) {
  Entries records, walk;
  const int64_t n = static_cast<int64_t>(EntryMatch::kMaxUnmatched) + 500;
  for (int64_t r = 1; r <= n; ++r) records.emplace_back(static_cast<Key>(n - r), r);
  VectorEntries src(records);
  EntryMatch m(src, 4, false, [](int64_t) { return false; });
  m.End();  // an empty tree: every record is missing
  const ByRecord missing = Decode(m.unmatched().missing);
  ASSERT_EQ(missing.size(), EntryMatch::kMaxUnmatched);
  EXPECT_EQ(m.unmatched().missing_over, 500u);
  // The lowest keys are the highest records.
  EXPECT_EQ(missing.begin()->first, 501);
  EXPECT_EQ(missing.rbegin()->first, n);
}

}  // namespace
