// The keys of a rebuild on several threads; see parallel_build.h.
//
// A parallel build has four phases:
//  1. the scan: a key builder per thread takes the next batch of records
//     (reading it itself where the scan has a reader, else the calling
//     thread walks the table and copies the records into batches), computes
//     every tag's keys of the batch and adds them to its own shard of the
//     tag (a KeySorter within its share of the budget, spilling sorted runs
//     beyond it);
//  2. the shards are finished (sorted, their runs merged) in parallel;
//  3. each tag's keys are cut into buckets: splitters are taken from a
//     sample of every shard's sorted entries, and each shard is searched for
//     them, so bucket j is the same key range in every shard (for a unique
//     tag the cuts fall between keys, so a key's records share a bucket);
//     a unique tag's buckets are counted by a merge that keeps nothing;
//  4. while the files are written, merge threads take a tag's buckets in
//     order and merge the bucket's part of every shard, converting the keys
//     to their stored form, into blocks the tag's reader takes in order.
//     Buckets ahead of the reader's hold at most what the budget leaves
//     once the shards are counted; the reader's own bucket always goes on,
//     so the merges can never wait on each other in a circle.  CPU tokens
//     keep the merges that compute at once to the threads the writers
//     leave.
// Every entry a merge hands out is checked to follow the one before it and
// to lie within its bucket's cuts, as a KeySorter checks what it hands
// out: a temporary file that read back wrong stops the rebuild.
#include "xindex/parallel_build.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "engine/error.h"

namespace engine::xindex {

namespace {
std::atomic<int64_t> g_parallel_from{50000};
std::atomic<uint64_t> g_bucket_entries{32768};
std::atomic<size_t> g_batch_bytes{size_t{256} << 10};
std::atomic<unsigned> g_last_threads{1};
// Bytes of merged entries handed to a reader at once.
constexpr size_t kBlockBytes = size_t{256} << 10;
// What the reader's own bucket may hold ahead of it.
constexpr size_t kCurrentBucketBytes = 4 * kBlockBytes;
// A merge's read-ahead from each shard.
constexpr size_t kCursorBytes = size_t{16} << 10;
// Buckets per thread at most (their fewest entries: g_bucket_entries).
constexpr size_t kBucketsPerThread = 4;
// Samples taken per bucket to place its cuts.
constexpr size_t kSamplesPerBucket = 16;
// What a KeySorter counts per entry besides the entry (its sort slots).
constexpr size_t kSortBytesPerEntry = 32;

// Thrown into a thread that must stop because another one failed.
struct Cancelled {};
}  // namespace

void SetParallelTuning(const ParallelTuning& tuning) {
  g_parallel_from.store(std::max<int64_t>(tuning.from_records, 0));
  g_bucket_entries.store(std::max<uint64_t>(tuning.bucket_entries, 1));
  g_batch_bytes.store(std::max<size_t>(tuning.batch_bytes, 1));
}

unsigned LastRebuildThreads() { return g_last_threads.load(); }

// Limits the merges that compute at once; a merge that waits for its reader
// holds none.
class CpuTokens {
 public:
  explicit CpuTokens(unsigned n) : free_(n) {}
  void Acquire() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return free_ > 0; });
    --free_;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> g(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned free_;
};

namespace {
class TokenHold {
 public:
  explicit TokenHold(CpuTokens* t) : t_(t) {
    if (t_) t_->Acquire();
  }
  ~TokenHold() {
    if (t_ && held_) t_->Release();
  }
  void Release() {
    if (t_ && held_) t_->Release();
    held_ = false;
  }
  void Acquire() {
    if (t_ && !held_) t_->Acquire();
    held_ = true;
  }
  TokenHold(const TokenHold&) = delete;
  TokenHold& operator=(const TokenHold&) = delete;

 private:
  CpuTokens* t_;
  bool held_ = true;
};
}  // namespace

struct KeyBuild::Bucket {
  std::vector<uint64_t> from, to;  // per shard: the ranks [from, to) of its entries
  std::vector<uint8_t> low, high;  // its cuts (empty: none); low <= entry < high
  std::deque<std::vector<uint8_t>> blocks;
  size_t queued = 0;  // bytes in blocks
  bool done = false;
  uint64_t kept = 0;  // a unique tag's entries, counted before the merges
};

