// Shared pieces of the lock tests: a small table with a memo and a
// structural index (every kind of file a table has), and a peer: another
// process that opens one file the way another program would (with a flock
// share mode, a record or file lock, an old build's whole-file lock, or no
// lock at all) and keeps it open until the test lets it go.
//
// Contract: MakeLockTable(dir) writes T.DBF (FoxPro 2, 30 records, some
// deleted), T.FPT and T.CDX (one tag) and returns their paths, table first.
// Peer(path, how) is a HeldChild that closes every file it inherited, opens
// `path` read-write and does `how`; granted() says whether the lock was
// granted (always true for kOpenOnly), pid() is the child's process id.  The
// child holds the file until Release() or the destructor.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/empty_index.h"
#include "support/held_child.h"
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

class Peer : public testing_support::HeldChild {
 public:
  Peer(const std::string& path, How how)
      : HeldChild([&] { return Act(path, how); }, Inherited::kClose) {}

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
