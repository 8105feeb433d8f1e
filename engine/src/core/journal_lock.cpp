// The lock on a commit journal (see journal_lock.h).
#include "core/journal_lock.h"

#include <atomic>
#include <thread>

#include "core/commit.h"
#include "core/small_file.h"
#include "engine/error.h"

namespace engine::core {
namespace {

std::atomic<int64_t> g_wait_ms{5000};
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr uint64_t kMostJournalBytes = uint64_t{1} << 20;  // no journal is larger

// The journal, open for writing where this user may, else for reading;
// null when there is none.
std::unique_ptr<File> OpenJournal(Directory& d, const std::string& name, bool* writable) {
  try {
    auto f = d.Open(name, OpenMode::kReadWrite);
    *writable = true;
    return f;
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::kNotFound) return nullptr;
  }
  try {
    auto f = d.Open(name, OpenMode::kRead);
    *writable = false;
    return f;
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::kNotFound) return nullptr;
    throw;
  }
}

bool TryLockBoth(File& f, bool writable) {
  if (writable && !f.TryLock(LockMode::kExclusive)) return false;
  if (f.TryShareLock(LockMode::kExclusive)) return true;
  if (writable) f.TryLock(LockMode::kNone);
  return false;
}

}  // namespace

JournalLock JournalLock::Take(Directory& d, const std::string& table_name,
                              std::chrono::milliseconds wait) {
  const std::string name = Commit::JournalName(table_name);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    bool writable = false;
    auto f = OpenJournal(d, name, &writable);
    if (!f) return JournalLock(State::kGone);
    if (TryLockBoth(*f, writable)) {
      // The name may have moved on while this program waited: the journal
      // it locked may be gone (finished by the program that held it), or a
      // new step's journal may stand there now.
      const std::string locked = ReadHead(*f, kMostJournalBytes);
      bool w = false;
      auto now = OpenJournal(d, name, &w);
      if (!now) return JournalLock(State::kGone);
      if (ReadHead(*now, kMostJournalBytes) == locked) {
        JournalLock held(State::kHeld);
        held.text_ = locked;
        held.file_ = std::move(f);
        return held;
      }
      if (std::chrono::steady_clock::now() >= deadline) return JournalLock(State::kBusy);
      continue;  // another journal: lock that one
    }
    f.reset();
    if (std::chrono::steady_clock::now() >= deadline) return JournalLock(State::kBusy);
    std::this_thread::sleep_for(kPoll);
  }
}

std::chrono::milliseconds RecoveryWait() { return std::chrono::milliseconds(g_wait_ms.load()); }

void SetRecoveryWait(std::chrono::milliseconds wait) { g_wait_ms.store(wait.count()); }

}  // namespace engine::core