struct KeyBuild::Tag : KeyStream, SortedEntries {
  KeyBuild* build = nullptr;
  TagKeyPlan plan;
  size_t budget = 0;
  std::vector<std::unique_ptr<KeySorter>> shards;
  std::vector<std::unique_ptr<Bucket>> buckets;
  size_t stored_len = 0;  // bytes of a stored key
  size_t sort_len = 0;    // bytes of a sort key
  uint64_t count = 0;
  // The readers' queues: every bucket's blocks, under one lock.
  std::mutex mu;
  std::condition_variable cv;
  size_t queued_ahead = 0;                         // bytes queued in buckets after the reader's
  size_t allowance = 0;                            // most bytes those may hold
  std::vector<std::vector<uint8_t>> spare_blocks;  // blocks read, for reuse
  std::atomic<size_t> next_bucket{0};
  // The reader.
  size_t cur = 0;
  std::vector<uint8_t> block;
  size_t block_at = 0;

  // Bytes of an entry handed out: the stored key and the record number
  // (ForCheck: the entry in sort form).
  size_t out_len() const { return build->sort_form_ ? sort_len + 8 : stored_len + 8; }
  uint64_t Count() const override { return count; }
  bool Next(std::string* stored, int64_t* recno) override;
  const uint8_t* NextBytes() override { return NextOut(); }
  // The next entry handed out, or null at the end.
  const uint8_t* NextOut();
};

bool KeyBuild::Tag::Next(std::string* stored, int64_t* recno) {
  const uint8_t* e = NextOut();
  if (!e) return false;
  stored->assign(reinterpret_cast<const char*>(e), stored_len);
  std::memcpy(recno, e + stored_len, 8);
  return true;
}

const uint8_t* KeyBuild::Tag::NextOut() {
  while (block_at >= block.size()) {
    std::unique_lock<std::mutex> l(mu);
    if (cur >= buckets.size()) return nullptr;
    Bucket& b = *buckets[cur];
    cv.wait(l, [&] { return build->cancelled_.load() || !b.blocks.empty() || b.done; });
    if (build->cancelled_.load()) throw Cancelled{};
    if (b.blocks.empty()) {
      // Done: the next bucket becomes the reader's, and what it holds no
      // longer counts as ahead.
      ++cur;
      if (cur < buckets.size()) queued_ahead -= buckets[cur]->queued;
      l.unlock();
      cv.notify_all();
      continue;
    }
    block.clear();
    spare_blocks.push_back(std::move(block));  // reused by the merges
    block = std::move(b.blocks.front());
    b.blocks.pop_front();
    b.queued -= block.size();
    block_at = 0;
    l.unlock();
    cv.notify_all();
  }
  const uint8_t* e = block.data() + block_at;
  block_at += out_len();
  return e;
}

KeyBuild::KeyBuild(FileSystem& fs, std::vector<TagKeyPlan> tags, int record_size,
                   size_t budget_bytes, unsigned threads)
    : fs_(fs), record_size_(record_size), budget_(budget_bytes), threads_(std::max(threads, 1u)) {
  // The budget is shared in proportion to what an entry of each tag costs.
  size_t weights = 0;
  for (const auto& p : tags)
    weights += static_cast<size_t>(p.key_def.SortLength()) + 8 + kSortBytesPerEntry;
  for (auto& p : tags) {
    auto t = std::make_unique<Tag>();
    t->build = this;
    const size_t w = static_cast<size_t>(p.key_def.SortLength()) + 8 + kSortBytesPerEntry;
    t->budget = weights > 0
                    ? static_cast<size_t>(static_cast<double>(budget_) * static_cast<double>(w) /
                                          static_cast<double>(weights))
                    : budget_;
    std::string zero(static_cast<size_t>(p.key_def.SortLength()), '\0');
    std::string stored;
    StoredKeyInto(p.key_def, reinterpret_cast<const uint8_t*>(zero.data()), zero.size(), &stored);
    t->stored_len = stored.size();
    t->sort_len = zero.size();
    t->plan = std::move(p);
    tags_.push_back(std::move(t));
  }
}

