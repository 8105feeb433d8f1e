// Sorting one tag's keys within a memory budget.
//
// Contract: Add takes fixed-length sort keys with their record numbers
// (and, where the sorter was made for one, a fixed-length payload carried
// along uncompared); Finish orders them by (key bytes, recno) and, for a
// unique tag, keeps only the first record of each key.  While the buffered keys stay within
// the budget everything happens in memory; beyond it sorted runs are
// written to unnamed scratch files (where core/scratch.h says: beside the
// table during a commit, else the chosen or the system's temporary
// directory; a failure there is a core::ScratchError) and merged, as many runs at a time as the
// budget holds read buffers for, in as many passes as needed, so memory and open files stay bounded
// whatever the table's size.  Each temporary file loses its name as soon as it is created and is
// read through the handle kept open, so nothing of it outlives the sorter, not even when the
// process is killed (where the file system cannot remove an open file's name, the name goes when
// the sorter is destroyed). As a KeyStream it hands out the keys in order, converted to the tag's
// stored form (a run of equal keys is converted once).  Whatever it hands
// out is checked to follow the entry before it, so a temporary file that
// reads back wrong is an Error (kCorrupt), never a misordered index.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "xindex/index_model.h"
#include "xindex/mapped_buffer.h"

namespace engine::xindex {

// Sorted entries as a sort keeps them: the sort key, then the record
// number as 8 big-endian bytes (then the payload, where the entries carry
// one); each valid until the next call; null at the end.
class SortedEntries {
 public:
  virtual ~SortedEntries() = default;
  virtual const uint8_t* NextBytes() = 0;
};

// Memory the sorters of one sort share beyond what each was given: a
// sorter about to spill takes more from it first, so sorters fed unevenly
// still keep in memory what the whole budget holds.  Several threads may
// take from one pool at once; nothing taken is given back.
class SortBudgetPool {
 public:
  explicit SortBudgetPool(size_t bytes) : left_(bytes) {}
  // Up to `bytes` of what is left (0 when nothing is).
  size_t Take(size_t bytes);

 private:
  std::atomic<size_t> left_;
};

class KeySorter : public KeyStream, public SortedEntries {
 public:
  // `payload_bytes`: bytes every entry carries after its record number,
  // kept with it and never compared.
  KeySorter(FileSystem& fs, const KeySpec& key_def, size_t budget_bytes, size_t payload_bytes = 0);
  ~KeySorter() override;
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  // Beyond its own budget the sorter takes memory from `pool` (in steps of
  // `step` bytes) before it spills a run.
  void ShareBudget(SortBudgetPool* pool, size_t step);
  // A hint: about this many entries will be added (the buffer is sized
  // once, within the budget, instead of growing step by step).
  void Reserve(uint64_t entries);
  void Add(const std::string& sort_key, int64_t recno);
  // The same from bytes, with the entry's payload (payload_bytes of them).
  void Add(const uint8_t* sort_key, size_t n, int64_t recno, const uint8_t* payload);
  void Finish(bool unique);

  uint64_t Count() const override { return count_; }
  bool Next(std::string* stored, int64_t* recno) override;
  // The next entry in sort form (for checks).
  bool NextSorted(std::string* sort_key, int64_t* recno);
  // The next entry as it is kept (see SortedEntries).
  const uint8_t* NextBytes() override;

  // After Finish: the entries of ranks [first, first + n) in sort form
  // (the key, then the record number as 8 big-endian bytes) into `out`,
  // unchecked.  Several threads may read at once.
  void ReadSorted(uint64_t first, uint64_t n, uint8_t* out) const;
  // Bytes of an entry in sort form, and of its key.
  size_t entry_bytes() const { return rec_len_; }
  size_t key_bytes() const { return key_len_; }
  // Memory it holds after Finish (its entries when they stayed in memory).
  size_t HeldBytes() const;

  // How the sort went: runs written to disk, merge passes over them.
  uint64_t spilled_runs() const { return spilled_runs_; }
  uint64_t merge_passes() const { return merge_passes_; }
  // Bytes of scratch the sort needs (its runs and one merge pass), for
  // messages and notes.
  uint64_t ScratchNeeded() const;

 private:
  struct Run;
  void SpillRun();
  uint64_t MergeRuns(size_t first, size_t count, bool unique, File& out);
  size_t MostBufferBytes() const;
  void SharedBytes(size_t* prefix, size_t* key_end) const;
  void SortBuffer();
  const uint8_t* NextEntry();
  void CheckAfterPrevious(const uint8_t* rec);
  int64_t RecnoOf(const uint8_t* rec) const;
  std::unique_ptr<File> NewTempFile();

  FileSystem& fs_;
  KeySpec spec_;
  size_t key_len_;
  size_t cmp_len_;  // key and record number: what orders entries
  size_t rec_len_;  // an entry's bytes, payload included
  size_t budget_;
  SortBudgetPool* pool_ = nullptr;
  size_t pool_step_ = 0;
  MappedVector<uint8_t> buf_;
  MappedVector<uint32_t> order_;
  std::vector<std::unique_ptr<File>> runs_;
  std::vector<uint64_t> run_sizes_;
  std::vector<std::string> names_left_;  // temporary names the file system kept
  uint64_t spilled_runs_ = 0;
  uint64_t merge_passes_ = 0;
  // Output.
  uint64_t count_ = 0;
  uint64_t expected_ = 0, added_ = 0;
  // Whether the buffered entries came in increasing record order.
  bool buffered_ascending_ = true;
  int64_t last_recno_ = 0;  // entries: the Reserve hint, those added
  uint64_t pos_ = 0;
  std::unique_ptr<File> final_;
  MappedVector<uint8_t> out_buf_;
  uint64_t out_buf_start_ = 0;
  bool unique_ = false;
  std::vector<uint8_t> prev_;  // the entry handed out last
  bool have_stored_ = false;   // stored_ holds the stored form of stored_sort_
  std::vector<uint8_t> stored_sort_;
  std::string stored_;
};

// Default 256 MB; tests set it small to exercise the spilling path.
size_t SortMemoryBudget();

}  // namespace engine::xindex
