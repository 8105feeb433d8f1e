// Memo files of dBASE-family tables: .DBT (dBASE III fixed 512-byte blocks,
// each memo ended by 0x1A; dBASE IV/5/7 block runs with a length header) and
// .FPT (FoxPro: big-endian block header with type and length).
//
// Contract:
//  - MemoReader::Read returns the bytes of the memo that starts at `block`
//    (and, for .FPT, the block's type).  A block number inside the header
//    or past the end of the file, or a run whose length leaves the file, is
//    an Error (kCorrupt) whose text names the memo file and the block; the
//    caller adds the record and field.  It never reads outside the file.
//  - A dBASE III memo has no length: it ends at its first 0x1A (the mark
//    dBASE writes twice, Clipper and Harbour's pack once; their readers stop
//    at the first).  The search never goes past the blocks the header's
//    next free block says are in use (for a memo that starts among them),
//    nor past the end of the file; a memo without its mark there is
//    `unterminated`, its value what lies up to that bound.
//  - With a read window (SetReadWindow, for an exclusive sequential pass
//    such as pack) Read serves bytes from a buffer of the file filled ahead
//    of it, so a pass over many small memos costs a few large reads instead
//    of two small ones per memo.  Results and errors are the same as
//    without the window; it assumes the file does not change meanwhile.
//    Such a pass may also let the file system drop what it has read from
//    its cache (drop_behind), so the memory serves the file it writes.
//  - MemoWriter appends memos in the same format at the next free block and
//    writes the header (next free block, block size, and the template's
//    other header bytes) on Finish.  Nothing is shared or reused.  A dBASE
//    III memo is ended by 0x1A 0x1A; a value holding 0x1A is an Error
//    (kInvalid), since no reader could read it back whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dbf/dbf_format.h"
#include "engine/filesystem.h"

namespace engine::dbf {

struct MemoBlock {
  std::string data;
  uint32_t type = 1;          // FPT block type: 0 picture, 1 text, 2 object
  bool unterminated = false;  // dBASE III: no 0x1A before the memo's bound
  uint64_t length = 0;        // the value's length in bytes (data.size() after Read)
};

class MemoReader {
 public:
  // Reads and checks the header; throws kCorrupt naming the file.
  MemoReader(std::unique_ptr<File> file, MemoKind kind);
  MemoBlock Read(uint64_t block);
  // What Read would find at `block` (its errors, `unterminated`, `type`),
  // without holding the value: `data` stays empty and `length` is the
  // value's length.  Reads at most a few KB at a time, so a check of a
  // value as large as the file (a sparse file may claim gigabytes) needs no
  // memory for it.
  MemoBlock Check(uint64_t block);
  // The first `max_bytes` bytes of the value at `block` (all of it when it
  // is shorter), for a look at its text: reads at most about that much.  A
  // dBASE III value ends at its first 0x1A within them.  Errors as Read
  // for the block and its header; the value's end is not checked.
  MemoBlock ReadPrefix(uint64_t block, size_t max_bytes);
  // 0 turns the window off (the default) and frees it.  With
  // `drop_behind` (a pass that reads the file once while it writes its
  // replacement) every range read is let go of the file system's cache
  // once it is in the window (File::DropCache).
  void SetReadWindow(size_t bytes, bool drop_behind = false);
  uint32_t block_size() const { return block_size_; }
  uint64_t first_block() const { return first_block_; }
  uint64_t next_free() const { return next_free_; }
  uint64_t size() const { return size_; }
  MemoKind kind() const { return kind_; }
  const std::string& header() const { return header_; }  // the header bytes
  const std::string& path() const { return file_->path(); }

 private:
  MemoBlock ReadOrCheck(uint64_t block, bool keep);
  // Where a dBASE III memo that starts at `block` must end at the latest.
  uint64_t Dbt3Limit(uint64_t block) const;
  // Reads up to n bytes at off (fewer only at the end of the file).
  size_t ReadBytes(uint64_t off, void* buf, size_t n);

  std::unique_ptr<File> file_;
  size_t window_bytes_ = 0;
  bool drop_behind_ = false;
  std::string window_;  // bytes of the file from window_off_
  uint64_t window_off_ = 0;
  MemoKind kind_;
  uint32_t block_size_ = 512;
  uint64_t first_block_ = 1;
  uint64_t next_free_ = 0;
  uint64_t size_ = 0;
  std::string header_;
};

// Sequential writer with a buffer, for new table and memo files.
class SeqWriter {
 public:
  explicit SeqWriter(File& f, uint64_t start = 0) : f_(f), pos_(start) {}
  ~SeqWriter() = default;
  void Write(const void* p, size_t n);
  void Write(const std::string& s) { Write(s.data(), s.size()); }
  void Flush();
  uint64_t position() const { return pos_ + buf_.size(); }

 private:
  File& f_;
  uint64_t pos_;
  std::string buf_;
};

class MemoWriter {
 public:
  // `header_template`: header bytes of the memo file this one replaces
  // (empty: a fresh header).  `block_size`: 512 for dBASE III.
  MemoWriter(File& file, MemoKind kind, uint32_t block_size, const std::string& header_template,
             const std::string& table_stem);
  uint64_t Append(const std::string& data, uint32_t fpt_type = 1);
  void Finish();  // writes the header; the file is complete
  uint64_t next_free() const { return next_; }
  uint32_t block_size() const { return block_size_; }

 private:
  File& file_;
  MemoKind kind_;
  uint32_t block_size_;
  std::string header_;
  uint64_t next_;
  SeqWriter out_;
};

// Header size and first data block of a memo file with this block size.
uint64_t MemoHeaderBytes(MemoKind kind, uint32_t block_size);

}  // namespace engine::dbf