KeyBuild::~KeyBuild() {
  Cancel();
  mergers_.clear();  // joins
}

void KeyBuild::Cancel() {
  cancelled_.store(true);
  for (auto& t : tags_) {
    { std::lock_guard<std::mutex> g(t->mu); }
    t->cv.notify_all();
  }
}

KeyStream& KeyBuild::Stream(size_t tag) {
  Tag& t = *tags_.at(tag);
  if (!parallel_) return *t.shards.at(0);
  return t;
}

void KeyBuild::ForCheck(RecordSeen seen) {
  sort_form_ = true;
  seen_ = std::move(seen);
}

SortedEntries& KeyBuild::Sorted(size_t tag) {
  Tag& t = *tags_.at(tag);
  if (!sort_form_) throw Error(ErrorKind::kInvalid, "The key build hands out stored keys");
  if (!parallel_) return *t.shards.at(0);
  return t;
}

uint64_t KeyBuild::ScratchUsed() const {
  uint64_t bytes = 0;
  for (const auto& t : tags_)
    for (const auto& s : t->shards)
      if (s->spilled_runs() > 0) bytes += s->ScratchNeeded();
  return bytes;
}

void KeyBuild::Scan(int64_t record_count, const RecordScan& scan, const RecordReader& read) {
  parallel_ = threads_ > 1 && !tags_.empty() && record_count >= g_parallel_from.load();
  g_last_threads.store(parallel_ ? threads_ : 1);
  if (parallel_)
    ScanParallel(record_count, scan, read);
  else
    ScanSequential(record_count, scan);
}

void KeyBuild::ScanSequential(int64_t record_count, const RecordScan& scan) {
  for (auto& t : tags_) {
    t->shards.push_back(std::make_unique<KeySorter>(fs_, t->plan.key_def, t->budget));
    t->shards.back()->Reserve(static_cast<uint64_t>(std::max<int64_t>(record_count, 0)));
  }
  if (record_count > 0) {
    std::string key;  // reused for every record's keys
    scan([&](int64_t recno, const uint8_t* rec) {
      if (recno > record_count) return false;
      AddKeys(0, rec, recno, &key);
      return true;
    });
  }
  for (auto& t : tags_) t->shards[0]->Finish(t->plan.unique);
}

void KeyBuild::ScanParallel(int64_t record_count, const RecordScan& scan,
                            const RecordReader& read) {
  const unsigned P = threads_;
  const uint64_t per_shard = static_cast<uint64_t>(record_count) / P + 1;
  // Each shard has half its share of the budget to itself; the other
  // halves are a pool the shards that get more records than the others
  // take from before they spill.
  size_t own = 0;
  for (auto& t : tags_) own += t->budget / P / 2 * P;
  pool_ = std::make_unique<SortBudgetPool>(budget_ > own ? budget_ - own : 0);
  for (auto& t : tags_)
    for (unsigned w = 0; w < P; ++w) {
      const size_t share = t->budget / P;
      t->shards.push_back(std::make_unique<KeySorter>(fs_, t->plan.key_def, share / 2));
      t->shards.back()->ShareBudget(pool_.get(), std::max<size_t>(share / 32, size_t{64} << 10));
      t->shards.back()->Reserve(per_shard);
    }

  // Phase 1: every record's keys into the shards of the thread that read it.
  if (read)
    ReadInParts(record_count, read);
  else
    HandOutBatches(record_count, scan);
  errors_.Rethrow();
  // Phase 2: every shard sorted.
  std::vector<std::pair<KeySorter*, bool>> all;
  for (auto& t : tags_)
    for (auto& s : t->shards) all.emplace_back(s.get(), t->plan.unique);
  core::ParallelFor(all.size(), P, [&](size_t i) { all[i].first->Finish(all[i].second); });

  // Phase 3: buckets, and the count of each tag.
  for (auto& t : tags_) PlanBuckets(*t);
  std::vector<std::pair<Tag*, Bucket*>> to_count;
  for (auto& t : tags_) {
    if (t->plan.unique) {
      for (auto& b : t->buckets) to_count.emplace_back(t.get(), b.get());
    } else {
      t->count = 0;
      for (auto& s : t->shards) t->count += s->Count();
    }
  }
  core::ParallelFor(to_count.size(), P, [&](size_t i) {
    to_count[i].second->kept = MergeBucket(*to_count[i].first, *to_count[i].second, false);
  });
  for (auto& t : tags_)
    if (t->plan.unique) {
      t->count = 0;
      for (auto& b : t->buckets) t->count += b->kept;
    }
}

