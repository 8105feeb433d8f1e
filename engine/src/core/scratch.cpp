// Scratch files: where they go and how their failures are told (scratch.h).
#include "core/scratch.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/rename_probe.h"
#include "engine/scratch.h"

namespace engine {
namespace {

// Picks the directory for a scratch file, makes the file there and wraps it so that failed reads,
// writes and truncations come out as ScratchError. An explicitly chosen directory wins over the
// one set by the current StepScratchScope, and the system's temporary directory comes last. Both
// settings are process-wide and guarded by g_mu, which is not recursive: ScratchDirectory locks it
// itself, so it must be called before the lock is taken.
std::mutex g_mu;
std::string g_chosen;             // SetScratchDirectory
// Not owned: the directory must outlive the scope that set it. Null means no step directory.
Directory* g_step_dir = nullptr;  // the running commit's directory

}  // namespace

void SetScratchDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_mu);
  g_chosen = dir;
}

std::string ScratchDirectory() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_chosen;
}

namespace core {
namespace {

// How long a dead step's scratch file is tried again while the share still
// says it is open (see RemoveDeadScratch).
constexpr auto kDeadScratchWait = std::chrono::seconds(2);

std::string SystemTempDirectory() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  return ec || dir.empty() ? "/tmp" : dir;
}

// Rounds up, so a small need never shows as zero: 1 byte gives 1 MB, 1048577 bytes give 2 MB.
std::string Megabytes(uint64_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

// Scratch file whose every failure is a ScratchError saying where.
class ScratchFile : public File {
 public:
  // The File base is initialized first, so base->path() is read before base is moved from.
  ScratchFile(std::unique_ptr<File> base, std::string where, std::function<uint64_t()> needed)
      : File(base->path()),
        base_(std::move(base)),
        where_(std::move(where)),
        needed_(std::move(needed)) {}

  size_t ReadAt(uint64_t off, void* buf, size_t n) override {
    return Guard([&] { return base_->ReadAt(off, buf, n); });
  }
  void WriteAt(uint64_t off, const void* buf, size_t n) override {
    Guard([&] {
      base_->WriteAt(off, buf, n);
      return 0;
    });
  }
  uint64_t Size() override { return base_->Size(); }
  void Truncate(uint64_t size) override {
    Guard([&] {
      base_->Truncate(size);
      return 0;
    });
  }
  void Sync() override { base_->Sync(); }
  bool TryLock(LockMode mode) override { return base_->TryLock(mode); }
  uint64_t Identity() override { return base_->Identity(); }

 private:
  template <typename Fn>
  auto Guard(Fn fn) -> decltype(fn()) {
    try {
      return fn();
    } catch (const ScratchError&) {
      throw;
    } catch (const Error& e) {
      throw Failure(where_, e.what(), needed_);
    }
  }

 public:
  static ScratchError Failure(const std::string& where, const std::string& what,
                              const std::function<uint64_t()>& needed) {
    const uint64_t bytes = needed ? needed() : 0;
    return ScratchError("The scratch space for sorting in " + where + " failed (" + what + ")" +
                        (bytes ? "; this work needs about " + Megabytes(bytes) + " there" : "") +
                        ". Nothing was changed");
  }

 private:
  std::unique_ptr<File> base_;
  std::string where_;
  std::function<uint64_t()> needed_;
};

}  // namespace

std::string ScratchUsed(uint64_t bytes, const std::string& chosen) {
  std::string where;
  {
    std::lock_guard<std::mutex> g(g_mu);
    where = !chosen.empty() ? chosen : g_step_dir ? g_step_dir->path() : SystemTempDirectory();
  }
  return "about " + Megabytes(bytes) + " of scratch space in " + where;
}

std::unique_ptr<File> NewScratchFile(FileSystem& fs, const std::string& chosen, std::string* left,
                                     std::function<uint64_t()> needed) {
  std::unique_lock<std::mutex> g(g_mu);
  Directory* step = chosen.empty() ? g_step_dir : nullptr;
  std::unique_ptr<Directory> own;
  std::string where;
  try {
    if (step) {
      where = step->path();
      auto f = step->CreateUnnamed(left);
      g.unlock();
      return std::make_unique<ScratchFile>(std::move(f), where, std::move(needed));
    }
    g.unlock();
    where = chosen.empty() ? SystemTempDirectory() : chosen;
    own = fs.OpenDirectory(where);
    auto f = own->CreateUnnamed(left);
    return std::make_unique<ScratchFile>(std::move(f), where, std::move(needed));
  } catch (const Error& e) {
    throw ScratchFile::Failure(where, e.what(), needed);
  }
}

bool RemoveDeadScratch(FileSystem& fs, const std::string& dir, std::vector<std::string>* files) {
  bool removed = false;
  for (auto it = files->begin(); it != files->end();) {
    if (it->compare(0, std::strlen(kScratchPrefix), kScratchPrefix) != 0) {
      ++it;
      continue;
    }
    const std::string path = JoinPath(dir, *it);
    bool dead = false;
    try {
      auto f = fs.Open(path, OpenMode::kReadWrite);
      // Its step holds both while alive (the share mode too: through a FUSE
      // daemon that takes the locks, byte-range ones of two programs may
      // not meet).
      dead = f->TryLock(LockMode::kExclusive) && f->TryShareLock(LockMode::kExclusive);
    } catch (const Error&) {
    }
    if (dead) {
      try {
        // Closed first: a share refuses to remove an open file, and
        // through a FUSE client the close reaches the server a moment
        // later.  The wait is short: where locks do not reach across
        // clients, a file another machine's live step holds open looks
        // dead here too, and every open would wait on it.
        OnceClosed([&] { fs.Remove(path); }, kDeadScratchWait);
        it = files->erase(it);
        removed = true;
        continue;
      } catch (const Error&) {
      }
    }
    ++it;
  }
  return removed;
}

StepScratchScope::StepScratchScope(Directory* dir) : dir_(dir) {
  std::lock_guard<std::mutex> g(g_mu);
  // Remembered so that nested scopes unwind: when the inner one ends, the outer one's directory is
  // the default again.
  before_ = g_step_dir;
  g_step_dir = dir_;
}

StepScratchScope::~StepScratchScope() {
  std::lock_guard<std::mutex> g(g_mu);
  if (g_step_dir == dir_) g_step_dir = before_;
}

}  // namespace core
}  // namespace engine
