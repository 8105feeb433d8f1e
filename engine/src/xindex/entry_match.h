// The comparison of one tag's entries, as a walk of its tree meets them,
// with the keys the records give, sorted as a rebuild sorts them.
//
// Contract:
//  - The records' entries come from a SortedEntries, ascending by (sort
//    key, record number): every record the tag's FOR condition keeps,
//    none twice.
//  - Walked(key, recno) takes the tree's entries (sort keys of key_len
//    bytes, each record at most once) in the order of the walk.  Keys must
//    not decrease; the records of one key may come in any order: up to
//    kMaxHeld of them are held until the key changes and then matched in
//    record order; beyond that they must come in increasing record order.
//    An entry that breaks this ends the match: Walked returns false, void()
//    says so from then on, and the tag must be compared another way (by
//    sorting its entries: fed to a fresh EntryMatch in sorted order, they
//    never break it).
//  - End() after the last entry; then unmatched() holds the entries of the
//    tree the records do not give (extra) and the records' entries the
//    tree lacks (missing), by record, each up to kMaxUnmatched in key order
//    and the rest only counted.  A deleted record the tree lacks is not
//    missing.  A unique tag holds one record per key: of the records that
//    share a key, one found under it is enough; when none is, the lowest
//    live one is missing.
//  - The result is the same whatever the order the records of one key
//    came in, and the same as a merge of the two sorted sets would give.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "xindex/sorter.h"

namespace engine::xindex {

// The entries the tree and the records' keys do not share: record -> sort
// key, each kept up to a limit, the rest only counted.
struct Unmatched {
  std::unordered_map<int64_t, std::string> missing, extra;
  size_t missing_over = 0, extra_over = 0;
};

class EntryMatch {
 public:
  static constexpr size_t kMaxHeld = size_t{1} << 16;
  static constexpr size_t kMaxUnmatched = 10000;

  using IsDeleted = std::function<bool(int64_t recno)>;
  EntryMatch(SortedEntries& records, size_t key_len, bool unique, IsDeleted deleted);

  bool Walked(const uint8_t* key, int64_t recno);
  void End();
  bool void_match() const { return void_; }
  Unmatched& unmatched() { return u_; }

 private:
  void StartKey(const uint8_t* key);
  void MatchHeld();
  // One tree entry, in (key, record) order, against the records' entries.
  void Match(int64_t recno);
  void RecordsEntryMissing();
  void Advance();
  void EnterGroup(const uint8_t* key);
  void FlushGroup();
  void Note(std::unordered_map<int64_t, std::string>& m, size_t& over, int64_t rec,
            const uint8_t* key);

  SortedEntries& records_;
  const size_t key_len_;
  const bool unique_;
  IsDeleted deleted_;
  Unmatched u_;
  bool void_ = false;
  bool started_ = false;  // the records' first entry was asked for
  // The records' next entry (null at the end) and its record number.
  const uint8_t* head_ = nullptr;
  int64_t head_recno_ = 0;
  // The tree's current key and its records held (or, once too many came,
  // matched as they come: `streaming`, after `last_recno`).
  std::vector<uint8_t> key_;
  bool have_key_ = false;
  std::vector<int64_t> held_;
  bool streaming_ = false;
  int64_t last_recno_ = 0;
  // A unique tag: the key whose records are being matched, whether one of
  // them was found, and its lowest live record the tree lacks (0: none).
  std::vector<uint8_t> group_key_;
  bool group_open_ = false, group_matched_ = false;
  int64_t group_missing_ = 0;
};

}  // namespace engine::xindex
