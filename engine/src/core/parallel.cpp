// Threads with errors carried back; see parallel.h.  Also the engine's
// thread count setting (engine/threads.h).
#include "core/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/error.h"
#include "engine/threads.h"

namespace engine {

namespace {
std::atomic<unsigned> g_threads{0};  // 0: the default

unsigned CoresAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

unsigned DefaultThreads() {
  static const unsigned value = [] {
    if (const char* env = std::getenv("TABULON_THREADS")) {
      char* end = nullptr;
      unsigned long n = std::strtoul(env, &end, 10);
      if (end != env && *end == '\0' && n > 0) return static_cast<unsigned>(std::min(n, 1024ul));
    }
    return CoresAvailable();
  }();
  return value;
}
}  // namespace

void SetMaintenanceThreads(unsigned threads) { g_threads.store(std::min(threads, 1024u)); }

unsigned MaintenanceThreads() {
  unsigned n = g_threads.load();
  return n > 0 ? n : DefaultThreads();
}

namespace core {

bool ErrorSlot::Keep(std::exception_ptr e) {
  std::lock_guard<std::mutex> g(mu_);
  if (first_) return false;
  first_ = std::move(e);
  return true;
}

bool ErrorSlot::failed() const {
  std::lock_guard<std::mutex> g(mu_);
  return first_ != nullptr;
}

void ErrorSlot::Rethrow() {
  std::exception_ptr e;
  {
    std::lock_guard<std::mutex> g(mu_);
    e = first_;
  }
  if (e) std::rethrow_exception(e);
}

void ParallelFor(size_t n, unsigned threads, const std::function<void(size_t)>& fn) {
  const size_t workers = std::min<size_t>(std::max(threads, 1u), n);
  if (workers <= 1) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  ErrorSlot error;
  auto work = [&] {
    for (;;) {
      if (error.failed()) return;
      const size_t i = next.fetch_add(1);
      if (i >= n) return;
      try {
        fn(i);
      } catch (...) {
        error.Keep(std::current_exception());
        return;
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    try {
      pool.reserve(workers - 1);
      for (size_t t = 1; t < workers; ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads to be had: those there are do the work.
    } catch (const std::bad_alloc&) {
    }
    work();
  }  // joins
  error.Rethrow();
}

void SideBySide(unsigned threads, const std::function<void()>& first,
                const std::function<void()>& second) {
  std::exception_ptr failed;
  auto run_first = [&] {
    try {
      first();
    } catch (...) {
      failed = std::current_exception();
    }
  };
  std::jthread beside;
  if (threads >= 2) {
    try {
      beside = std::jthread(run_first);
    } catch (const std::system_error&) {
      // No thread to be had: in order, on this one.
    } catch (const std::bad_alloc&) {
    }
  }
  if (!beside.joinable()) {
    run_first();
    if (failed) std::rethrow_exception(failed);
    second();
    return;
  }
  std::exception_ptr second_failed;
  try {
    second();
  } catch (...) {
    second_failed = std::current_exception();
  }
  beside.join();
  if (failed) std::rethrow_exception(failed);
  if (second_failed) std::rethrow_exception(second_failed);
}

uint64_t AddressSpaceLeft() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  uint64_t pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "re")) {
    unsigned long long size = 0;
    if (std::fscanf(f, "%llu", &size) == 1) pages = size;
    std::fclose(f);
  }
  const uint64_t used = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return rl.rlim_cur > used ? rl.rlim_cur - used : 0;
}

uint64_t ThreadBytes() {
  // The C library's arena of a thread reserves 64 MB (twice its largest
  // mapped block) on 64-bit systems.
  constexpr uint64_t kArena = uint64_t{64} << 20;
  size_t stack = size_t{8} << 20;
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) == 0) {
    (void)::pthread_attr_getstacksize(&attr, &stack);
    ::pthread_attr_destroy(&attr);
  }
  return kArena + stack;
}

std::string ShortOf(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return "memory";
  } catch (const std::system_error& s) {
    if (s.code() == std::errc::resource_unavailable_try_again ||
        s.code() == std::errc::not_enough_memory)
      return "a thread";
  } catch (...) {
  }
  return std::string();
}

void WithFewerThreadsWhenShort(unsigned threads, const std::function<void(unsigned)>& attempt,
                               const std::string& what) {
  for (unsigned n = std::max(threads, 1u);; n = std::max(n / 2, 1u)) {
    std::exception_ptr failed;
    try {
      attempt(n);
      return;
    } catch (...) {
      failed = std::current_exception();
    }
    const std::string refused = ShortOf(failed);
    if (refused.empty()) std::rethrow_exception(failed);
    if (n == 1) {
      std::string why;
      try {
        std::rethrow_exception(failed);
      } catch (const std::exception& e) {
        why = e.what();
      }
      throw Error(ErrorKind::kIO, what +
                                      ": not enough memory, even on one thread (the system "
                                      "refused " +
                                      refused + ": " + why + ")");
    }
  }
}

}  // namespace core
}  // namespace engine
