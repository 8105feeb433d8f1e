// Running work on several threads with errors carried back to the caller.
//
// Contract:
//  - ParallelFor(n, threads, fn) calls fn(i) once for every i in [0, n), on
//    up to `threads` threads (the calling thread is one of them), and
//    returns when every call has returned.  Indexes are handed out in
//    increasing order.  Once a call has thrown, indexes not yet handed out
//    are skipped, and the first exception thrown is rethrown to the caller
//    after the other threads have stopped.  With one thread (or n <= 1)
//    everything runs on the calling thread, in order.
//  - ErrorSlot keeps the first exception of a group of threads; Rethrow
//    throws it (in the thread that calls it).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

namespace engine::core {

class ErrorSlot {
 public:
  // Keeps `e` when it is the first; returns true when it was.
  bool Keep(std::exception_ptr e);
  bool failed() const;
  void Rethrow();

 private:
  mutable std::mutex mu_;
  std::exception_ptr first_;
};

void ParallelFor(size_t n, unsigned threads, const std::function<void(size_t)>& fn);

}  // namespace engine::core
