// Sorting one tag's keys within a memory budget.
//
// Contract: Add takes fixed-length sort keys with their record numbers;
// Finish orders them by (key bytes, recno) and, for a unique tag, keeps
// only the first record of each key.  While the buffered keys stay within
// the budget everything happens in memory; beyond it sorted runs are
// written to temporary files (in the system's temporary directory, through
// the FileSystem) and merged, as many runs at a time as the budget holds
// read buffers for, in as many passes as needed, so memory and open files
// stay bounded whatever the table's size.  The temporary files are removed
// when the sorter is destroyed (and each run as soon as it is merged).
// As a KeyStream it hands out the keys in order, converted to the tag's
// stored form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "xindex/index_model.h"

namespace engine::xindex {

class KeySorter : public KeyStream {
 public:
  KeySorter(FileSystem& fs, const KeySpec& spec, size_t budget_bytes);
  ~KeySorter() override;
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  void Add(const std::string& sort_key, int64_t recno);
  void Finish(bool unique);

  uint64_t Count() const override { return count_; }
  bool Next(std::string* stored, int64_t* recno) override;
  // The next entry in sort form (for checks).
  bool NextSorted(std::string* sort_key, int64_t* recno);

  // How the sort went: runs written to disk, merge passes over them.
  uint64_t spilled_runs() const { return spilled_runs_; }
  uint64_t merge_passes() const { return merge_passes_; }

 private:
  struct Run;
  void SpillRun();
  uint64_t MergeRuns(const std::vector<std::string>& paths, const std::vector<uint64_t>& sizes,
                     bool unique, File& out);
  void RemoveRuns(size_t from, size_t to);
  void SortBuffer();
  std::string TempPath();

  FileSystem& fs_;
  KeySpec spec_;
  size_t key_len_;
  size_t rec_len_;
  size_t budget_;
  std::vector<uint8_t> buf_;
  std::vector<uint32_t> order_;
  std::vector<std::string> run_paths_;
  std::vector<uint64_t> run_sizes_;
  uint64_t spilled_runs_ = 0;
  uint64_t merge_passes_ = 0;
  // Output.
  uint64_t count_ = 0;
  uint64_t pos_ = 0;
  std::unique_ptr<File> final_;
  std::string final_path_;
  std::vector<uint8_t> out_buf_;
  uint64_t out_buf_start_ = 0;
};

// Default 256 MB; tests set it small to exercise the spilling path.
size_t SortMemoryBudget();

}  // namespace engine::xindex
