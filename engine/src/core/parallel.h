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
//    A thread the system will not give (too many threads, no address
//    space for its stack) is done without: the threads that did start,
//    and the calling thread, do all the work.
//  - SideBySide(threads, first, second) runs `first` on a thread of its
//    own and `second` on the calling thread, and returns when both have.
//    With fewer than two threads, or where the system will not give the
//    thread, first runs and then second.  If first threw, its exception is
//    rethrown (second, run or not, is then as if it never ran); else
//    second's, if it threw.
//  - ErrorSlot keeps the first exception of a group of threads; Rethrow
//    throws it (in the thread that calls it).
//  - ShortOf(e) tells whether `e` is the system refusing a thread or
//    memory (std::bad_alloc; std::system_error for EAGAIN or ENOMEM, as
//    starting a thread fails), and names what it refused ("a thread",
//    "memory"); empty for any other error.
//  - WithFewerThreadsWhenShort(threads, attempt, what) calls attempt(n)
//    with n = `threads`, and whenever it fails short of a thread or of
//    memory calls it again with half as many (down to one); `attempt` must
//    begin afresh each time (what an attempt that failed left is its own to
//    clear).  When one thread is refused too it throws Error (kIO):
//    "<what>: not enough memory, even on one thread (the system refused
//    memory: std::bad_alloc)".  Other errors pass as they are.
//  - AddressSpaceLeft() is how many bytes more this process may map under
//    its address-space limit (RLIMIT_AS, ulimit -v): the limit less what
//    it maps now; UINT64_MAX without a limit.  ThreadBytes() is what one
//    more thread takes of it: its stack, and the heap arena the C library
//    gives a thread that allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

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
void SideBySide(unsigned threads, const std::function<void()>& first,
                const std::function<void()>& second);

uint64_t AddressSpaceLeft();
uint64_t ThreadBytes();

std::string ShortOf(const std::exception_ptr& e);

void WithFewerThreadsWhenShort(unsigned threads, const std::function<void(unsigned)>& attempt,
                               const std::string& what);

}  // namespace engine::core
