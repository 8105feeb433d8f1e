// Key sorting within a memory budget; see sorter.h.
//
// Each entry is the sort key followed by the record number as 8 big-endian
// bytes, so one memcmp orders by key and then by record.  A buffer is
// sorted through 16-byte slots: the 8 bytes after those all its entries
// share, radix-sorted, and the rest of the entry compared only where those
// bytes are equal.
#include "sort/sorter.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <queue>
#include <utility>

#include "core/scratch.h"
#include "engine/error.h"

namespace engine::sort {

namespace {
constexpr size_t kIoChunk = 1 << 16;
// Sorting needs this many bytes an entry besides the entry: two sort slots
// of 16 bytes (the radix sort's two arrays; the second one goes before the
// 4-byte order is made).
constexpr size_t kSortBytesPerEntry = 32;
// Below this many entries a comparison sort beats the radix passes.
constexpr size_t kRadixFrom = 4096;
// Runs merged at once at most, whatever the budget.
constexpr size_t kMaxFanIn = 64;
// How far ahead the in-memory output prefetches entries.
constexpr size_t kPrefetchAhead = 8;
}  // namespace

KeySorter::KeySorter(FileSystem& fs, std::string scratch_dir, const KeyForm& form,
                     size_t budget_bytes, size_t payload_bytes)
    : fs_(fs),
      scratch_dir_(std::move(scratch_dir)),
      form_(form),
      key_len_(form.sort_bytes),
      cmp_len_(key_len_ + 8),
      rec_len_(cmp_len_ + payload_bytes),
      budget_(std::max<size_t>(budget_bytes, 4096)) {}

KeySorter::~KeySorter() {
  final_.reset();
  runs_.clear();
  for (const auto& p : names_left_) {
    try {
      fs_.Remove(p);
    } catch (...) {
    }
  }
}

std::unique_ptr<File> KeySorter::NewTempFile() {
  // Unnamed, where core/scratch.h says; a failure is the scratch space's.
  std::string left;
  auto f = core::NewScratchFile(fs_, scratch_dir_, &left, [this] { return ScratchNeeded(); });
  if (!left.empty()) names_left_.push_back(left);
  return f;
}

uint64_t KeySorter::ScratchNeeded() const {
  // The runs hold every entry once; a merge pass writes them once more.
  const uint64_t entries = std::max<uint64_t>(expected_, added_);
  return 2 * entries * rec_len_;
}

// The most bytes of entries the budget lets the buffer hold.
size_t KeySorter::MostBufferBytes() const {
  return std::max<size_t>(budget_ / (rec_len_ + kSortBytesPerEntry), 1) * rec_len_;
}

size_t SortBudgetPool::Take(size_t bytes) {
  size_t left = left_.load();
  for (;;) {
    const size_t take = std::min(left, bytes);
    if (take == 0) return 0;
    if (left_.compare_exchange_weak(left, left - take)) return take;
  }
}

void KeySorter::ShareBudget(SortBudgetPool* pool, size_t step) {
  pool_ = pool;
  pool_step_ = std::max<size_t>(step, 1);
}

void KeySorter::Reserve(uint64_t entries) {
  expected_ = entries;
  // A sorter that shares a pool may come to hold up to twice its own
  // budget before the table is read to its end: room for that is
  // reserved (mapped, not yet touched), so its buffer need not move.
  const uint64_t most = pool_ ? uint64_t{2} * MostBufferBytes() : MostBufferBytes();
  const uint64_t want = std::min<uint64_t>(entries * rec_len_, most);
  if (want > buf_.capacity()) buf_.reserve(static_cast<size_t>(want));
}

void KeySorter::Add(const std::string& sort_key, int64_t recno) {
  Add(reinterpret_cast<const uint8_t*>(sort_key.data()), sort_key.size(), recno, nullptr);
}

void KeySorter::Add(const uint8_t* sort_key, size_t n, int64_t recno, const uint8_t* payload) {
  ++added_;
  size_t at = buf_.size();
  if (at + rec_len_ > buf_.capacity()) {
    // Grow by doubling, but never past what the budget lets the buffer
    // hold: a vector left to itself may take twice the bytes it uses.
    const size_t most = MostBufferBytes();
    buf_.reserve(
        std::max(at + rec_len_, std::min(most, std::max<size_t>(2 * buf_.capacity(), kIoChunk))));
  }
  if (at == 0) buffered_ascending_ = true;
  if (at > 0 && recno <= last_recno_) buffered_ascending_ = false;
  last_recno_ = recno;
  buf_.resize(at + rec_len_);
  if (n > 0) std::memcpy(buf_.data() + at, sort_key, std::min(n, key_len_));
  uint64_t r = static_cast<uint64_t>(recno);
  for (int i = 0; i < 8; ++i)
    buf_[at + key_len_ + static_cast<size_t>(i)] = static_cast<uint8_t>(r >> (56 - 8 * i));
  if (payload && rec_len_ > cmp_len_)
    std::memcpy(buf_.data() + at + cmp_len_, payload, rec_len_ - cmp_len_);
  if (buf_.size() + kSortBytesPerEntry * (buf_.size() / rec_len_) + rec_len_ + kSortBytesPerEntry >
      budget_) {
    const size_t more = pool_ ? pool_->Take(pool_step_) : 0;
    if (more > 0)
      budget_ += more;
    else
      SpillRun();
  }
}

// What every buffered entry shares with the first: its leading key bytes
// (at most the key length; they cannot decide any comparison), and the
// key bytes from `*key_end` to the end of the key, as the padding of
// character keys shorter than their field often is (entries that agree
// before it have equal keys).  One pass over the buffer finds both;
// `*key_end` is never below `*prefix`.
void KeySorter::SharedBytes(size_t* prefix, size_t* key_end) const {
  const size_t n = buf_.size() / rec_len_;
  size_t shared = n == 0 ? 0 : key_len_;  // leading bytes shared so far
  size_t end = 0;                         // bytes [end, key_len_) shared so far
  const uint8_t* first = buf_.data();
  for (size_t i = 1; i < n && (shared > 0 || end < key_len_); ++i) {
    const uint8_t* p = first + i * rec_len_;
    if (shared > 0 && std::memcmp(first, p, shared) != 0) {
      size_t j = 0;
      while (j < shared && first[j] == p[j]) ++j;
      shared = j;
    }
    if (end < key_len_ && std::memcmp(first + end, p + end, key_len_ - end) != 0) {
      size_t j = key_len_;
      while (j > end && first[j - 1] == p[j - 1]) --j;
      end = j;
    }
  }
  *prefix = shared;
  *key_end = n == 0 ? key_len_ : std::max(end, shared);
}

namespace {

// A sort slot: the 8 bytes of an entry from which entries differ, read as a
// big-endian number, and the entry's index in the buffer.
struct Slot {
  uint64_t prefix;
  uint32_t index;
};

// Orders slots [from, to) by prefix with a least-significant-digit radix
// sort, `bits` (8 or 16) a pass (a pass where every slot has the same
// digit is skipped), through `other` (as long as `slots`).  Stable, so
// slots of equal prefix keep their order.
void RadixByPrefix(MappedVector<Slot>& slots, MappedVector<Slot>& other, size_t from, size_t to,
                   int bits, std::vector<uint32_t>& starts) {
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  starts.resize(size_t{1} << bits);
  Slot* a = slots.data() + from;
  Slot* b = other.data() + from;
  const size_t n = to - from;
  bool in_other = false;
  for (int shift = 0; shift < 64; shift += bits) {
    std::fill(starts.begin(), starts.end(), 0);
    for (size_t i = 0; i < n; ++i) ++starts[(a[i].prefix >> shift) & mask];
    if (starts[(a[0].prefix >> shift) & mask] == n) continue;
    uint32_t at = 0;
    for (uint32_t& c : starts) at += std::exchange(c, at);
    for (size_t i = 0; i < n; ++i) b[starts[(a[i].prefix >> shift) & mask]++] = a[i];
    std::swap(a, b);
    in_other = !in_other;
  }
  if (in_other) std::copy(a, a + n, slots.data() + from);
}

// The 8 bytes of an entry at `off` (fewer before `end`, the rest zero) as
// a big-endian number.
uint64_t PrefixAt(const uint8_t* entry, size_t off, size_t end) {
  uint64_t v = 0;
  for (size_t b = 0; b < 8; ++b) v = (v << 8) | (off + b < end ? entry[off + b] : 0);
  return v;
}

}  // namespace

void KeySorter::SortBuffer() {
  // Sorting (8-byte prefix, index) slots keeps most comparisons out of the
  // entry buffer.  The prefix is taken after the bytes all entries share
  // (keys such as "customer 1234" would otherwise have the same prefix
  // everywhere); a large group of entries with equal prefixes is sorted
  // again by the next 8 bytes (keys such as a city followed by a date share
  // their first 8 bytes by the thousand), and a small one by comparing the
  // rest of its entries.
  const size_t n = buf_.size() / rec_len_;
  const uint8_t* base = buf_.data();
  const size_t len = rec_len_;  // the stride; entries compare over cmp_len_
  const size_t cmp = cmp_len_;
  // skip <= key_len_, so skip + 8 <= cmp_len_: the prefix lies inside the
  // key and record number.
  size_t skip = 0, key_end = key_len_;  // past key_end only record numbers differ
  SharedBytes(&skip, &key_end);
  MappedVector<Slot> slots(n);
  for (size_t i = 0; i < n; ++i)
    slots[i] = {PrefixAt(base + i * len, skip, cmp), static_cast<uint32_t>(i)};
  MappedVector<Slot> other;
  std::vector<uint32_t> starts;
  // Groups still to sort: slots [from, to) equal in the bytes before `off`.
  struct Group {
    size_t from, to, off;
  };
  std::vector<Group> todo{{0, n, skip}};
  bool loaded = true;  // the slots of the first group hold their prefixes
  while (!todo.empty()) {
    const Group g = todo.back();
    todo.pop_back();
    const size_t m = g.to - g.from;
    if (m < 2) continue;
    if (!loaded)
      for (size_t i = g.from; i < g.to; ++i)
        slots[i].prefix = PrefixAt(base + size_t{slots[i].index} * len, g.off, cmp);
    loaded = false;
    const size_t rest_at = g.off + 8;
    const size_t rest = rest_at < cmp ? cmp - rest_at : 0;
    auto by_rest = [&](const Slot& a, const Slot& b) {
      return std::memcmp(base + size_t{a.index} * len + rest_at,
                         base + size_t{b.index} * len + rest_at, rest) < 0;
    };
    // Entries added in record order (as a scan adds them) that agree up to
    // their record numbers (or up to the bytes every key shares) are in
    // order already: the radix passes keep the order of equal prefixes.
    const bool only_recnos_left = buffered_ascending_ && rest_at >= key_end;
    if (m < kRadixFrom) {
      auto begin = slots.begin() + static_cast<std::ptrdiff_t>(g.from);
      auto end = slots.begin() + static_cast<std::ptrdiff_t>(g.to);
      if (only_recnos_left)
        std::stable_sort(begin, end,
                         [](const Slot& a, const Slot& b) { return a.prefix < b.prefix; });
      else
        std::sort(begin, end, [&](const Slot& a, const Slot& b) {
          if (a.prefix != b.prefix) return a.prefix < b.prefix;
          return rest > 0 && by_rest(a, b);
        });
      continue;
    }
    if (other.size() < n) other.resize(n);
    RadixByPrefix(slots, other, g.from, g.to, m >= (size_t{1} << 16) ? 16 : 8, starts);
    if (rest == 0 || only_recnos_left) continue;  // the whole entry was compared
    for (size_t i = g.from; i < g.to;) {
      size_t j = i + 1;
      while (j < g.to && slots[j].prefix == slots[i].prefix) ++j;
      if (j - i >= kRadixFrom) {
        todo.push_back({i, j, rest_at});
      } else if (j - i > 1) {
        std::sort(slots.begin() + static_cast<std::ptrdiff_t>(i),
                  slots.begin() + static_cast<std::ptrdiff_t>(j), by_rest);
      }
      i = j;
    }
  }
  other.clear();
  other.shrink_to_fit();  // the 4-byte order comes in its place
  order_.resize(n);
  for (size_t i = 0; i < n; ++i) order_[i] = slots[i].index;
}

void KeySorter::SpillRun() {
  SortBuffer();
  runs_.push_back(NewTempFile());
  run_sizes_.push_back(0);
  File* f = runs_.back().get();
  ++spilled_runs_;
  std::vector<uint8_t> chunk;
  uint64_t off = 0;
  for (uint32_t i : order_) {
    chunk.insert(chunk.end(), buf_.begin() + static_cast<std::ptrdiff_t>(size_t{i} * rec_len_),
                 buf_.begin() + static_cast<std::ptrdiff_t>(size_t{i} * rec_len_ + rec_len_));
    if (chunk.size() >= kIoChunk) {
      f->WriteAt(off, chunk.data(), chunk.size());
      off += chunk.size();
      chunk.clear();
    }
  }
  if (!chunk.empty()) f->WriteAt(off, chunk.data(), chunk.size());
  off += chunk.size();
  run_sizes_.back() = off;
  buf_.clear();  // keeps its capacity for the next run
  order_.clear();
  order_.shrink_to_fit();
}

struct KeySorter::Run {
  File* f = nullptr;
  uint64_t size = 0, off = 0;
  std::vector<uint8_t> buf;
  size_t at = 0;
  size_t rec;
  bool Fill() {
    if (at < buf.size()) return true;
    if (off >= size) return false;
    size_t want = static_cast<size_t>(std::min<uint64_t>(kIoChunk / rec * rec + rec, size - off));
    buf.resize(want);
    size_t got = f->ReadAt(off, buf.data(), want);
    if (got != want) throw Error(ErrorKind::kIO, "A temporary sort file ended early: " + f->path());
    off += want;
    at = 0;
    return true;
  }
  const uint8_t* Cur() const { return buf.data() + at; }
};

// Merges `count` runs from `first` (sorted entries of rec_len_ bytes) into
// `out`, dropping later entries whose key repeats the previous one's when
// `unique`.  Returns the entries written.
uint64_t KeySorter::MergeRuns(size_t first, size_t count, bool unique, File& out) {
  std::vector<Run> runs(count);
  for (size_t i = 0; i < count; ++i) {
    runs[i].f = runs_[first + i].get();
    runs[i].size = run_sizes_[first + i];
    runs[i].rec = rec_len_;
  }
  const size_t len = rec_len_;
  const size_t cmp = cmp_len_;
  auto greater = [&](size_t a, size_t b) {
    return std::memcmp(runs[a].Cur(), runs[b].Cur(), cmp) > 0;
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(greater)> heap(greater);
  for (size_t i = 0; i < runs.size(); ++i)
    if (runs[i].Fill()) heap.push(i);
  std::vector<uint8_t> chunk, last;
  uint64_t off = 0, written = 0;
  while (!heap.empty()) {
    size_t i = heap.top();
    heap.pop();
    const uint8_t* cur = runs[i].Cur();
    bool dup = unique && !last.empty() && std::memcmp(last.data(), cur, key_len_) == 0;
    if (!dup) {
      chunk.insert(chunk.end(), cur, cur + len);
      last.assign(cur, cur + len);
      ++written;
      if (chunk.size() >= kIoChunk) {
        out.WriteAt(off, chunk.data(), chunk.size());
        off += chunk.size();
        chunk.clear();
      }
    }
    runs[i].at += len;
    if (runs[i].Fill()) heap.push(i);
  }
  if (!chunk.empty()) out.WriteAt(off, chunk.data(), chunk.size());
  return written;
}

void KeySorter::Finish(bool unique) {
  unique_ = unique;
  if (runs_.empty()) {
    SortBuffer();
    if (unique) {
      MappedVector<uint32_t> kept;
      kept.reserve(order_.size());
      for (uint32_t i : order_) {
        if (!kept.empty() && std::memcmp(buf_.data() + size_t{kept.back()} * rec_len_,
                                         buf_.data() + size_t{i} * rec_len_, key_len_) == 0)
          continue;
        kept.push_back(i);
      }
      order_.swap(kept);
    }
    count_ = order_.size();
    pos_ = 0;
    return;
  }
  if (!buf_.empty()) SpillRun();
  buf_.clear();
  buf_.shrink_to_fit();
  // A merge reads each of its runs through a buffer of kIoChunk bytes: as
  // many runs at once as the budget holds buffers for (at least two), in
  // passes until one pass can take them all.
  const size_t fan_in = std::clamp<size_t>(budget_ / kIoChunk, 2, kMaxFanIn);
  while (runs_.size() > fan_in) {
    std::unique_ptr<File> merged = NewTempFile();
    const uint64_t n = MergeRuns(0, fan_in, false, *merged);
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(fan_in));
    run_sizes_.erase(run_sizes_.begin(), run_sizes_.begin() + static_cast<std::ptrdiff_t>(fan_in));
    runs_.push_back(std::move(merged));
    run_sizes_.push_back(n * rec_len_);
    ++merge_passes_;
  }
  final_ = NewTempFile();
  count_ = MergeRuns(0, runs_.size(), unique, *final_);
  ++merge_passes_;
  runs_.clear();
  run_sizes_.clear();
  pos_ = 0;
}

const uint8_t* KeySorter::NextEntry() {
  if (pos_ >= count_) return nullptr;
  const uint8_t* rec;
  if (!final_) {
    // The entries are read in sorted order, scattered over the buffer:
    // ask for the ones a few steps ahead before they are needed.
    if (pos_ + kPrefetchAhead < count_)
      __builtin_prefetch(buf_.data() + size_t{order_[pos_ + kPrefetchAhead]} * rec_len_);
    rec = buf_.data() + size_t{order_[pos_]} * rec_len_;
  } else {
    uint64_t byte = pos_ * rec_len_;
    if (byte < out_buf_start_ || byte + rec_len_ > out_buf_start_ + out_buf_.size()) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(
          kIoChunk / rec_len_ * rec_len_ + rec_len_, (count_ - pos_) * rec_len_));
      out_buf_.resize(want);
      if (final_->ReadAt(byte, out_buf_.data(), want) != want)
        throw Error(ErrorKind::kIO, "A temporary sort file ended early: " + final_->path());
      out_buf_start_ = byte;
    }
    rec = out_buf_.data() + (byte - out_buf_start_);
  }
  CheckAfterPrevious(rec);
  ++pos_;
  return rec;
}

