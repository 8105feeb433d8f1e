// A fault-injecting engine::FileSystem for tests: wraps a real FileSystem
// (the POSIX one by default) and fails, or crashes at, a chosen call.  It is
// a ForwardingFileSystem (forwarding_fs.h): the calls it does not name below
// go to the base as they are, and a step's directory calls come back to its
// path calls, counted and faultable like the rest.
//
// Contract:
//  - Every call is counted per kind (FaultOp).  kChange counts every call
//    that changes the disk (write, sync, directory sync, rename, truncate,
//    remove, create), so a loop over 1..Count(kChange) of a clean run visits
//    every failure point of an operation in order.
//  - FailAt(op, n, mode) makes the nth call of `op` (1-based, counted since
//    the last ResetCounters) fail: kOnce fails that call only, kFromThenOn
//    fails it and every later one, kCrash simulates a power cut at it (see
//    below).  A failing call changes nothing and throws engine::Error of kind
//    kIO with the text the POSIX file system would give ("Cannot write PATH:
//    Input/output error"); the errno is chosen per fault (EIO by default).
//  - SetSpaceLimit(b): from now on writes may grow files by at most b bytes
//    in total; the write that would pass the limit writes what fits and
//    throws "No space left on device", as a full disk does.  FreeSpace
//    answers what is left of it (removals give nothing back).
//  - Directories: MakeDirectory counts as a create, RemoveDirectory as a
//    remove; a rename from one directory into another is durable once both
//    directories are synced.
//  - Crash mode keeps an undo log of everything not yet durable: file data
//    written or truncated since that file's last Sync, and directory entries
//    created, renamed or removed since that directory's last SyncDirectory.
//    At a crash (kCrash fault, or Crash()) the log is undone on disk, every
//    open File is closed (its locks go as a dead process's do) and the file
//    system refuses every further call, so the code under test cannot touch
//    the disk while it unwinds.  Restart() brings it back, with clean logs,
//    for the test to reopen the table.  kCrashUnordered is a harsher power
//    cut that POSIX allows too: renames and removals not yet synced reached
//    the disk, but new files not yet synced into their directory did not
//    (only those still under the name they were created with are lost).
//    Tracking starts at TrackCrashes(true)
//    (what is on disk then counts as durable) and costs one read per write.
//  - Sync and SyncDirectory are counted and modelled but, unless
//    SetRealSync(true), not passed on: the crash model decides what is
//    durable, and tests stay fast.
//  - Locks (TryLock, TryShareLock, FindRangeLock, HoldWholeFileLock),
//    OpenOnlyHere and leases,
//    TakeAccessOf and a directory's WhyNotReplaceable and CopyAttributes go
//    to the base; StartWriteback only with SetRealSync(true).
//    FindOpeners answers that no other process has the files open, or what
//    SetOpeners chose; SetOpeners(std::nullopt) passes it to the base.
//  - Its own bookkeeping directory (".faultfs-stash-*", holding hard links of
//    replaced or removed files until their directory is synced) is hidden
//    from ListDirectory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/filesystem.h"
#include "support/forwarding_fs.h"

