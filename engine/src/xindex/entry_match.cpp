// The comparison of a tag's walk with the records' sorted keys; see
// entry_match.h.
//
// It is one merge of two streams ascending by (key, record): each entry of
// the tree first passes the records' entries below it (those the tree
// lacks), then pairs with an equal one or is an entry the records do not
// give.  The tree's records of one key are held and sorted before they
// enter the merge, so a tree that keeps a key's records in another order
// than a rebuild compares all the same.
#include "xindex/entry_match.h"

#include <algorithm>
#include <cstring>

namespace engine::xindex {

EntryMatch::EntryMatch(SortedEntries& records, size_t key_len, bool unique, IsDeleted deleted)
    : records_(records),
      key_len_(key_len),
      unique_(unique),
      deleted_(std::move(deleted)),
      key_(key_len),
      group_key_(key_len) {}

bool EntryMatch::Walked(const uint8_t* key, int64_t recno) {
  if (void_) return false;
  if (!started_) {
    started_ = true;
    Advance();
  }
  if (!have_key_) {
    StartKey(key);
  } else {
    const int c = std::memcmp(key, key_.data(), key_len_);
    if (c < 0) {
      void_ = true;
      return false;
    }
    if (c > 0) {
      MatchHeld();
      StartKey(key);
    }
  }
  if (streaming_) {
    if (recno <= last_recno_) {
      void_ = true;
      return false;
    }
    last_recno_ = recno;
    Match(recno);
    return true;
  }
  held_.push_back(recno);
  if (held_.size() >= kMaxHeld) {
    // Too many records of one key to hold: those so far must be in order,
    // and the rest must follow them in order.
    if (!std::is_sorted(held_.begin(), held_.end())) {
      void_ = true;
      return false;
    }
    for (int64_t r : held_) Match(r);
    last_recno_ = held_.back();
    held_.clear();
    streaming_ = true;
  }
  return true;
}

void EntryMatch::End() {
  if (void_) return;
  if (!started_) {
    started_ = true;
    Advance();
  }
  MatchHeld();
  while (head_) {
    RecordsEntryMissing();
    Advance();
  }
  FlushGroup();
}

void EntryMatch::StartKey(const uint8_t* key) {
  std::memcpy(key_.data(), key, key_len_);
  have_key_ = true;
  streaming_ = false;
}

void EntryMatch::MatchHeld() {
  if (!std::is_sorted(held_.begin(), held_.end())) std::sort(held_.begin(), held_.end());
  for (int64_t r : held_) Match(r);
  held_.clear();
}

void EntryMatch::Match(int64_t recno) {
  for (;;) {
    if (!head_) break;
    const int c = std::memcmp(head_, key_.data(), key_len_);
    if (c < 0 || (c == 0 && head_recno_ < recno)) {
      RecordsEntryMissing();
      Advance();
      continue;
    }
    if (c == 0 && head_recno_ == recno) {
      if (unique_) {
        EnterGroup(head_);
        group_matched_ = true;
      }
      Advance();
      return;
    }
    break;
  }
  Note(u_.extra, u_.extra_over, recno, key_.data());  // in the tree, not among the records' keys
}

void EntryMatch::RecordsEntryMissing() {
  if (unique_) {
    EnterGroup(head_);
    if (group_missing_ == 0 && !deleted_(head_recno_)) group_missing_ = head_recno_;
  } else if (!deleted_(head_recno_)) {
    Note(u_.missing, u_.missing_over, head_recno_, head_);
  }
}

void EntryMatch::Advance() {
  head_ = records_.NextBytes();
  if (!head_) return;
  uint64_t r = 0;
  for (size_t i = 0; i < 8; ++i) r = (r << 8) | head_[key_len_ + i];
  head_recno_ = static_cast<int64_t>(r);
}

void EntryMatch::EnterGroup(const uint8_t* key) {
  if (group_open_ && std::memcmp(key, group_key_.data(), key_len_) == 0) return;
  FlushGroup();
  std::memcpy(group_key_.data(), key, key_len_);
  group_open_ = true;
  group_matched_ = false;
  group_missing_ = 0;
}

void EntryMatch::FlushGroup() {
  if (group_open_ && !group_matched_ && group_missing_ > 0)
    Note(u_.missing, u_.missing_over, group_missing_, group_key_.data());
  group_open_ = false;
}

void EntryMatch::Note(std::unordered_map<int64_t, std::string>& m, size_t& over, int64_t rec,
                      const uint8_t* key) {
  if (m.size() < kMaxUnmatched)
    m.emplace(rec, std::string(reinterpret_cast<const char*>(key), key_len_));
  else
    ++over;
}

}  // namespace engine::xindex
