// Memo file reading and writing; see dbf_memo.h for the contract.
#include "dbf/dbf_memo.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/byte_order.h"
#include "core/corrupt.h"
#include "engine/error.h"

namespace engine::dbf {
// The reader trims its stored header to this size, and the writer sizes its own header and picks
// its first block from it, so both must agree on where block data begins.
uint64_t MemoHeaderBytes(MemoKind kind, uint32_t bs) {
  switch (kind) {
    case MemoKind::kDbt3:
      return 512;
    case MemoKind::kDbt4:
      return bs;
    case MemoKind::kFpt:
      // Rounds 512 up to a whole number of blocks: a block size of 64 gives 575 / 64 = 8 blocks,
      // or 512 bytes, while 1000 gives one block of 1000. `bs` must not be 0; the reader and the
      // writer both rule that out before calling.
      return uint64_t{(512 + bs - 1) / bs} * bs;
    default:
      return 0;
  }
}

// Takes the file size once; later bounds checks use this `size_`, not the file's current length.
// The header may be shorter than 512 bytes as long as the fields this kind reads are present.
MemoReader::MemoReader(std::unique_ptr<File> file, MemoKind kind)
    : file_(std::move(file)), kind_(kind) {
  size_ = file_->Size();
  header_.resize(512);
  size_t got = file_->ReadAt(0, header_.data(), header_.size());
  header_.resize(got);
  const auto* h = reinterpret_cast<const uint8_t*>(header_.data());
  if (kind_ == MemoKind::kFpt) {
    if (got < 8) core::ThrowCorruptFile(path(), "memo file too short for its header");
    next_free_ = core::Be32(h);
    block_size_ = (static_cast<uint32_t>(h[6]) << 8) | h[7];
    if (block_size_ == 0) core::ThrowCorruptFile(path(), "memo block size is 0");
    first_block_ = (512 + block_size_ - 1) / block_size_;
  } else if (kind_ == MemoKind::kDbt4) {
    if (got < 22) core::ThrowCorruptFile(path(), "memo file too short for its header");
    next_free_ = core::Le32(h);
    block_size_ = static_cast<uint32_t>(h[20]) | (static_cast<uint32_t>(h[21]) << 8);
    // A dBASE IV header that gives no block size is read as 512, whereas an .FPT one with 0 is
    // refused above.
    if (block_size_ == 0) block_size_ = 512;
    // The header fills block 0 and its block size field ends at byte 21, so a smaller block could
    // not hold it.
    if (block_size_ < 22)
      core::ThrowCorruptFile(path(), fmt::format("memo block size {} is too small", block_size_));
    first_block_ = 1;
  } else {
    if (got < 4) core::ThrowCorruptFile(path(), "memo file too short for its header");
    next_free_ = core::Le32(h);
    block_size_ = 512;
    first_block_ = 1;
  }
  // With small dBASE IV blocks the 512 bytes read reach into memo data: a block size of 64 keeps
  // only the first 64. With blocks over 512 only the first 512 header bytes are held.
  header_.resize(std::min<uint64_t>(header_.size(), MemoHeaderBytes(kind_, block_size_)));
}

void MemoReader::SetReadWindow(size_t bytes, bool drop_behind) {
  window_bytes_ = bytes;
  drop_behind_ = bytes > 0 && drop_behind;
  window_.clear();
  window_.shrink_to_fit();
  window_off_ = 0;
}

size_t MemoReader::ReadBytes(uint64_t off, void* buf, size_t n) {
  // A request larger than the window goes straight to the file and leaves the window as it was.
  if (window_bytes_ == 0 || n > window_bytes_) {
    const size_t got = file_->ReadAt(off, buf, n);
    if (drop_behind_ && got > 0) file_->DropCache(off, got);
    return got;
  }
  if (off < window_off_ || off + n > window_off_ + window_.size()) {
    // Refill from `off`; a short window means the file ends inside it.
    window_.resize(window_bytes_);
    window_.resize(file_->ReadAt(off, window_.data(), window_.size()));
    window_off_ = off;
    if (drop_behind_ && !window_.empty()) file_->DropCache(off, window_.size());
  }
  // After a refill `off` equals `window_off_`, so this is `n` unless the file ended: asking for 8
  // bytes when the window got only 5 returns 5.
  const size_t have = std::min<uint64_t>(n, window_off_ + window_.size() - off);
  std::memcpy(buf, window_.data() + (off - window_off_), have);
  return have;
}

uint64_t MemoReader::Dbt3Limit(uint64_t block) const {
  // The header's next free block ends the blocks in use; a memo that starts
  // among them ends before it.  One that starts past it (a header a writer
  // left behind) may run to the end of the file.
  const uint64_t used = next_free_ * block_size_;
  // With 512-byte blocks and a next free block of 10, a memo at block 4 is bounded by byte 5120,
  // or by the file's end if sooner; one at block 12 is bounded by the file's end alone. The
  // division drops a product that wrapped.
  if (next_free_ > block && used / block_size_ == next_free_) return std::min(used, size_);
  return size_;
}

MemoBlock MemoReader::Read(uint64_t block) { return ReadOrCheck(block, /*keep=*/true); }

MemoBlock MemoReader::Check(uint64_t block) { return ReadOrCheck(block, /*keep=*/false); }

MemoBlock MemoReader::ReadPrefix(uint64_t block, size_t max_bytes) {
  MemoBlock out;
  uint64_t start;
  if (kind_ == MemoKind::kDbt3) {
    // The same tests as in ReadOrCheck, which therefore throws here. They must come first: past
    // them the limit lies beyond `start`, so the subtraction below cannot wrap.
    if (block < first_block_ || block * block_size_ / block_size_ != block ||
        block * block_size_ >= size_)
      return ReadOrCheck(block, /*keep=*/false);  // the error Read gives
    start = block * block_size_;
    out.length = Dbt3Limit(block) - start;
  } else {
    out = ReadOrCheck(block, /*keep=*/false);  // reads the block's header only
    start = block * block_size_ + 8;
  }
  out.data.resize(static_cast<size_t>(std::min<uint64_t>(out.length, max_bytes)));
  out.data.resize(ReadBytes(start, out.data.data(), out.data.size()));
  if (kind_ == MemoKind::kDbt3) {
    auto end = out.data.find('\x1A');
    if (end != std::string::npos) out.data.resize(end);
  }
  // Unlike Check, the length reported is that of the prefix returned, not of the whole value.
  out.length = out.data.size();
  return out;
}

MemoBlock MemoReader::ReadOrCheck(uint64_t block, bool keep) {
  if (block < first_block_)
    core::ThrowCorruptFile(path(), fmt::format("memo block {} lies inside the memo header", block));
  uint64_t off = block * block_size_;
  // Dividing back catches a wrapped product: block 2^55 with 512-byte blocks multiplies to 0,
  // which would otherwise pass as an offset inside the file.
  if (off / block_size_ != block || off >= size_)
    core::ThrowCorruptFile(
        path(),
        fmt::format("memo block {} is past the end of the memo file ({} bytes)", block, size_));
  MemoBlock out;
  if (kind_ == MemoKind::kDbt3) {
    // Text up to the first 0x1A, searched in chunks no further than the
    // memo may reach (Dbt3Limit); only a read keeps the bytes.
    const uint64_t limit = Dbt3Limit(block);
    std::string chunk(4096, '\0');
    uint64_t pos = off;
    bool ended = false;
    while (!ended && pos < limit) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), limit - pos));
      const size_t n = ReadBytes(pos, chunk.data(), want);
      if (n == 0) break;  // the file is shorter than when it was opened
      if (const void* mark = std::memchr(chunk.data(), 0x1A, n)) {
        // `pos` stops on the mark itself, so the length excludes it: a mark at index 4 of the
        // second chunk gives 4096 + 4 = 4100 bytes.
        pos += static_cast<size_t>(static_cast<const char*>(mark) - chunk.data());
        ended = true;
      } else {
        pos += n;
      }
    }
    out.length = pos - off;
    out.unterminated = !ended;
    // The value is read a second time, now that its length is known, so the buffer is allocated
    // once at its exact size.
    if (keep) {
      out.data.resize(static_cast<size_t>(out.length));
      if (out.length > 0 && ReadBytes(off, out.data.data(), out.data.size()) != out.length)
        core::ThrowCorruptFile(path(),
                               fmt::format("memo block {} changed while it was read", block));
    }
    return out;
  }
  uint8_t h[8];
  if (off + 8 > size_ || ReadBytes(off, h, 8) != 8)
    core::ThrowCorruptFile(path(), fmt::format("memo block {} is cut short", block));
  uint64_t len;
  if (kind_ == MemoKind::kDbt4) {
    if (!(h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00))
      core::ThrowCorruptFile(path(), fmt::format("memo block {} does not start a memo", block));
    uint32_t total = core::Le32(h + 4);
    // The stored length counts the 8 header bytes, so 20 means a 12-byte value; anything below 8
    // would wrap in the subtraction.
    if (total < 8)
      core::ThrowCorruptFile(path(), fmt::format("memo block {} has a bad length", block));
    len = total - 8;
  } else {
    out.type = core::Be32(h);
    len = core::Be32(h + 4);
  }
  // Must precede the resize below, so that a damaged length cannot ask for more memory than the
  // file's size. `len` comes from 32 bits, so it cannot wrap the 64-bit sum.
  if (off + 8 + len > size_)
    core::ThrowCorruptFile(
        path(), fmt::format("memo block {} holds {} bytes, which run past the end of the memo file",
                            block, len));
  out.length = len;
  if (!keep) return out;
  out.data.resize(len);
  if (len > 0 && ReadBytes(off + 8, out.data.data(), len) != len)
    core::ThrowCorruptFile(path(), fmt::format("memo block {} is cut short", block));
  return out;
}