namespace testing_support {

enum class FaultOp {
  kWrite,     // File::WriteAt
  kSync,      // File::Sync
  kSyncDir,   // FileSystem::SyncDirectory
  kRename,    // FileSystem::Rename
  kTruncate,  // File::Truncate
  kRemove,    // FileSystem::Remove
  kCreate,    // FileSystem::Open with OpenMode::kCreateNew
  kRead,      // File::ReadAt (not a change)
  kOpen,      // FileSystem::Open of an existing file (not a change)
  kChange,    // any of the first seven
};
constexpr int kFaultOpCount = 10;

enum class FaultMode { kOnce, kFromThenOn, kCrash, kCrashUnordered };
// Every mode, in the order the failure-point tests try them.
constexpr FaultMode kEveryFaultMode[] = {FaultMode::kOnce, FaultMode::kFromThenOn,
                                         FaultMode::kCrash, FaultMode::kCrashUnordered};

inline const char* FaultOpName(FaultOp op) {
  switch (op) {
    case FaultOp::kWrite:
      return "write";
    case FaultOp::kSync:
      return "sync";
    case FaultOp::kSyncDir:
      return "syncdir";
    case FaultOp::kRename:
      return "rename";
    case FaultOp::kTruncate:
      return "truncate";
    case FaultOp::kRemove:
      return "remove";
    case FaultOp::kCreate:
      return "create";
    case FaultOp::kRead:
      return "read";
    case FaultOp::kOpen:
      return "open";
    case FaultOp::kChange:
      return "change";
  }
  return "?";
}

inline const char* FaultModeName(FaultMode m) {
  switch (m) {
    case FaultMode::kOnce:
      return "once";
    case FaultMode::kFromThenOn:
      return "from-then-on";
    case FaultMode::kCrash:
      return "crash";
    case FaultMode::kCrashUnordered:
      return "crash-unordered";
  }
  return "?";
}

class FaultFileSystem : public ForwardingFileSystem {
 public:
  explicit FaultFileSystem(std::shared_ptr<engine::FileSystem> base = engine::DefaultFileSystem())
      : ForwardingFileSystem(std::move(base)), st_(std::make_shared<State>()) {}
  ~FaultFileSystem() override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->RemoveStashes();
  }

  // --- faults -------------------------------------------------------------
  void FailAt(FaultOp op, int64_t n, FaultMode mode = FaultMode::kOnce, int err = EIO) {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->faults.push_back(Fault{op, n, mode, err});
    if (mode == FaultMode::kCrash || mode == FaultMode::kCrashUnordered) st_->StartTracking();
  }
  void ClearFaults() {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->faults.clear();
    st_->space_limited = false;
  }
  void SetSpaceLimit(uint64_t bytes) {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->space_limited = true;
    st_->space_left = bytes;
  }
  void SetRealSync(bool on) {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->real_sync = on;
  }

  // When on, every change call is noted as "<op> <path>", in order.
  void SetTrace(bool on) {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->tracing = on;
    st_->trace.clear();
  }
  std::vector<std::string> trace() const {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    return st_->trace;
  }
  // When on, every path any call names (opens, stats, listings, renames,
  // removals, directory syncs) is noted, in order.
  void SetPathLog(bool on) {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->logging_paths = on;
    st_->paths.clear();
  }
  std::vector<std::string> paths() const {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    return st_->paths;
  }

  // Faults that fired since the last ResetCounters.
  int64_t faults_fired() const { return st_->fired; }

  // --- counters -----------------------------------------------------------
  int64_t Count(FaultOp op) const { return st_->counts[static_cast<int>(op)]; }
  void ResetCounters() {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    for (auto& c : st_->counts) c = 0;
    st_->fired = 0;
  }

  // --- crash mode ---------------------------------------------------------
  void TrackCrashes(bool on) {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    if (on)
      st_->StartTracking();
    else
      st_->StopTracking();
  }
  // Power cut now: drops what is not durable, closes every open file.
  void Crash(bool unordered = false) {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->DoCrash(unordered);
  }
  bool crashed() const { return st_->dead; }
  // After a crash: the machine is back; logs start clean, tracking stays on.
  void Restart() {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->dead = false;
    st_->faults.clear();
    st_->space_limited = false;
    st_->ClearLogs();
  }

