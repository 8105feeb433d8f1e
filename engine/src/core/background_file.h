// Writes to a file handed to a thread of their own, so the thread that
// produces the bytes goes on with the next ones meanwhile.
//
// Contract:
//  - BackgroundWrites wraps a File it does not own.  WriteAt copies the
//    bytes into a queue (at most kQueueBytes of them, beyond which it waits)
//    and returns; the writing thread writes them in order, and starts their
//    write-back to the device (StartWriteback) as each piece is written.
//  - StartWriteback(off, n) does not wait: a range inside the stretch the
//    queued writes cover one after another (a sequential writer's) has
//    its write-back started as they are written; any other range is queued
//    and passed on after the writes before it.  n = 0 (to the end of the
//    file) waits as the calls below do.
//  - Every other call (ReadAt, Size, Sync, Truncate, locks) first waits
//    until everything queued is written, then goes to the file: what it
//    sees is what synchronous writes would have left.  Finish() does that
//    wait alone.
//  - A write that fails is rethrown by the next call (any of them), and
//    every later write is dropped: nothing after a failed write reaches the
//    file.  The destructor waits for the write under way and drops what is
//    still queued (call Finish() first to keep it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/filesystem.h"

namespace engine::core {

class BackgroundWrites : public File {
 public:
  static constexpr size_t kQueueBytes = size_t{8} << 20;

  explicit BackgroundWrites(File& target);
  ~BackgroundWrites() override;

  void Finish();

  size_t ReadAt(uint64_t off, void* buf, size_t n) override;
  void WriteAt(uint64_t off, const void* buf, size_t n) override;
  uint64_t Size() override;
  void Truncate(uint64_t size) override;
  void Sync() override;
  void StartWriteback(uint64_t off, uint64_t n) override;
  bool TryLock(LockMode mode) override;
  uint64_t Identity() override;
  void TakeAccessOf(const FileStat& like) override;

 private:
  struct Piece {
    uint64_t off;
    std::vector<uint8_t> bytes;
    uint64_t hint_bytes = 0;  // > 0: no bytes, a StartWriteback of this many
  };
  void Run();
  void WaitIdle(std::unique_lock<std::mutex>& l);

  File& target_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Piece> queue_;
  std::vector<std::vector<uint8_t>> spare_;  // written pieces' buffers
  size_t queued_ = 0;
  // The stretch [covered_start_, covered_end_) the queued writes cover
  // from one to the next: their write-back starts as they are written.
  uint64_t covered_start_ = 0, covered_end_ = 0;
  bool busy_ = false;  // the thread is writing a piece
  bool stop_ = false;
  std::exception_ptr error_;
  std::jthread thread_;  // last: started after the rest is ready
};

}  // namespace engine::core