// The scanning thread copies the records into batches; each builder takes
// the next batch.
void KeyBuild::HandOutBatches(int64_t record_count, const RecordScan& scan) {
  const unsigned P = threads_;
  struct Batch {
    std::vector<uint8_t> recs;
    std::vector<int64_t> recnos;
  };
  const size_t rs = static_cast<size_t>(std::max(record_size_, 1));
  const size_t per_batch = std::max<size_t>(1, g_batch_bytes.load() / rs);
  std::vector<Batch> pool(2 * size_t{P});
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Batch*> full, spare;
  for (auto& b : pool) {
    b.recs.reserve(per_batch * rs);
    b.recnos.reserve(per_batch);
    spare.push_back(&b);
  }
  bool ended = false;
  std::atomic<bool> stop{false};
  auto builder = [&](unsigned w) {
    try {
      std::string key;
      for (;;) {
        Batch* b;
        {
          std::unique_lock<std::mutex> l(mu);
          cv.wait(l, [&] { return !full.empty() || ended || stop.load(); });
          if (stop.load() || full.empty()) return;
          b = full.front();
          full.pop_front();
        }
        const size_t n = b->recnos.size();
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* rec = b->recs.data() + i * rs;
          const int64_t recno = b->recnos[i];
          AddKeys(w, rec, recno, &key);
        }
        b->recs.clear();
        b->recnos.clear();
        {
          std::lock_guard<std::mutex> g(mu);
          spare.push_back(b);
        }
        cv.notify_all();
      }
    } catch (...) {
      errors_.Keep(std::current_exception());
      stop.store(true);
      cv.notify_all();
    }
  };
  {
    std::vector<std::jthread> builders;
    auto finish = [&] {
      {
        std::lock_guard<std::mutex> g(mu);
        ended = true;
      }
      cv.notify_all();
      builders.clear();  // joins
    };
    try {
      for (unsigned w = 0; w < P; ++w) builders.emplace_back(builder, w);
      Batch* cur = nullptr;
      auto take_spare = [&]() -> Batch* {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return !spare.empty() || stop.load(); });
        if (stop.load()) return nullptr;
        Batch* b = spare.front();
        spare.pop_front();
        return b;
      };
      auto hand_over = [&](Batch* b) {
        {
          std::lock_guard<std::mutex> g(mu);
          full.push_back(b);
        }
        cv.notify_all();
      };
      cur = take_spare();
      if (cur && record_count > 0) {
        scan([&](int64_t recno, const uint8_t* rec) {
          if (recno > record_count) return false;
          cur->recs.insert(cur->recs.end(), rec, rec + rs);
          cur->recnos.push_back(recno);
          if (cur->recnos.size() >= per_batch) {
            hand_over(cur);
            cur = take_spare();
            if (!cur) return false;  // a builder failed
          }
          return true;
        });
      }
      if (cur && !cur->recnos.empty()) hand_over(cur);
    } catch (...) {
      stop.store(true);
      finish();
      throw;
    }
    finish();
  }
}

