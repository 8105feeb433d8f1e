// A view of a file for a step that reads it once, front to back, while it
// writes the file's replacement (pack): every range it reads is let go of
// the file system's cache as soon as it was read (File::DropCache).  The
// memory those pages took then serves the new file's pages, instead of the
// system finding memory it has not used yet; the old file is replaced
// anyway, and a read of it after all (the step failed) reads it anew.
//
// Contract: DropBehindReads wraps a File it does not own.  ReadAt reads
// from it, then drops the range it read; every other call goes to the file
// as it is.  It changes no byte of what is read or written.
#pragma once

#include "engine/filesystem.h"

namespace engine::core {

class DropBehindReads : public File {
 public:
  explicit DropBehindReads(File& target) : File(target.path()), target_(target) {}

  size_t ReadAt(uint64_t off, void* buf, size_t n) override {
    const size_t got = target_.ReadAt(off, buf, n);
    if (got > 0) target_.DropCache(off, got);
    return got;
  }
  void WriteAt(uint64_t off, const void* buf, size_t n) override { target_.WriteAt(off, buf, n); }
  uint64_t Size() override { return target_.Size(); }
  void Truncate(uint64_t size) override { target_.Truncate(size); }
  void Sync() override { target_.Sync(); }
  void StartWriteback(uint64_t off, uint64_t n) override { target_.StartWriteback(off, n); }
  void DropCache(uint64_t off, uint64_t n) override { target_.DropCache(off, n); }
  bool TryLock(LockMode mode) override { return target_.TryLock(mode); }
  bool TryShareLock(LockMode mode) override { return target_.TryShareLock(mode); }
  std::optional<RangeLock> FindRangeLock() override { return target_.FindRangeLock(); }
  bool OpenOnlyHere() override { return target_.OpenOnlyHere(); }
  uint64_t Identity() override { return target_.Identity(); }
  void TakeAccessOf(const FileStat& like) override { target_.TakeAccessOf(like); }

 private:
  File& target_;
};

}  // namespace engine::core