  // --- engine::FileSystem -------------------------------------------------
  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    bool create = mode == engine::OpenMode::kCreateNew;
    st_->Note(path);
    st_->Enter(create ? FaultOp::kCreate : FaultOp::kOpen, "Cannot open", path);
    auto base = target().Open(path, mode);
    std::shared_ptr<engine::File> shadow;
    if (st_->tracking && mode != engine::OpenMode::kRead) {
      if (create) st_->LogDir(DirOp{DirOp::kCreated, path, "", ""});
      shadow = target().Open(path, engine::OpenMode::kReadWrite);
    }
    return std::make_unique<FaultFile>(st_, std::move(base), std::move(shadow));
  }

  bool Stat(const std::string& path, engine::FileStat* out) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->CheckAlive("Cannot stat", path);
    st_->Note(path);
    return target().Stat(path, out);
  }

  // Its listings hide its own bookkeeping, and a simulated crash drops
  // changes: no watch of the real directory may stand in for them.
  std::unique_ptr<engine::DirectoryWatch> WatchDirectory(const std::string&) override {
    return nullptr;
  }

  std::vector<engine::DirEntry> ListDirectory(const std::string& dir) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->CheckAlive("Cannot list directory", dir);
    st_->Note(dir);
    auto all = target().ListDirectory(dir);
    std::vector<engine::DirEntry> out;
    for (auto& e : all)
      if (e.name.rfind(kStashPrefix, 0) != 0) out.push_back(std::move(e));
    return out;
  }

  void Rename(const std::string& from, const std::string& to) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->Note(from);
    st_->Note(to);
    st_->Enter(FaultOp::kRename, "Cannot rename", from);
    std::string saved;
    if (st_->tracking) saved = st_->StashIfExists(to);
    try {
      target().Rename(from, to);
    } catch (...) {
      if (!saved.empty()) ::unlink(saved.c_str());
      throw;
    }
    if (st_->tracking) st_->LogDir(DirOp{DirOp::kRenamed, from, to, saved});
  }

  void Remove(const std::string& path) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->Note(path);
    st_->Enter(FaultOp::kRemove, "Cannot remove", path);
    std::string saved;
    if (st_->tracking) saved = st_->StashIfExists(path);
    try {
      target().Remove(path);
    } catch (...) {
      if (!saved.empty()) ::unlink(saved.c_str());
      throw;
    }
    if (st_->tracking) st_->LogDir(DirOp{DirOp::kRemoved, path, "", saved});
  }

  void MakeDirectory(const std::string& path, uint32_t mode) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->Note(path);
    st_->Enter(FaultOp::kCreate, "Cannot make directory", path);
    target().MakeDirectory(path, mode);
    if (st_->tracking) st_->LogDir(DirOp{DirOp::kMadeDir, path, "", ""});
  }

  void RemoveDirectory(const std::string& path) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->Note(path);
    st_->Enter(FaultOp::kRemove, "Cannot remove directory", path);
    st_->RelocateStash(path);
    target().RemoveDirectory(path);
    if (st_->tracking) st_->LogDir(DirOp{DirOp::kRemovedDir, path, "", ""});
  }

  // With a space limit, what is left of it; else the base's answer.
  std::optional<uint64_t> FreeSpace(const std::string& dir) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->CheckAlive("Cannot stat", dir);
    if (st_->space_limited) return st_->space_left;
    return target().FreeSpace(dir);
  }

  void SyncDirectory(const std::string& dir) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->Note(dir);
    st_->Enter(FaultOp::kSyncDir, "Cannot sync directory", dir);
    if (st_->real_sync) target().SyncDirectory(dir);
    if (st_->tracking) st_->DirSynced(dir);
  }

  std::string CurrentDirectory() override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->CheckAlive("Cannot read the current directory", "");
    return target().CurrentDirectory();
  }

  // Other processes' opens: "nobody", or the answer a test set with
  // SetOpeners (its openers filtered to the files asked about), or with
  // SetOpeners(std::nullopt) the base file system's own search.  The real
  // search looks through every process, milliseconds that loops of
  // thousands of opens cannot spend on what they do not test.
  engine::OpenerSearch FindOpeners(const std::vector<uint64_t>& identities) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->CheckAlive("Cannot look for other processes", "");
    if (!st_->openers) return target().FindOpeners(identities);
    engine::OpenerSearch answer = *st_->openers;
    answer.openers.clear();
    for (const auto& o : st_->openers->openers)
      if (std::find(identities.begin(), identities.end(), o.identity) != identities.end())
        answer.openers.push_back(o);
    return answer;
  }
  void SetOpeners(std::optional<engine::OpenerSearch> answer) {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->openers = std::move(answer);
  }

  // A directory's own calls: the base's answer, while the machine is up.
  std::string WhyNotReplaceable(const std::string& dir, const std::string& name) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->CheckAlive("Cannot stat", engine::JoinPath(dir, name));
    return ForwardingFileSystem::WhyNotReplaceable(dir, name);
  }
  void CopyAttributes(const std::string& dir, const std::string& from, engine::File& to) override {
    std::lock_guard<std::recursive_mutex> g(st_->mu);
    st_->CheckAlive("Cannot open", engine::JoinPath(dir, from));
    ForwardingFileSystem::CopyAttributes(dir, from, to);
  }

 private:
  static constexpr const char* kStashPrefix = ".faultfs-stash-";

  struct Fault {
    FaultOp op;
    int64_t n;
    FaultMode mode;
    int err;
  };

  // Undo record of one change to file data: put `old` back at `off`, then
  // cut the file to `old_size`.
  struct DataUndo {
    uint64_t off;
    std::string old;
    uint64_t old_size;
  };
  struct PendingData {
    std::shared_ptr<engine::File> file;  // an unlocked second open of the inode
    std::vector<DataUndo> undo;
  };

  struct DirOp {
    enum Kind { kCreated, kRenamed, kRemoved, kMadeDir, kRemovedDir } kind;
    std::string a, b;   // created/removed: a; renamed: a -> b
    std::string saved;  // hard link of the file replaced or removed, or empty
    // The directories whose sync makes it durable, not synced yet: its own
    // (a rename from one directory into another needs both).
    std::set<std::string> unsynced = {};
  };

  class FaultFile;

  struct State {
    mutable std::recursive_mutex mu;
    std::optional<engine::OpenerSearch> openers = engine::OpenerSearch{};  // SetOpeners
    std::vector<Fault> faults;
    int64_t counts[kFaultOpCount] = {};
    int64_t fired = 0;
    bool space_limited = false;
    uint64_t space_left = 0;
    bool tracking = false;
    bool tracing = false;
    bool real_sync = false;
    bool logging_paths = false;
    std::vector<std::string> paths;
    void Note(const std::string& p) {
      if (logging_paths) paths.push_back(p);
    }
    std::vector<std::string> trace;
    bool dead = false;
    uint64_t generation = 0;                        // bumps at each crash; older files are dead
    std::map<uint64_t, PendingData> data;           // by inode identity
    std::vector<DirOp> dir_ops;                     // in order
    std::map<std::string, std::string> stash_dirs;  // directory -> its stash
    std::set<FaultFile*> open_files;
    int stash_seq = 0;

    static bool IsChange(FaultOp op) {
      return op != FaultOp::kRead && op != FaultOp::kOpen && op != FaultOp::kChange;
    }

    engine::Error IoError(const std::string& what, const std::string& path, int err) {
      return engine::Error(engine::ErrorKind::kIO, what + " " + path + ": " + std::strerror(err));
    }

    void CheckAlive(const std::string& what, const std::string& path) {
      if (dead) throw IoError(what, path, EIO);
    }

    // Counts the call and fires a fault that applies to it.
    void Enter(FaultOp op, const std::string& what, const std::string& path) {
      CheckAlive(what, path);
      int64_t n_op = ++counts[static_cast<int>(op)];
      int64_t n_change = IsChange(op) ? ++counts[static_cast<int>(FaultOp::kChange)] : 0;
      if (tracing && n_change) trace.push_back(std::string(FaultOpName(op)) + " " + path);
      for (auto& f : faults) {
        int64_t n = f.op == FaultOp::kChange ? n_change : f.op == op ? n_op : 0;
        if (n == 0) continue;
        bool hit = f.mode == FaultMode::kFromThenOn ? n >= f.n : n == f.n;
        if (!hit) continue;
        ++fired;
        if (f.mode == FaultMode::kCrash || f.mode == FaultMode::kCrashUnordered) {
          DoCrash(f.mode == FaultMode::kCrashUnordered);
          throw IoError(what, path, EIO);
        }
        throw IoError(what, path, f.err);
      }
    }

    void StartTracking() {
      if (tracking) return;
      tracking = true;
      ClearLogs();
    }
    void StopTracking() {
      tracking = false;
      ClearLogs();
    }
    void ClearLogs() {
      data.clear();
      for (auto& op : dir_ops)
        if (!op.saved.empty()) ::unlink(op.saved.c_str());
      dir_ops.clear();
    }
    void RemoveStashes() {
      ClearLogs();
      for (auto& [dir, stash] : stash_dirs) ::rmdir(stash.c_str());
      stash_dirs.clear();
    }

    void LogDir(DirOp op) {
      op.unsynced.insert(engine::DirName(op.a));
      if (op.kind == DirOp::kRenamed) op.unsynced.insert(engine::DirName(op.b));
      dir_ops.push_back(std::move(op));
    }

    // A directory about to be removed holds no stash of ours: its hard
    // links move to its parent's stash.
    void RelocateStash(const std::string& dir) {
      auto it = stash_dirs.find(dir);
      if (it == stash_dirs.end()) return;
      const std::string old_stash = it->second;
      stash_dirs.erase(it);
      for (auto& op : dir_ops) {
        if (op.saved.empty() || engine::DirName(op.saved) != old_stash) continue;
        const std::string moved = NewStashLink(engine::DirName(dir));
        if (::rename(op.saved.c_str(), moved.c_str()) == 0) op.saved = moved;
      }
      ::rmdir(old_stash.c_str());
    }

    // Keeps the file at `path` (if any) reachable under a hard link in the
    // directory's stash, so a crash can put it back.
    std::string StashIfExists(const std::string& path) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
      std::string link = NewStashLink(engine::DirName(path));
      if (::link(path.c_str(), link.c_str()) != 0) throw IoError("Cannot link", path, errno);
      return link;
    }
    // A free name in the stash of `dir` (made on first use).
    std::string NewStashLink(const std::string& dir) {
      auto it = stash_dirs.find(dir);
      if (it == stash_dirs.end()) {
        std::string tmpl = engine::JoinPath(dir, std::string(kStashPrefix) + "XXXXXX");
        if (!::mkdtemp(tmpl.data())) throw IoError("Cannot create", tmpl, errno);
        it = stash_dirs.emplace(dir, tmpl).first;
      }
      return engine::JoinPath(it->second, std::to_string(++stash_seq));
    }

    void DirSynced(const std::string& dir) {
      std::vector<DirOp> keep;
      for (auto& op : dir_ops) {
        op.unsynced.erase(dir);
        if (op.unsynced.empty()) {
          if (!op.saved.empty()) ::unlink(op.saved.c_str());
        } else {
          keep.push_back(std::move(op));
        }
      }
      dir_ops.swap(keep);
    }

    void RecordWrite(const std::shared_ptr<engine::File>& shadow, uint64_t off, size_t n) {
      uint64_t id = shadow->Identity();
      auto& pd = data[id];
      if (!pd.file) pd.file = shadow;
      uint64_t size = shadow->Size();
      DataUndo u{off, std::string(), size};
      if (off < size) {
        u.old.resize(static_cast<size_t>(std::min<uint64_t>(n, size - off)));
        u.old.resize(shadow->ReadAt(off, u.old.data(), u.old.size()));
      }
      pd.undo.push_back(std::move(u));
    }

    void RecordTruncate(const std::shared_ptr<engine::File>& shadow, uint64_t new_size) {
      uint64_t id = shadow->Identity();
      auto& pd = data[id];
      if (!pd.file) pd.file = shadow;
      uint64_t size = shadow->Size();
      DataUndo u{new_size, std::string(), size};
      if (new_size < size) {
        u.old.resize(static_cast<size_t>(size - new_size));
        u.old.resize(shadow->ReadAt(new_size, u.old.data(), u.old.size()));
      }
      pd.undo.push_back(std::move(u));
    }

    void FileSynced(const std::shared_ptr<engine::File>& shadow) { data.erase(shadow->Identity()); }

    void DoCrash(bool unordered) {
      if (dead) return;
      dead = true;
      ++generation;
      // Every open file of the dead process is closed.
      for (FaultFile* f : open_files) f->Kill();
      open_files.clear();
      // File data back to its last synced state.
      for (auto& [id, pd] : data) {
        for (auto it = pd.undo.rbegin(); it != pd.undo.rend(); ++it) {
          if (!it->old.empty()) pd.file->WriteAt(it->off, it->old.data(), it->old.size());
          pd.file->Truncate(it->old_size);
        }
      }
      data.clear();
      if (unordered) {
        // Renames and removals stand; new names still as created are lost.
        for (auto& op : dir_ops) {
          if (op.kind != DirOp::kCreated) continue;
          bool renamed = false;
          for (auto& later : dir_ops)
            if (later.kind == DirOp::kRenamed && later.a == op.a) renamed = true;
          if (!renamed) ::unlink(op.a.c_str());
        }
        ClearLogs();
        return;
      }
      // Directory entries back to their last synced state, newest first.
      for (auto it = dir_ops.rbegin(); it != dir_ops.rend(); ++it) {
        switch (it->kind) {
          case DirOp::kCreated:
            ::unlink(it->a.c_str());
            break;
          case DirOp::kRenamed:
            ::rename(it->b.c_str(), it->a.c_str());
            if (!it->saved.empty()) ::link(it->saved.c_str(), it->b.c_str());
            break;
          case DirOp::kRemoved:
            if (!it->saved.empty()) ::link(it->saved.c_str(), it->a.c_str());
            break;
          case DirOp::kMadeDir: {
            RelocateStash(it->a);
            std::error_code ec;
            std::filesystem::remove_all(it->a, ec);
            break;
          }
          case DirOp::kRemovedDir:
            ::mkdir(it->a.c_str(), 0755);
            break;
        }
      }
      ClearLogs();
    }
  };

  class FaultFile : public ForwardingFile {
   public:
    FaultFile(std::shared_ptr<State> st, std::unique_ptr<engine::File> base,
              std::shared_ptr<engine::File> shadow)
        : ForwardingFile(std::move(base)),
          st_(std::move(st)),
          shadow_(std::move(shadow)),
          generation_(st_->generation) {
      st_->open_files.insert(this);
    }
    ~FaultFile() override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      st_->open_files.erase(this);
    }

    // The process that opened this file is gone.
    void Kill() {
      CloseTarget();
      shadow_.reset();
    }

    size_t ReadAt(uint64_t off, void* buf, size_t n) override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      Live("Cannot read");
      st_->Enter(FaultOp::kRead, "Cannot read", path());
      return target()->ReadAt(off, buf, n);
    }

    void WriteAt(uint64_t off, const void* buf, size_t n) override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      Live("Cannot write");
      st_->Enter(FaultOp::kWrite, "Cannot write", path());
      size_t allowed = n;
      if (st_->space_limited) {
        uint64_t size = target()->Size();
        uint64_t growth = off + n > size ? off + n - size : 0;
        if (growth > st_->space_left) {
          uint64_t end = size + st_->space_left;  // the file may grow to here
          allowed = end > off ? static_cast<size_t>(std::min<uint64_t>(n, end - off)) : 0;
        }
      }
      if (st_->tracking && shadow_ && allowed > 0) st_->RecordWrite(shadow_, off, allowed);
      if (allowed > 0) {
        uint64_t before = st_->space_limited ? target()->Size() : 0;
        target()->WriteAt(off, buf, allowed);
        if (st_->space_limited) {
          uint64_t after = target()->Size();
          uint64_t grew = after > before ? after - before : 0;
          st_->space_left -= std::min(grew, st_->space_left);
        }
      }
      if (allowed < n) throw st_->IoError("Cannot write", path(), ENOSPC);
    }

    uint64_t Size() override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      Live("Cannot stat");
      return target()->Size();
    }

    void Truncate(uint64_t size) override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      Live("Cannot truncate");
      st_->Enter(FaultOp::kTruncate, "Cannot truncate", path());
      if (st_->tracking && shadow_) st_->RecordTruncate(shadow_, size);
      target()->Truncate(size);
    }

    void Sync() override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      Live("Cannot sync");
      st_->Enter(FaultOp::kSync, "Cannot sync", path());
      if (st_->real_sync) target()->Sync();
      if (st_->tracking && shadow_) st_->FileSynced(shadow_);
    }

    bool TryLock(engine::LockMode mode) override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      // Releasing a lock of a dead process: it went with the process.
      if (mode == engine::LockMode::kNone && (!target() || generation_ != st_->generation))
        return true;
      Live("Cannot lock");
      return target()->TryLock(mode);
    }

    bool TryShareLock(engine::LockMode mode) override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      if (mode == engine::LockMode::kNone && (!target() || generation_ != st_->generation))
        return true;
      Live("Cannot lock");
      return target()->TryShareLock(mode);
    }

    std::optional<engine::RangeLock> FindRangeLock() override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      Live("Cannot look at the locks of");
      return target()->FindRangeLock();
    }

    bool OpenOnlyHere() override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      Live("Cannot look at the opens of");
      return target()->OpenOnlyHere();
    }

    Lease TakeWriteLease() override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      Live("Cannot look at the opens of");
      return target()->TakeWriteLease();
    }
    void ReleaseLease() override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      if (target()) target()->ReleaseLease();
    }
    bool LeaseBroken() override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      return target() && target()->LeaseBroken();
    }
    bool HoldWholeFileLock() override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      Live("Cannot lock");
      return target()->HoldWholeFileLock();
    }
    bool LocksHandedOn() override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      return target() && target()->LocksHandedOn();
    }

    uint64_t Identity() override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      Live("Cannot stat");
      return target()->Identity();
    }

    // A hint that never fails: dropped by a dead file, and, as Sync is,
    // unless SetRealSync(true).
    void StartWriteback(uint64_t off, uint64_t n) override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      if (!target() || st_->dead || generation_ != st_->generation || !st_->real_sync) return;
      target()->StartWriteback(off, n);
    }

    // A hint that never fails: dropped by a dead file.
    void DropCache(uint64_t off, uint64_t n) override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      if (!target() || st_->dead || generation_ != st_->generation) return;
      target()->DropCache(off, n);
    }

    void TakeAccessOf(const engine::FileStat& like) override {
      std::lock_guard<std::recursive_mutex> g(st_->mu);
      Live("Cannot set the permissions of");
      target()->TakeAccessOf(like);
    }

   private:
    void Live(const char* what) {
      if (!target() || st_->dead || generation_ != st_->generation)
        throw st_->IoError(what, path(), EIO);
    }

    std::shared_ptr<State> st_;
    std::shared_ptr<engine::File> shadow_;  // for crash bookkeeping, unlocked
    uint64_t generation_;
  };

  std::shared_ptr<State> st_;
};

}  // namespace testing_support