// Each builder reads the next part of the table itself.
void KeyBuild::ReadInParts(int64_t record_count, const RecordReader& read) {
  const size_t rs = static_cast<size_t>(std::max(record_size_, 1));
  const int64_t per_part = static_cast<int64_t>(std::max<size_t>(1, g_batch_bytes.load() / rs));
  const int64_t parts = (record_count + per_part - 1) / per_part;
  std::atomic<int64_t> next{0};
  auto builder = [&](unsigned w) {
    std::vector<uint8_t> recs(static_cast<size_t>(per_part) * rs);
    std::string key;
    for (;;) {
      if (errors_.failed()) return;
      const int64_t part = next.fetch_add(1);
      if (part >= parts) return;
      const int64_t first = part * per_part;
      const int64_t n = std::min(per_part, record_count - first);
      read(first, n, recs.data());
      for (int64_t i = 0; i < n; ++i)
        AddKeys(w, recs.data() + static_cast<size_t>(i) * rs, first + i + 1, &key);
    }
  };
  std::vector<std::jthread> builders;
  for (unsigned w = 0; w < threads_; ++w)
    builders.emplace_back([&, w] {
      try {
        builder(w);
      } catch (...) {
        errors_.Keep(std::current_exception());
      }
    });
}

void KeyBuild::AddKeys(unsigned shard, const uint8_t* rec, int64_t recno, std::string* key) {
  if (seen_) seen_(recno, rec);
  for (auto& t : tags_) {
    const TagKeyPlan& p = t->plan;
    if (p.cond && !p.cond->Eval(rec, recno).b) {
      if (p.excluded) p.excluded[recno] = 1;
      continue;
    }
    SortKeyInto(p.key_def, p.key->Eval(rec, recno), key);
    t->shards[shard]->Add(*key, recno);
  }
}

