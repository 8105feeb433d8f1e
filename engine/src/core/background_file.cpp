// Writes on a thread of their own; see background_file.h.
#include "core/background_file.h"

#include <cstring>

namespace engine::core {

BackgroundWrites::BackgroundWrites(File& target)
    : File(target.path()), target_(target), thread_([this] { Run(); }) {}

BackgroundWrites::~BackgroundWrites() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
    queue_.clear();
    queued_ = 0;
  }
  cv_.notify_all();
  thread_ = std::jthread();  // joins
}

void BackgroundWrites::Run() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    cv_.wait(l, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped
    Piece p = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    l.unlock();
    std::exception_ptr failed;
    try {
      if (p.hint_bytes > 0) {
        target_.StartWriteback(p.off, p.hint_bytes);
      } else {
        target_.WriteAt(p.off, p.bytes.data(), p.bytes.size());
        target_.StartWriteback(p.off, p.bytes.size());
      }
    } catch (...) {
      failed = std::current_exception();
    }
    l.lock();
    busy_ = false;
    queued_ -= p.bytes.size();
    p.bytes.clear();
    if (p.bytes.capacity() > 0)
      spare_.push_back(std::move(p.bytes));  // reused: large buffers cost page faults anew
    if (failed && !error_) error_ = failed;
    if (error_) {  // nothing after a failed write reaches the file
      queue_.clear();
      queued_ = 0;
    }
    cv_.notify_all();
  }
}

void BackgroundWrites::WaitIdle(std::unique_lock<std::mutex>& l) {
  cv_.wait(l, [&] { return queue_.empty() && !busy_; });
  if (error_) std::rethrow_exception(error_);
}

void BackgroundWrites::Finish() {
  std::unique_lock<std::mutex> l(mu_);
  WaitIdle(l);
}

void BackgroundWrites::WriteAt(uint64_t off, const void* buf, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(buf);
  {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return error_ || queued_ == 0 || queued_ + n <= kQueueBytes; });
    if (error_) std::rethrow_exception(error_);
    Piece p{off, {}};
    if (!spare_.empty()) {
      p.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    l.unlock();
    p.bytes.assign(bytes, bytes + n);
    l.lock();
    if (error_) std::rethrow_exception(error_);
    queued_ += n;
    queue_.push_back(std::move(p));
    // The writes since the first form one stretch while each follows the
    // one before (as a sequential writer's do).
    if (n > 0 && off == covered_end_) {
      covered_end_ = off + n;
    } else if (n > 0) {
      covered_start_ = off;
      covered_end_ = off + n;
    }
  }
  cv_.notify_all();
}

size_t BackgroundWrites::ReadAt(uint64_t off, void* buf, size_t n) {
  Finish();
  return target_.ReadAt(off, buf, n);
}
uint64_t BackgroundWrites::Size() {
  Finish();
  return target_.Size();
}
void BackgroundWrites::Truncate(uint64_t size) {
  Finish();
  target_.Truncate(size);
}
void BackgroundWrites::Sync() {
  Finish();
  target_.Sync();
}
void BackgroundWrites::StartWriteback(uint64_t off, uint64_t n) {
  // A hint never fails: an earlier failed write is rethrown by the next
  // call that can fail.  A range the queue's own writes cover has its
  // write-back started as they are written; any other goes after them.
  std::unique_lock<std::mutex> l(mu_);
  if (error_) return;
  if (n > 0 && covered_end_ >= off + n && covered_start_ <= off) return;
  if (n == 0) {
    cv_.wait(l, [&] { return queue_.empty() && !busy_; });
    if (!error_) target_.StartWriteback(off, n);
    return;
  }
  queue_.push_back(Piece{off, {}, n});
  l.unlock();
  cv_.notify_all();
}
bool BackgroundWrites::TryLock(LockMode mode) {
  Finish();
  return target_.TryLock(mode);
}
uint64_t BackgroundWrites::Identity() {
  Finish();
  return target_.Identity();
}
void BackgroundWrites::TakeAccessOf(const FileStat& like) {
  Finish();
  target_.TakeAccessOf(like);
}

}  // namespace engine::core