void SeqWriter::Write(const void* p, size_t n) {
  constexpr size_t kBuffer = 4u << 20;
  // Only with an empty buffer: bytes still waiting there belong before these in the file.
  if (buf_.empty() && n >= kBuffer) {  // large runs go straight out
    f_.WriteAt(pos_, p, n);
    f_.StartWriteback(pos_, n);
    pos_ += n;
    return;
  }
  if (buf_.capacity() < kBuffer)
    buf_.reserve(kBuffer + size_t{64} * 1024);  // once, not by doubling
  buf_.append(static_cast<const char*>(p), n);
  if (buf_.size() >= kBuffer) Flush();
}

void SeqWriter::Flush() {
  if (buf_.empty()) return;
  f_.WriteAt(pos_, buf_.data(), buf_.size());
  // New files are synced before they count: start writing them out now, so
  // the device works while the next chunk is built.
  f_.StartWriteback(pos_, buf_.size());
  pos_ += buf_.size();
  buf_.clear();
}

MemoWriter::MemoWriter(File& file, MemoKind kind, uint32_t block_size,
                       const std::string& header_template, const std::string& table_stem)
    : file_(file), kind_(kind), block_size_(block_size), out_(file) {
  if (kind_ == MemoKind::kDbt3) block_size_ = 512;
  if (block_size_ == 0) block_size_ = 512;
  uint64_t hsize = MemoHeaderBytes(kind_, block_size_);
  header_ = header_template;
  // A longer template is cut and a shorter one padded with zeros. Its block size bytes are
  // overwritten below, so it may come from a file with another block size.
  header_.resize(hsize, '\0');
  if (header_template.empty()) {
    if (kind_ == MemoKind::kDbt4) {
      std::string stem = table_stem.substr(0, 8);
      std::memcpy(header_.data() + 8, stem.data(), stem.size());
      header_[18] = 0x02;
      header_[19] = 0x01;
    } else if (kind_ == MemoKind::kDbt3) {
      header_[16] = 0x03;
    }
  }
  if (kind_ == MemoKind::kDbt4) {
    header_[20] = static_cast<char>(block_size_ & 0xFF);
    header_[21] = static_cast<char>((block_size_ >> 8) & 0xFF);
  } else if (kind_ == MemoKind::kFpt) {
    header_[4] = header_[5] = 0;
    header_[6] = static_cast<char>((block_size_ >> 8) & 0xFF);
    header_[7] = static_cast<char>(block_size_ & 0xFF);
  }
  next_ = hsize / block_size_;
  out_.Write(header_);  // rewritten with the right next-free block on Finish
}