void KeyBuild::PlanBuckets(Tag& t) {
  const size_t S = t.shards.size();
  const size_t rec = t.shards[0]->entry_bytes();
  uint64_t total = 0;
  for (auto& s : t.shards) total += s->Count();
  const size_t most = kBucketsPerThread * threads_;
  const size_t want =
      static_cast<size_t>(std::clamp<uint64_t>(total / g_bucket_entries.load(), 1, most));

  // The cuts: quantiles of a sample of every shard.
  std::vector<std::vector<uint8_t>> cuts;
  if (want > 1) {
    std::vector<std::vector<uint8_t>> sample;
    for (auto& s : t.shards) {
      const uint64_t c = s->Count();
      if (c == 0) continue;
      const uint64_t k = std::min<uint64_t>(
          c, (kSamplesPerBucket * want * c + total - 1) / std::max<uint64_t>(total, 1));
      for (uint64_t i = 0; i < k; ++i) {
        std::vector<uint8_t> e(rec);
        s->ReadSorted((2 * i + 1) * c / (2 * k), 1, e.data());
        sample.push_back(std::move(e));
      }
    }
    std::sort(sample.begin(), sample.end());
    for (size_t j = 1; j < want && !sample.empty(); ++j) {
      std::vector<uint8_t> cut = sample[j * sample.size() / want];
      // A unique tag's cuts fall before the key's first record (record
      // numbers start at 1), so a key never straddles two buckets.
      if (t.plan.unique) std::fill(cut.end() - 8, cut.end(), uint8_t{0});
      if (cuts.empty() || cuts.back() < cut) cuts.push_back(std::move(cut));
    }
  }
  // Where each cut falls in each shard.
  std::vector<std::vector<uint64_t>> at(S, std::vector<uint64_t>(cuts.size()));
  core::ParallelFor(S, threads_, [&](size_t s) {
    const KeySorter& sh = *t.shards[s];
    std::vector<uint8_t> e(rec);
    uint64_t lo = 0;
    for (size_t j = 0; j < cuts.size(); ++j) {
      uint64_t hi = sh.Count();
      while (lo < hi) {  // first entry not below the cut
        const uint64_t mid = lo + (hi - lo) / 2;
        sh.ReadSorted(mid, 1, e.data());
        if (std::memcmp(e.data(), cuts[j].data(), rec) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      at[s][j] = lo;
    }
  });
  for (size_t j = 0; j <= cuts.size(); ++j) {
    auto b = std::make_unique<Bucket>();
    for (size_t s = 0; s < S; ++s) {
      b->from.push_back(j == 0 ? 0 : at[s][j - 1]);
      b->to.push_back(j == cuts.size() ? t.shards[s]->Count() : at[s][j]);
    }
    if (j > 0) b->low = cuts[j - 1];
    if (j < cuts.size()) b->high = cuts[j];
    t.buckets.push_back(std::move(b));
  }
}

namespace {

// A range of ranks of a finished shard.
struct ShardRange {
  const KeySorter* shard;
  uint64_t from, to;
};

// Merges sorted ranges of shards: Next hands out their entries in order
// (each valid until the next call), null at the end.  The entries are
// compared by the 8 bytes after those they all share, loaded as a number,
// and by the rest only where those are equal; a loser tree finds the next
// with one comparison per level.
class RangeMerge {
 public:
  RangeMerge(std::vector<ShardRange> ranges, size_t rec) : ranges_(std::move(ranges)), rec_(rec) {
    const size_t k = ranges_.size();
    chunk_ = std::max<size_t>(1, kCursorBytes / rec_);
    cursors_.resize(k);
    // Every entry lies between the lowest first entry and the highest last
    // one, so it shares the bytes those two share.
    std::vector<uint8_t> lo(rec_), hi(rec_), e(rec_);
    for (size_t i = 0; i < k; ++i) {
      cursors_[i].pos = ranges_[i].from;
      Fill(i);
      const uint8_t* first = Head(i);
      ranges_[i].shard->ReadSorted(ranges_[i].to - 1, 1, e.data());
      if (i == 0 || std::memcmp(first, lo.data(), rec_) < 0) std::memcpy(lo.data(), first, rec_);
      if (i == 0 || std::memcmp(e.data(), hi.data(), rec_) > 0)
        std::memcpy(hi.data(), e.data(), rec_);
    }
    while (skip_ + 8 < rec_ && k > 0 && lo[skip_] == hi[skip_]) ++skip_;
    if (skip_ + 8 > rec_) skip_ = rec_ - 8;
    for (size_t i = 0; i < k; ++i) LoadPrefix(i);
    size_ = 1;
    while (size_ < k) size_ *= 2;
    tree_.assign(size_, kNone);
    if (k > 0) tree_[0] = size_ == 1 ? 0 : Build(1);
  }

  const uint8_t* Next() {
    if (ranges_.empty()) return nullptr;
    if (started_) Advance(tree_[0]);
    started_ = true;
    const size_t w = tree_[0];
    return w == kNone || Done(w) ? nullptr : Head(w);
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  struct Cursor {
    uint64_t pos = 0;
    std::vector<uint8_t> buf;
    size_t at = 0, have = 0;
    uint64_t prefix = 0;
    bool done = false;
  };

  bool Done(size_t i) const { return i == kNone || i >= cursors_.size() || cursors_[i].done; }
  const uint8_t* Head(size_t i) const { return cursors_[i].buf.data() + cursors_[i].at * rec_; }
  void Fill(size_t i) {
    Cursor& c = cursors_[i];
    if (c.at < c.have) return;
    if (c.pos >= ranges_[i].to) {
      c.done = true;
      return;
    }
    const uint64_t n = std::min<uint64_t>(chunk_, ranges_[i].to - c.pos);
    c.buf.resize(static_cast<size_t>(n) * rec_);
    ranges_[i].shard->ReadSorted(c.pos, n, c.buf.data());
    c.pos += n;
    c.have = static_cast<size_t>(n);
    c.at = 0;
  }
  void LoadPrefix(size_t i) {
    Cursor& c = cursors_[i];
    if (c.done) return;
    const uint8_t* p = Head(i) + skip_;
    uint64_t v = 0;
    for (size_t b = 0; b < 8; ++b) v = (v << 8) | p[b];
    c.prefix = v;
  }
  // Whether player a's head comes before player b's (finished players last).
  bool Before(size_t a, size_t b) const {
    if (Done(a)) return false;
    if (Done(b)) return true;
    const Cursor& x = cursors_[a];
    const Cursor& y = cursors_[b];
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    return std::memcmp(Head(a) + skip_ + 8, Head(b) + skip_ + 8, rec_ - skip_ - 8) < 0;
  }
  // The winner of the subtree at `node`; its losers are kept on the way.
  size_t Build(size_t node) {
    if (node >= size_) return node - size_;
    const size_t l = Build(2 * node), r = Build(2 * node + 1);
    if (Before(r, l)) {
      tree_[node] = l;
      return r;
    }
    tree_[node] = r;
    return l;
  }
  void Advance(size_t w) {
    Cursor& c = cursors_[w];
    ++c.at;
    Fill(w);
    LoadPrefix(w);
    size_t winner = w;
    for (size_t node = (w + size_) / 2; node >= 1; node /= 2)
      if (Before(tree_[node], winner)) std::swap(tree_[node], winner);
    tree_[0] = winner;
  }

  std::vector<ShardRange> ranges_;
  size_t rec_;
  size_t chunk_ = 1;
  size_t skip_ = 0;
  std::vector<Cursor> cursors_;
  size_t size_ = 1;
  std::vector<size_t> tree_;  // [0] the winner, [1..size_) the losers
  bool started_ = false;
};

}  // namespace

// Merges the bucket's part of every shard; with `produce` into blocks for
// the tag's reader, else only counting.  Returns the entries kept.
uint64_t KeyBuild::MergeBucket(Tag& t, Bucket& b, bool produce) {
  const size_t rec = t.shards[0]->entry_bytes();
  const size_t klen = t.shards[0]->key_bytes();
  const bool unique = t.plan.unique;
  std::vector<ShardRange> ranges;
  for (size_t s = 0; s < t.shards.size(); ++s)
    if (b.from[s] < b.to[s]) ranges.push_back({t.shards[s].get(), b.from[s], b.to[s]});
  RangeMerge merge(std::move(ranges), rec);

  TokenHold token(produce ? tokens_.get() : nullptr);

  auto out_of_order = [&] {
    return Error(ErrorKind::kCorrupt, "The key sort handed out its keys out of order");
  };
  std::vector<uint8_t> prev(rec), last_key(klen), conv_key(klen);
  bool have_prev = false, have_conv = false;
  std::vector<uint8_t> out;
  std::string stored;
  uint64_t kept = 0;
  auto push = [&] {
    const size_t size = out.size();
    token.Release();
    {
      std::unique_lock<std::mutex> l(t.mu);
      auto current = [&] { return t.cur < t.buckets.size() && t.buckets[t.cur].get() == &b; };
      t.cv.wait(l, [&] {
        if (cancelled_.load()) return true;
        if (current()) return b.queued == 0 || b.queued + size <= kCurrentBucketBytes;
        return t.queued_ahead == 0 || t.queued_ahead + size <= t.allowance;
      });
      if (cancelled_.load()) throw Cancelled{};
      b.blocks.push_back(std::move(out));
      b.queued += size;
      if (!current()) t.queued_ahead += size;
      out = std::vector<uint8_t>();
      if (!t.spare_blocks.empty()) {
        out = std::move(t.spare_blocks.back());
        t.spare_blocks.pop_back();
      }
    }
    t.cv.notify_all();
    out.reserve(kBlockBytes + t.out_len());
    token.Acquire();
  };
  if (produce) out.reserve(kBlockBytes + t.out_len());

  uint64_t seen = 0;
  while (const uint8_t* e = merge.Next()) {
    if ((++seen & 0xFFF) == 0 && cancelled_.load()) throw Cancelled{};
    if (have_prev ? std::memcmp(prev.data(), e, rec) >= 0
                  : (!b.low.empty() && std::memcmp(e, b.low.data(), rec) < 0))
      throw out_of_order();
    std::memcpy(prev.data(), e, rec);
    have_prev = true;
    const bool dup = unique && kept > 0 && std::memcmp(last_key.data(), e, klen) == 0;
    if (!dup) {
      ++kept;
      if (unique) std::memcpy(last_key.data(), e, klen);
      if (produce && sort_form_) {
        out.insert(out.end(), e, e + rec);
        if (out.size() >= kBlockBytes) push();
      } else if (produce) {
        if (!have_conv || std::memcmp(conv_key.data(), e, klen) != 0) {
          StoredKeyInto(t.plan.key_def, e, klen, &stored);
          if (stored.size() != t.stored_len)
            throw Error(ErrorKind::kInvalid, "A stored key came out of an unexpected length");
          std::memcpy(conv_key.data(), e, klen);
          have_conv = true;
        }
        uint64_t r = 0;
        for (size_t k = 0; k < 8; ++k) r = (r << 8) | e[klen + k];
        const int64_t recno = static_cast<int64_t>(r);
        const size_t at = out.size();
        out.resize(at + t.out_len());
        std::memcpy(out.data() + at, stored.data(), t.stored_len);
        std::memcpy(out.data() + at + t.stored_len, &recno, 8);
        if (out.size() >= kBlockBytes) push();
      }
    }
  }
  if (have_prev && !b.high.empty() && std::memcmp(prev.data(), b.high.data(), rec) >= 0)
    throw out_of_order();
  if (produce) {
    if (!out.empty()) push();
    token.Release();
    {
      std::lock_guard<std::mutex> g(t.mu);
      b.done = true;
    }
    t.cv.notify_all();
  }
  return kept;
}

void KeyBuild::StartMerges(size_t writers) {
  if (!parallel_) return;
  const unsigned computing =
      static_cast<unsigned>(threads_ > writers ? threads_ - writers : size_t{1});
  tokens_ = std::make_unique<CpuTokens>(computing);
  // What the budget leaves for blocks queued ahead of the readers: not
  // what the finished shards hold (a tag's shards may hold more than its
  // share, taken from the pool), nor the merges' own buffers (their
  // read-ahead, the block each fills, one more each waiting as spare),
  // nor the readers' own buckets; of the rest three quarters (for what
  // the threads and the heap need besides), shared as the budget is.
  size_t held = 0;
  for (auto& tp : tags_) {
    const size_t mergers = std::min<size_t>(tp->buckets.size(), computing);
    held += kCurrentBucketBytes + mergers * (tp->shards.size() * kCursorBytes + 2 * kBlockBytes);
    for (auto& s : tp->shards) held += s->HeldBytes();
  }
  const size_t rest = budget_ > held ? (budget_ - held) / 4 * 3 : 0;
  const auto left = static_cast<double>(rest);
  for (auto& tp : tags_) {
    Tag& t = *tp;
    const size_t mergers = std::min<size_t>(t.buckets.size(), computing);
    t.allowance = budget_ > 0 ? static_cast<size_t>(left * static_cast<double>(t.budget) /
                                                    static_cast<double>(budget_))
                              : 0;
    for (size_t m = 0; m < mergers; ++m)
      mergers_.emplace_back([this, &t] {
        try {
          for (;;) {
            const size_t j = t.next_bucket.fetch_add(1);
            if (j >= t.buckets.size()) return;
            MergeBucket(t, *t.buckets[j], true);
          }
        } catch (const Cancelled&) {
        } catch (...) {
          errors_.Keep(std::current_exception());
          Cancel();
        }
      });
  }
}

void KeyBuild::WriteFiles(std::vector<std::function<void()>> jobs) {
  if (!parallel_) {
    for (auto& job : jobs) job();
    return;
  }
  StartMerges(jobs.size());
  bool stopped = false;
  {
    std::vector<std::jthread> writers;
    std::mutex mu;
    auto run = [&](size_t i) {
      try {
        jobs[i]();
      } catch (const Cancelled&) {
        std::lock_guard<std::mutex> g(mu);
        stopped = true;
      } catch (...) {
        errors_.Keep(std::current_exception());
        Cancel();
      }
    };
    try {
      for (size_t i = 1; i < jobs.size(); ++i) writers.emplace_back(run, i);
    } catch (...) {
      Cancel();
      throw;
    }
    if (!jobs.empty()) run(0);
  }  // joins the writers
  // Every stream was read to its end (the merges are done) or a job failed:
  // either way nothing may wait for a reader any more.
  Cancel();
  mergers_.clear();  // joins the merges
  errors_.Rethrow();
  if (stopped)
    throw Error(ErrorKind::kIO, "The index rebuild was stopped before its files were written");
}

}  // namespace engine::xindex