// Every entry must follow the one before it (the record numbers make
// entries distinct; a unique tag's keys are distinct too): a temporary
// file that read back wrong, or a fault in the sort, stops the rebuild
// here instead of reaching an index file.
void KeySorter::CheckAfterPrevious(const uint8_t* rec) {
  if (pos_ > 0) {
    const bool ordered = std::memcmp(prev_.data(), rec, cmp_len_) < 0 &&
                         !(unique_ && std::memcmp(prev_.data(), rec, key_len_) == 0);
    if (!ordered)
      throw Error(ErrorKind::kCorrupt,
                  fmt::format("The key sort handed out its keys out of order (entry {})", pos_));
  }
  prev_.assign(rec, rec + cmp_len_);
}

void KeySorter::ReadSorted(uint64_t first, uint64_t n, uint8_t* out) const {
  if (n == 0) return;
  if (first > count_ || n > count_ - first)
    throw Error(ErrorKind::kInvalid, "The key sort was asked for entries it does not hold");
  if (!final_) {
    // The entries lie scattered over the buffer: ask for those a few steps
    // ahead before they are needed.
    const uint32_t* order = order_.data() + first;
    for (uint64_t i = 0; i < n; ++i) {
      if (i + kPrefetchAhead < n)
        __builtin_prefetch(buf_.data() + size_t{order[i + kPrefetchAhead]} * rec_len_);
      std::memcpy(out + i * rec_len_, buf_.data() + size_t{order[i]} * rec_len_, rec_len_);
    }
    return;
  }
  const size_t want = static_cast<size_t>(n * rec_len_);
  if (final_->ReadAt(first * rec_len_, out, want) != want)
    throw Error(ErrorKind::kIO, "A temporary sort file ended early: " + final_->path());
}