uint64_t MemoWriter::Append(const std::string& data, uint32_t fpt_type) {
  uint64_t start = next_ * block_size_;
  static const char kZeros[512] = {};
  // Fills the tail of the previous memo's last block. With 512-byte blocks, a 1000-byte dBASE IV
  // memo at block 1 ends at byte 1520, so the next Append writes 16 zeros to reach block 3 at
  // 1536. The last memo gets no such padding.
  while (out_.position() < start)
    out_.Write(kZeros, std::min<uint64_t>(sizeof kZeros, start - out_.position()));
  std::string head;
  uint64_t used;
  if (kind_ == MemoKind::kDbt3) {
    // Every reader ends the memo at its first 0x1A: the rest would be lost.
    if (data.find('\x1A') != std::string::npos)
      throw Error(ErrorKind::kInvalid,
                  file_.path() + ": a dBASE III memo cannot hold the byte 0x1A, which ends it");
    out_.Write(data);
    out_.Write("\x1A\x1A", 2);
    used = data.size() + 2;
  } else if (kind_ == MemoKind::kDbt4) {
    head.assign(8, '\0');
    head[0] = head[1] = '\xFF';
    head[2] = 0x08;
    // This length includes the 8-byte block header, as ReadOrCheck expects; the .FPT length below
    // counts the value alone.
    core::PutLe32(head, 4, static_cast<uint32_t>(data.size() + 8));
    out_.Write(head);
    out_.Write(data);
    used = data.size() + 8;
  } else {
    head.assign(8, '\0');
    core::PutBe32(head, 0, fpt_type);
    core::PutBe32(head, 4, static_cast<uint32_t>(data.size()));
    out_.Write(head);
    out_.Write(data);
    used = data.size() + 8;
  }
  uint64_t block = next_;
  // Rounds up to whole blocks, end marks or block header included: a dBASE III value of 510 bytes
  // takes one block, one of 511 takes two. Even an empty value takes a block.
  next_ += (used + block_size_ - 1) / block_size_;
  return block;
}

void MemoWriter::Finish() {
  // Must come before the header is written: the placeholder header may still be in the buffer, and
  // flushing it later would overwrite the final one.
  out_.Flush();
  std::string h = header_;
  if (kind_ == MemoKind::kFpt)
    core::PutBe32(h, 0, static_cast<uint32_t>(next_));
  else
    core::PutLe32(h, 0, static_cast<uint32_t>(next_));
  file_.WriteAt(0, h.data(), h.size());
}

}  // namespace engine::dbf
