// The dBASE-family table driver: an open .DBF (with its .DBT/.FPT memo file
// and its index files) behind engine::Table.
//
// Contract (beyond engine/table.h):
//  - The table file is opened and locked by core::OpenLockedTableFile, its
//    memo and index files by core::CompanionLocks, all for as long as the
//    table is open; the memo file is found in the directory whatever its letter case and only
//    ever read: maintenance writes new files through core::Commit
//    (dbf_maintain.cpp).
//  - Records are read in chunks; memory does not grow with the table.
//  - A missing memo file or production index does not stop the open; it is
//    listed in structure().warnings, and reading a memo value that needs the
//    missing file is an Error naming the record and the field.
//  - Live and deleted counts are computed on first use and cached.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/companion_locks.h"
#include "dbf/dbf_format.h"
#include "dbf/dbf_memo.h"
#include "engine/table.h"
#include "xindex/xindex.h"

namespace engine::dbf {

class DbfTable : public Table {
 public:
  DbfTable(std::shared_ptr<FileSystem> fs, std::string dir, std::string name, bool exclusive);

  const std::string& path() const override { return path_; }
  bool exclusive() const override { return exclusive_; }
  const TableStructure& structure() const override;
  int64_t CountRecords() override;
  void ScanRecords(const std::function<bool(const Record&)>& fn) override;
  void Zap() override;
  void Pack() override;
  void Reindex() override;
  VerifyReport Verify() override;

  const DbfLayout& layout() const { return layout_; }

 private:
  using RawFn = std::function<bool(int64_t recno, const uint8_t* rec)>;
  // Reads the header of file_, the memo file and the index list.
  // Reads the header, memo and index files; `listed`: dir_files_ already
  // holds the directory's listing.
  void Load(bool listed = false);
  // Every readable record of `file` (laid out as `L`), in file order.
  static void ScanRaw(File& file, const DbfLayout& L, const RawFn& fn);
  // The same in chunks of whole records: fn(first recno, count, bytes).
  using ChunkFn = std::function<void(int64_t first, int64_t n, const uint8_t* recs)>;
  static void ScanChunks(File& file, const DbfLayout& L, const ChunkFn& fn);
  Record DecodeRecord(int64_t recno, const uint8_t* rec);
  // The memo value of a field; errors name the record and the field.
  void RequireSoundStructure(const char* what) const;
  MemoBlock ReadMemo(int64_t recno, const DbfField& f, uint64_t block);
  MemoBlock ReadStoredMemo(int64_t recno, const DbfField& f, uint64_t block, uint64_t end_block);
  xindex::XTable MakeXTable(const DbfLayout& L) const;
  void RequireExclusive(const char* what) const;
  std::string MemoTargetName() const;  // memo file name for a rebuilt table
  void ReplaceFiles(core::Commit& commit);
  std::string NewHeader(int64_t records) const;

  std::shared_ptr<FileSystem> fs_;
  std::string dir_, name_, path_;
  bool exclusive_;
  std::unique_ptr<File> file_;
  std::string header_;  // the header bytes, hdrlen long
  DbfLayout layout_;
  std::unique_ptr<core::TextCodec> codec_;
  std::vector<std::string> dir_files_;
  std::string memo_name_;  // on disk; empty when none
  std::unique_ptr<MemoReader> memo_;
  std::string memo_error_;  // why memo_ is missing
  std::vector<std::string> index_files_;
  core::CompanionLocks locks_;  // of the memo and index files
  // The production index the header names but the directory lacks (its
  // path), or empty.
  std::string missing_production_;
  mutable TableStructure st_;
  mutable bool counted_ = false;
  // Whole records stored after the ones the header counts (a writer that
  // died before it updated the count); other programs do not see them, and
  // pack refuses to drop them.
  int64_t uncounted_records_ = 0;
};

}  // namespace engine::dbf