size_t KeySorter::HeldBytes() const {
  // Of the buffer only the entries' bytes were ever touched (its room
  // beyond them is mapped, not used).
  return buf_.size() + order_.capacity() * sizeof(uint32_t) + out_buf_.capacity();
}

int64_t KeySorter::RecnoOf(const uint8_t* rec) const {
  uint64_t r = 0;
  for (size_t i = 0; i < 8; ++i) r = (r << 8) | rec[key_len_ + i];
  return static_cast<int64_t>(r);
}

const uint8_t* KeySorter::NextBytes() { return NextEntry(); }

bool KeySorter::NextSorted(std::string* sort_key, int64_t* recno) {
  const uint8_t* rec = NextEntry();
  if (!rec) return false;
  sort_key->assign(reinterpret_cast<const char*>(rec), key_len_);
  *recno = RecnoOf(rec);
  return true;
}

bool KeySorter::Next(std::string* stored, int64_t* recno) {
  const uint8_t* rec = NextEntry();
  if (!rec) return false;
  // Neighbours in order often share their key: convert each key once.
  if (!have_stored_ || std::memcmp(stored_sort_.data(), rec, key_len_) != 0) {
    form_.StoredInto(rec, key_len_, &stored_);
    stored_sort_.assign(rec, rec + key_len_);
    have_stored_ = true;
  }
  stored->assign(stored_);
  *recno = RecnoOf(rec);
  return true;
}

}  // namespace engine::sort
