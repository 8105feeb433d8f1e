// The keys of one index rebuild, built on every thread the engine may use,
// and the writing of its index files side by side.
//
// Contract:
//  - KeyBuild is made for the tags of one rebuild (each tag's key layout,
//    key and FOR expressions, uniqueness), the table's record size, the
//    sort's memory budget (shared by every tag and thread) and a thread
//    count.  Scan reads the records once through the RecordScan and feeds
//    every tag; afterwards Stream(t) hands out tag t's entries in stored
//    form, in exactly the order and number one KeySorter fed every entry
//    would give: by key, then record number; a unique tag keeps each key's
//    lowest record.  So the files written from the streams are the same
//    bytes whatever the thread count.
//  - With one thread, or a table too small to gain from more, everything
//    runs on the calling thread as a plain KeySorter per tag.  Otherwise
//    the scanning thread hands batches of records to one key builder per
//    thread, each with a sorter (a shard) of its own per tag; the shards
//    are finished in parallel; each tag's key range is cut into buckets at
//    the same keys in every shard, and the buckets are merged ahead of the
//    stream's reader on several threads, the reader taking them in order.
//    What the merges hold for the readers stays within what the budget
//    leaves once the sorted shards are counted.
//  - WriteFiles runs each job (the writing and checking of one index file)
//    on a thread of its own (inline, in order, with one thread), with the
//    merges running alongside.  The first error of any job or merge stops
//    the others and is rethrown; so is an error of a key builder by Scan.
//    Nothing is left running when either returns or throws.
//  - For a check of index files against the records, ForCheck (before
//    Scan) makes the streams hand out their entries in sort form instead
//    (read through Sorted(t); every entry, in the same order), calls
//    `seen` for every record read and marks in a plan's `excluded` the
//    records its FOR condition keeps out.  Both happen on the key
//    builders' threads, each record once: they must only touch what
//    belongs to that record.
//  - The expressions are evaluated from several threads at once: Eval must
//    not change the Expression (it does not).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "engine/filesystem.h"
#include "xindex/expr.h"
#include "xindex/index_model.h"
#include "xindex/sorter.h"
#include "xindex/xindex.h"

namespace engine::xindex {

struct TagKeyPlan {
  KeySpec key_def;
  const Expression* key = nullptr;
  const Expression* cond = nullptr;  // the FOR condition; null: every record
  bool unique = false;
  // Where set, excluded[recno] = 1 for every record the FOR condition
  // keeps out (ForCheck).
  uint8_t* excluded = nullptr;
};

class KeyBuild {
 public:
  KeyBuild(FileSystem& fs, std::vector<TagKeyPlan> tags, int record_size, size_t budget_bytes,
           unsigned threads);
  ~KeyBuild();
  KeyBuild(const KeyBuild&) = delete;
  KeyBuild& operator=(const KeyBuild&) = delete;

  // Reads records [first, first + n) (0-based) as the table file lays them
  // out into `out`, throwing where they end early: with it each thread reads
  // its own parts of the table.
  using RecordReader = std::function<void(int64_t first, int64_t n, uint8_t* out)>;
  // `record_count`: records to index (those after it are not read).
  void Scan(int64_t record_count, const RecordScan& scan, const RecordReader& read = {});
  KeyStream& Stream(size_t tag);
  void WriteFiles(std::vector<std::function<void()>> jobs);

  using RecordSeen = std::function<void(int64_t recno, const uint8_t* rec)>;
  void ForCheck(RecordSeen seen);
  // After Scan with ForCheck: tag t's entries in sort form, in order.
  SortedEntries& Sorted(size_t tag);
  // Scratch bytes the sort took beyond its budget (0: it stayed in memory).
  uint64_t ScratchUsed() const;

  // Whether the work was spread over threads, and over how many.
  bool parallel() const { return parallel_; }
  unsigned threads() const { return parallel_ ? threads_ : 1; }

 private:
  struct Tag;
  struct Bucket;
  void ScanSequential(int64_t record_count, const RecordScan& scan);
  void ScanParallel(int64_t record_count, const RecordScan& scan, const RecordReader& read);
  void HandOutBatches(int64_t record_count, const RecordScan& scan);
  void ReadInParts(int64_t record_count, const RecordReader& read);
  void AddKeys(unsigned shard, const uint8_t* rec, int64_t recno, std::string* key);
  void PlanBuckets(Tag& tag);
  uint64_t MergeBucket(Tag& tag, Bucket& b, bool produce);
  void StartMerges(size_t writers);
  void Cancel();

  FileSystem& fs_;
  std::vector<std::unique_ptr<Tag>> tags_;
  int record_size_;
  size_t budget_;
  unsigned threads_;
  bool parallel_ = false;
  bool sort_form_ = false;  // ForCheck
  RecordSeen seen_;
  std::atomic<bool> cancelled_{false};
  core::ErrorSlot errors_;
  std::unique_ptr<SortBudgetPool> pool_;  // what the shards share beyond their own budgets
  std::unique_ptr<class CpuTokens> tokens_;
  std::vector<std::jthread> mergers_;
};

// How a rebuild spreads its work; the defaults suit real tables, tests set
// small figures to spread small tables as a large one is spread.
struct ParallelTuning {
  // Tables with fewer records are rebuilt on one thread (below it the
  // threads cost more than they save).
  int64_t from_records = 50000;
  // A tag's keys are cut into buckets of about this many entries at least.
  uint64_t bucket_entries = 32768;
  // Bytes of records a key builder takes at once.
  size_t batch_bytes = size_t{256} << 10;
};
void SetParallelTuning(const ParallelTuning& tuning);
// The threads the last rebuild spread its keys over (1: the calling
// thread alone).  For tests.
unsigned LastRebuildThreads();

}  // namespace engine::xindex
