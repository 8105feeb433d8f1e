// Shared pieces of the lock tests: a small table with a memo and a
// structural index (every kind of file a table has), and a peer: another
// process that opens one file the way another program would (with a flock
// share mode, a record or file lock, an old build's whole-file lock, or no
// lock at all) and keeps it open until the test lets it go.
//
// Contract: MakeLockTable(dir) writes T.DBF (FoxPro 2, 30 records, some
// deleted), T.FPT and T.CDX (one tag) and returns their paths, table first.
// Peer(path, how) forks a child that closes every file it inherited, opens
// `path` read-write and does `how`; granted() says whether the lock was
// granted (always true for kOpenOnly), pid() is the child's process id.  The
// child holds the file until Release() or the destructor.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/empty_index.h"
#include "support/temp_dir.h"

namespace locks_test {

inline std::vector<std::string> MakeLockTable(const testing_support::TempDir& dir) {
  const std::string table = dir / "T.DBF";
  testing_support::SampleDbf s;
  s.version = 0xF5;
  s.records = 30;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), table, s);
  testing_support::CreateEmptyIndex(engine::xindex::IndexFile::kCdx, dir / "T.CDX",
                                    {{"NAME", "UPPER(NAME)", "", 'C', 24}});
  testing_support::SetProductionFlag(table);
  engine::OpenTablePath(nullptr, table, true)->Reindex();
  return {table, dir / "T.FPT", dir / "T.CDX"};
}

struct How {
  enum Kind { kOpenOnly, kFlockShared, kFlockExclusive, kRangeLock, kOfdWholeFile } kind;
  bool write = true;               // kRangeLock, kOfdWholeFile: a write lock
  uint64_t start = 0, length = 0;  // kRangeLock: the bytes (length 0: to the end)
};

class Peer {
 public:
  Peer(const std::string& path, How how) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Nothing of the test's own opens may come along: another program has
      // only its own.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != ready[1] && fd != release[0]) ::close(fd);
      char ok = Act(path, how) ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(3);
      char c;
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char ok = 'n';
    if (::read(ready[0], &ok, 1) != 1) ok = 'n';
    ::close(ready[0]);
    granted_ = ok == 'y';
  }
  ~Peer() { Release(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool granted() const { return granted_; }
  pid_t pid() const { return pid_; }
  void Release() {
    if (pid_ <= 0) return;
    ::close(release_fd_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static bool Act(const std::string& path, const How& how) {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_whence = SEEK_SET;
    fl.l_type = how.write ? F_WRLCK : F_RDLCK;
    switch (how.kind) {
      case How::kOpenOnly:
        return true;
      case How::kFlockShared:
        return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
      case How::kFlockExclusive:
        return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      case How::kRangeLock:  // a process's lock, as record and file locks are
        fl.l_start = static_cast<off_t>(how.start);
        fl.l_len = static_cast<off_t>(how.length);
        return ::fcntl(fd, F_SETLK, &fl) == 0;
      case How::kOfdWholeFile:  // what older builds took
        return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    }
    return false;
  }

  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool granted_ = false;
};

// The error text of an open that fails, or empty when it succeeds.
inline std::string OpenError(const std::shared_ptr<engine::FileSystem>& fs, const std::string& path,
                             bool exclusive) {
  try {
    engine::OpenTablePath(fs, path, exclusive);
    return std::string();
  } catch (const engine::Error& e) {
    return e.what();
  }
}

}  // namespace locks_test
