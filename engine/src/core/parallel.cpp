// Threads with errors carried back; see parallel.h.  Also the engine's
// thread count setting (engine/threads.h).
#include "core/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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
    pool.reserve(workers - 1);
    for (size_t t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
  }  // joins
  error.Rethrow();
}

}  // namespace core
}  // namespace engine
