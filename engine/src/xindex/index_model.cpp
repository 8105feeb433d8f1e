// Byte helpers and sources shared by the index readers and writers.
#include "xindex/index_model.h"

#include <algorithm>
#include <cstring>

#include "core/corrupt.h"

namespace engine::xindex {

size_t MemorySource::ReadAt(uint64_t off, void* buf, size_t n) {
  if (off >= size_) return 0;
  size_t k = static_cast<size_t>(std::min<uint64_t>(n, size_ - off));
  std::memcpy(buf, data_ + off, k);
  return k;
}

void PageWriter::Write(uint64_t off, const uint8_t* data, size_t n) {
  const bool follows = !pending_.empty() && off == pending_off_ + pending_.size();
  if (!follows || pending_.size() + n > kGather) {
    Flush();
    pending_off_ = off;
  }
  if (n >= kGather) {  // too large to gather: written as it comes
    out_.WriteAt(off, data, n);
    return;
  }
  pending_.insert(pending_.end(), data, data + n);
}

void PageWriter::Flush() {
  if (pending_.empty()) return;
  out_.WriteAt(pending_off_, pending_.data(), pending_.size());
  pending_.clear();
}

size_t WindowSource::ReadAt(uint64_t off, void* buf, size_t n) {
  if (off >= size_) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - off));
  if (n > kWindow) return f_.ReadAt(off, buf, n);
  if (off < window_off_ || off + n > window_off_ + window_.size()) {
    window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindow, size_ - off)));
    const size_t got = f_.ReadAt(off, window_.data(), window_.size());
    window_.resize(got);
    window_off_ = off;
    if (got < n) n = got;
  }
  std::memcpy(buf, window_.data() + (off - window_off_), n);
  return n;
}

std::string ReadExact(ByteSource& src, uint64_t off, size_t n, const std::string& file) {
  std::string buf(n, '\0');
  if (off > src.Size() || src.Size() - off < n) core::ThrowCorruptIndex(file, "it ends early");
  size_t got = src.ReadAt(off, buf.data(), n);
  if (got != n) core::ThrowCorruptIndex(file, "it ends early");
  return buf;
}

std::string CText(const std::string& area, size_t off, size_t max) {
  if (off >= area.size()) return std::string();
  max = std::min(max, area.size() - off);
  std::string s = area.substr(off, max);
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

}  // namespace engine::xindex
