// The real FileSystem: one POSIX call per operation, errors as engine::Error.
// The hints: StartWriteback is sync_file_range on Linux (nothing elsewhere),
// DropCache posix_fadvise(POSIX_FADV_DONTNEED).
//
// Locks (docs/LOCKING.md has the whole protocol):
//  - TryLock: the engine's own open-file-description lock (F_OFD_SETLK) on
//    the one byte at kEngineLockOffset, so two opens of one file conflict
//    whether they are in one process or two, and no other program's record
//    or file lock range is touched.  Builds that locked the whole file still
//    conflict with it, since their range covers that byte.
//  - TryShareLock: flock(), the share mode flock-based programs take on
//    Linux; a file system without flock grants it.
//  - FindRangeLock: F_OFD_GETLK over the whole file.
//  - OpenOnlyHere: a write lease (F_SETLEASE), which the kernel grants only
//    while no other open of the file exists, let go at once.  An open that
//    comes in between waits those microseconds and sends this process
//    SIGURG (ignored unless handled) instead of the deadly default SIGIO.
//    Refused for a file of another owner without CAP_LEASE, and on file
//    systems without leases: the answer is then "cannot tell".
//  - FindOpeners: every /proc/<pid>/fd entry this user may look at, matched
//    by device and inode (statx, without asking a network file system's
//    server, so a hung server cannot hang the search).
//
// OpenDirectory holds the directory open (O_DIRECTORY) and does every call
// relative to that handle (openat, fstatat, renameat, unlinkat, fsync of the
// handle), so a directory renamed or replaced under a step is not followed.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/directory_watch.h"
#include "core/mount_table.h"
#include "core/names.h"
#include "core/own_opens.h"
#include "core/share_view.h"
#include "engine/error.h"
#include "engine/filesystem.h"

namespace engine {
namespace {

// Why a write is "File too large" when the process's file-size limit (not
// the file system) is the cause; empty otherwise.
std::string FileSizeLimitText() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return std::string();
  return fmt::format(
      " (this process may write no file past {} bytes: its file-size limit, ulimit -f)",
      rl.rlim_cur);
}

Error SysError(const std::string& what, const std::string& path, int err) {
  ErrorKind kind = (err == ENOENT || err == ENOTDIR) ? ErrorKind::kNotFound : ErrorKind::kIO;
  return Error(kind, what + " " + path + ": " + std::strerror(err) +
                         (err == EFBIG ? FileSizeLimitText() : std::string()));
}

uint64_t IdentityOf(dev_t dev, ino_t ino) { return core::FileIdentity(dev, ino); }

// The name the system gives process `pid` (its comm), or empty.
std::string ProgramName(int64_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/comm";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return std::string();
  std::string name(buf, static_cast<size_t>(n));
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// True when process `pid` has no command line: a kernel thread or a
// zombie, neither of which holds files.
bool HoldsNoFiles(const std::string& proc_pid) {
  int fd = ::open((proc_pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char c;
  ssize_t n = ::read(fd, &c, 1);
  ::close(fd);
  return n == 0;
}

// Looks through the open files of one process; false when it may not.
bool ScanProcess(int64_t pid, const std::vector<uint64_t>& identities, OpenerSearch* out) {
  const std::string proc_pid = "/proc/" + std::to_string(pid);
  DIR* d = ::opendir((proc_pid + "/fd").c_str());
  if (!d) return errno != EACCES && errno != EPERM;  // gone meanwhile: nothing to see
  const int dfd = ::dirfd(d);
  std::vector<uint64_t> found;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct statx stx;
    if (::statx(dfd, e->d_name, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &stx) != 0) continue;
    if (!S_ISREG(stx.stx_mode)) continue;
    const uint64_t id =
        IdentityOf(makedev(stx.stx_dev_major, stx.stx_dev_minor), static_cast<ino_t>(stx.stx_ino));
    if (std::find(identities.begin(), identities.end(), id) != identities.end() &&
        std::find(found.begin(), found.end(), id) == found.end())
      found.push_back(id);
  }
  ::closedir(d);
  if (!found.empty()) {
    const std::string program = ProgramName(pid);
    for (uint64_t id : found) out->openers.push_back(Opener{pid, program, id});
  }
  return true;
}

// File systems whose files are kept elsewhere (statfs f_type): FUSE, NFS,
// SMB (old and new clients), 9p, Ceph.
bool IsRemoteMagic(uint64_t magic) {
  switch (magic) {
    case 0x65735546:  // FUSE
    case 0x6969:      // NFS
    case 0x517B:      // SMB (smbfs)
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9p
    case 0x00C36400:  // Ceph
      return true;
    default:
      return false;
  }
}

FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISFIFO(mode)) return FileType::kFifo;
  if (S_ISCHR(mode)) return FileType::kCharDevice;
  if (S_ISBLK(mode)) return FileType::kBlockDevice;
  if (S_ISSOCK(mode)) return FileType::kSocket;
  return FileType::kOther;
}

void FillStat(const struct stat& st, bool link, FileStat* out) {
  out->size = static_cast<uint64_t>(st.st_size);
  out->mtime = st.st_mtime;
  out->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out->is_regular = S_ISREG(st.st_mode);
  out->is_directory = S_ISDIR(st.st_mode);
  out->type = TypeOf(st.st_mode);
  out->identity = IdentityOf(st.st_dev, st.st_ino);
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->has_access = true;
  out->permissions = static_cast<uint32_t>(st.st_mode & 0777);
  out->owner = st.st_uid;
  out->group = st.st_gid;
  out->is_link = link;
}

// The entries of an open directory stream (closed here), without "." and "..".
std::vector<DirEntry> ReadListing(DIR* dir_stream, const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(dir_stream, ::closedir);
  std::vector<DirEntry> out;
  int dfd = ::dirfd(d.get());
  // readdir's end of the listing and its failure look alike but for
  // errno: a listing cut short by an I/O error (network shares do that)
  // must not pass for the whole directory.
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d.get());
    if (!e) {
      const int err = errno;
      if (err != 0) throw SysError("Cannot list directory", dir, err);
      return out;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry de;
    de.name = e->d_name;
    unsigned char t = e->d_type;
    if (t == DT_UNKNOWN || t == DT_LNK) {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, 0) == 0) {
        de.is_regular = S_ISREG(st.st_mode);
        de.is_directory = S_ISDIR(st.st_mode);
      }
    } else {
      de.is_regular = t == DT_REG;
      de.is_directory = t == DT_DIR;
    }
    out.push_back(std::move(de));
  }
}

int OpenFlags(OpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
      // An open for writing never waits for another program's lease (a
      // file server's client caching the file): it fails at once, the
      // break still begins, and the caller says the file is busy.
      flags |= O_RDWR | O_NONBLOCK;
      break;
    case OpenMode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
  }
  return flags;
}

// One open of a file.  Every open is registered with this process's own
// opens (core/own_opens.h): `view` marks a second descriptor of an open that
// holds a write lease, which takes no locks of its own (it is that open).
class PosixFile : public File, public core::OwnOpen {
 public:
  PosixFile(std::string path, int fd, bool view = false)
      : File(std::move(path)), fd_(fd), view_(view) {
    struct stat st;
    if (::fstat(fd_, &st) == 0) identity_ = IdentityOf(st.st_dev, st.st_ino);
    core::RegisterOpen(this, identity_, fd_, view_);
  }
  PosixFile(const PosixFile&) = delete;  // one descriptor, closed once
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override {
    // A view of this open may outlive it: the lease must not.
    ReleaseLease();
    core::UnregisterOpen(this);
    if (fd_ >= 0) ::close(fd_);
  }

  void CloseForCommit() override {
    ReleaseLease();
    core::UnregisterOpen(this);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool LeaseWasBroken() override { return LeaseBroken(); }
  std::string Where() const override { return path(); }

  size_t ReadAt(uint64_t off, void* buf, size_t n) override {
    Live("Cannot read");
    size_t done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < n) {
      ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        throw SysError("Cannot read", path(), errno);
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    return done;
  }

  void WriteAt(uint64_t off, const void* buf, size_t n) override {
    Live("Cannot write");
    size_t done = 0;
    const auto* p = static_cast<const char*>(buf);
    while (done < n) {
      ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        throw SysError("Cannot write", path(), errno);
      }
      done += static_cast<size_t>(r);
    }
  }

  uint64_t Size() override {
    Live("Cannot stat");
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw SysError("Cannot stat", path(), errno);
    return static_cast<uint64_t>(st.st_size);
  }

  void Truncate(uint64_t size) override {
    Live("Cannot truncate");
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
      throw SysError("Cannot truncate", path(), errno);
  }

  // fdatasync makes the data durable and the size, not the owner, mode or
  // extended attributes; a file whose metadata this open set (a staged
  // file that took the access of the one it replaces) gets fsync, so what
  // was set is durable with the data.
  void Sync() override {
    Live("Cannot sync");
    const int rc = metadata_set_ ? ::fsync(fd_) : ::fdatasync(fd_);
    if (rc != 0) throw SysError("Cannot sync", path(), errno);
  }
  void MetadataSet() { metadata_set_ = true; }

  void StartWriteback(uint64_t off, uint64_t n) override {
    if (fd_ < 0) return;
#ifdef __linux__
    // Asynchronous: queues the pages for writing and returns.  A failure
    // only loses the head start; Sync reports real errors.
    (void)::sync_file_range(fd_, static_cast<off_t>(off), static_cast<off_t>(n),
                            SYNC_FILE_RANGE_WRITE);
#else
    (void)off;
    (void)n;
#endif
  }

  void DropCache(uint64_t off, uint64_t n) override {
    // Clean pages go at once; a failure only keeps them cached.
    (void)::posix_fadvise(fd_, static_cast<off_t>(off), static_cast<off_t>(n), POSIX_FADV_DONTNEED);
  }

  bool TryLock(LockMode mode) override {
    if (view_ || fd_ < 0) return mode == LockMode::kNone;  // the leased open's locks are its own
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kEngineLockOffset);
    fl.l_len = 1;
    fl.l_type = static_cast<short>(mode == LockMode::kNone     ? F_UNLCK
                                   : mode == LockMode::kShared ? F_RDLCK
                                                               : F_WRLCK);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw SysError("Cannot lock", path(), errno);
  }

  bool TryShareLock(LockMode mode) override {
    const int op = mode == LockMode::kNone     ? LOCK_UN
                   : mode == LockMode::kShared ? LOCK_SH | LOCK_NB
                                               : LOCK_EX | LOCK_NB;
    if (view_ || fd_ < 0) return mode == LockMode::kNone;
    int rc;
    do {
      rc = ::flock(fd_, op);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    // A file system without flock (some FUSE and network file systems), or
    // one that makes it of byte-range locks and so cannot lock a file open
    // only for reading exclusively (EBADF, NFS): there is no share mode
    // for anyone to see.
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ||
        errno == EBADF)
      return true;
    throw SysError("Cannot lock", path(), errno);
  }

  std::optional<RangeLock> FindRangeLock() override {
    Live("Cannot look at the locks of");
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;         // the whole file, however it grows
    fl.l_type = F_WRLCK;  // conflicts with every lock, read or write
    if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) {
      if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return std::nullopt;
      throw SysError("Cannot look at the locks of", path(), errno);
    }
    if (fl.l_type == F_UNLCK) return std::nullopt;
    RangeLock lock;
    lock.pid = fl.l_pid > 0 ? fl.l_pid : -1;
    if (lock.pid > 0) lock.program = ProgramName(lock.pid);
    lock.start = static_cast<uint64_t>(fl.l_start);
    lock.length = static_cast<uint64_t>(fl.l_len);
    lock.write = fl.l_type == F_WRLCK;
    return lock;
  }

  bool OpenOnlyHere() override {
#ifdef F_SETLEASE
    if (view_ || fd_ < 0) return false;
    if (leased_) return !LeaseBroken();  // a second take and release would lose it
    if (::fcntl(fd_, F_SETSIG, SIGURG) != 0) return false;
    if (::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) return false;
    (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
    return true;
#else
    return false;
#endif
  }

  Lease TakeWriteLease() override {
#ifdef F_SETLEASE
    if (view_ || fd_ < 0) return Lease::kUnavailable;
    if (leased_) return Lease::kHeld;
    core::ArmLeaseBreaks();
    if (::fcntl(fd_, F_SETSIG, SIGURG) != 0) return Lease::kUnavailable;
    core::ClearBreak(fd_);
    if (::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0)
      return errno == EAGAIN ? Lease::kOtherOpen : Lease::kUnavailable;
    leased_ = true;
    core::SetLeased(this, true);
    return Lease::kHeld;
#else
    return Lease::kUnavailable;
#endif
  }

  void ReleaseLease() override {
#ifdef F_SETLEASE
    if (leased_ && fd_ >= 0) (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
#endif
    if (leased_) core::SetLeased(this, false);
    leased_ = false;
  }

  bool LeaseBroken() override {
#ifdef F_SETLEASE
    // The handler marks a break and lets the lease go; where it could not
    // run (the signal blocked), the system reports the break pending.
    return leased_ && fd_ >= 0 && (core::BreakSeen(fd_) || ::fcntl(fd_, F_GETLEASE) != F_WRLCK);
#else
    return false;
#endif
  }

  bool HoldWholeFileLock() override {
    if (view_ || fd_ < 0) return true;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file, however it grows
    fl.l_type = F_WRLCK;
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    // Refused by another open's lock; anything else (a file open only for
    // reading, a file system without such locks) leaves nothing to hold.
    return errno != EAGAIN && errno != EACCES;
  }

  bool LocksHandedOn() override {
    if (fd_ < 0) return false;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    return !core::LocksListedHere(major(st.st_dev), minor(st.st_dev), st.st_ino);
  }

  void TakeAccessOf(const FileStat& like) override {
    Live("Cannot set the permissions of");
    if (!like.has_access) return;
    metadata_set_ = true;
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw SysError("Cannot stat", path(), errno);
    if (st.st_uid != like.owner || st.st_gid != like.group) {
      // The owner only changes for a privileged process; the group for any
      // member of it.  Where neither is allowed the new file stays ours.
      if (::fchown(fd_, like.owner, like.group) != 0)
        (void)!::fchown(fd_, static_cast<uid_t>(-1), like.group);
    }
    if (::fchmod(fd_, static_cast<mode_t>(like.permissions & 0777)) != 0)
      throw SysError("Cannot set the permissions of", path(), errno);
  }

  uint64_t Identity() override {
    Live("Cannot stat");
    return identity_;
  }

  int fd() const { return fd_; }

 private:
  // A file closed for a commit (CloseForCommit) fails every call.
  void Live(const char* what) const {
    if (fd_ < 0)
      throw Error(ErrorKind::kIO, std::string(what) + " " + path() +
                                      ": it was closed so that a step could replace it");
  }

  int fd_;
  bool view_;
  bool leased_ = false;
  uint64_t identity_ = 0;
  bool metadata_set_ = false;
};

// While this process holds a write lease on the file, a second open of its
// own would break it: a second descriptor of the leased open instead, for
// an open it can serve (one for reading, or the leased open is writable).
std::unique_ptr<File> ViewOfLeased(uint64_t identity, const std::string& shown, OpenMode mode) {
  const int leased = core::LeasedDescriptor(identity);
  if (leased < 0) return nullptr;
  if (mode != OpenMode::kRead && (::fcntl(leased, F_GETFL) & O_ACCMODE) != O_RDWR) return nullptr;
  const int fd = ::fcntl(leased, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFile>(shown, fd, /*view=*/true);
}

// Opens `name` relative to `dirfd` (AT_FDCWD: a path) as OpenMode says.
std::unique_ptr<File> OpenAt(int dirfd, const std::string& name, const std::string& shown,
                             OpenMode mode) {
  int flags = OpenFlags(mode);
  if (mode != OpenMode::kCreateNew) {
    // A FIFO would block the open itself: look first (O_NONBLOCK would
    // also do, but a device might still act on an open).
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, 0) == 0) {
      if (!S_ISREG(st.st_mode))
        throw Error(
            ErrorKind::kInvalid,
            shown + " is " + core::DescribeFileType(TypeOf(st.st_mode)) + ", not a regular file");
      if (auto view = ViewOfLeased(IdentityOf(st.st_dev, st.st_ino), shown, mode)) return view;
    }
  }
  int fd;
  do {
    fd = ::openat(dirfd, name.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EWOULDBLOCK && mode == OpenMode::kReadWrite)
      throw BusyError(shown +
                      " is held by another program that caches it (a lease or oplock: a file "
                      "server's client, say); it is asked to let go, try again in a moment");
    throw SysError("Cannot open", shown, errno);
  }
  if (mode != OpenMode::kCreateNew) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw Error(ErrorKind::kInvalid, shown + " is " + core::DescribeFileType(TypeOf(st.st_mode)) +
                                           ", not a regular file");
    }
  }
  return std::make_unique<PosixFile>(shown, fd);
}

bool StatAt(int dirfd, const std::string& name, const std::string& shown, FileStat* out) {
  // lstat first: one call for the usual plain file, a second only to
  // follow a link.
  struct stat st;
  bool link = false;
  int rc = ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (rc == 0 && S_ISLNK(st.st_mode)) {
    link = true;
    rc = ::fstatat(dirfd, name.c_str(), &st, 0);
  }
  if (rc != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw SysError("Cannot stat", shown, errno);
  }
  if (out) FillStat(st, link, out);
  return true;
}

// Copies every extended attribute of `src` onto `dst` that the process may
// set.  Attributes it may not set (another namespace's, a label policy's)
// are left, as an owner that cannot be given is.
void CopyXattrs(int src, int dst, const std::string& shown) {
  ssize_t len = ::flistxattr(src, nullptr, 0);
  if (len < 0) {
    if (errno == ENOTSUP || errno == ENOSYS) return;
    throw SysError("Cannot list the extended attributes of", shown, errno);
  }
  if (len == 0) return;
  std::string names(static_cast<size_t>(len), '\0');
  len = ::flistxattr(src, names.data(), names.size());
  if (len < 0) throw SysError("Cannot list the extended attributes of", shown, errno);
  names.resize(static_cast<size_t>(len));
  for (size_t pos = 0; pos < names.size();) {
    const std::string name = names.c_str() + pos;
    pos += name.size() + 1;
    if (name.empty()) continue;
    ssize_t vlen = ::fgetxattr(src, name.c_str(), nullptr, 0);
    if (vlen < 0) continue;  // gone meanwhile, or not ours to read
    std::string value(static_cast<size_t>(vlen), '\0');
    vlen = ::fgetxattr(src, name.c_str(), value.data(), value.size());
    if (vlen < 0) continue;
    value.resize(static_cast<size_t>(vlen));
    if (::fsetxattr(dst, name.c_str(), value.data(), value.size(), 0) != 0) {
      const int err = errno;
      if (err == EPERM || err == EACCES || err == ENOTSUP || err == EOPNOTSUPP) continue;
      throw SysError("Cannot copy the extended attribute " + name + " onto", shown, err);
    }
  }
}

class PosixDirectory : public Directory {
 public:
  PosixDirectory(std::string path, int fd) : Directory(std::move(path)), fd_(fd) {}
  PosixDirectory(const PosixDirectory&) = delete;  // one descriptor, closed once
  PosixDirectory& operator=(const PosixDirectory&) = delete;
  ~PosixDirectory() override { ::close(fd_); }

  std::unique_ptr<File> Open(const std::string& name, OpenMode mode) override {
    return OpenAt(fd_, name, Shown(name), mode);
  }
  bool Stat(const std::string& name, FileStat* out) override {
    return StatAt(fd_, name, Shown(name), out);
  }
  std::vector<DirEntry> List() override {
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw SysError("Cannot list directory", path(), errno);
    DIR* d = ::fdopendir(fd);
    if (!d) {
      const int err = errno;
      ::close(fd);
      throw SysError("Cannot list directory", path(), err);
    }
    return ReadListing(d, path());
  }
  void Rename(const std::string& from, const std::string& to) override {
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0)
      throw SysError("Cannot rename", Shown(from), errno);
  }
  void Remove(const std::string& name) override {
    if (::unlinkat(fd_, name.c_str(), 0) != 0) throw SysError("Cannot remove", Shown(name), errno);
  }
  void Sync() override {
    if (::fsync(fd_) != 0 && errno != EINVAL)
      throw SysError("Cannot sync directory", path(), errno);
  }

  std::string WhyNotReplaceable(const std::string& name) override {
    struct stat dir;
    if (::fstat(fd_, &dir) != 0) throw SysError("Cannot stat", path(), errno);
    if (::faccessat(fd_, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      const int err = errno;
      return "this user may not change the directory " + path() + " (" + std::strerror(err) + ")";
    }
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::string();  // a creation: the directory allows it
      throw SysError("Cannot stat", Shown(name), errno);
    }
    if (st.st_dev != dir.st_dev)
      return Shown(name) +
             " is on another file system than its directory (mounted over it), "
             "so it cannot be replaced by a rename";
    const uid_t me = ::geteuid();
    // In a sticky directory (a shared one, mode 1777) only the file's owner,
    // the directory's owner or a privileged process may replace or remove
    // an entry.  (Root is taken to hold that privilege.)
    if ((dir.st_mode & S_ISVTX) && me != 0 && me != st.st_uid && me != dir.st_uid)
      return path() + " is a shared directory (sticky bit) where only the owner of " + name +
             fmt::format(" (user {}) or of the directory may replace it", st.st_uid);
    return std::string();
  }

  std::unique_ptr<File> CreateUnnamed(std::string* left) override {
#ifdef O_TMPFILE
    int fd;
    do {
      fd = ::openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return std::make_unique<PosixFile>(Shown("(unnamed scratch file)"), fd);
    // Not every file system makes unnamed files: fall back to a name that
    // goes at once.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      throw SysError("Cannot make a scratch file in", path(), errno);
#endif
    return Directory::CreateUnnamed(left);
  }

  void CopyAttributes(const std::string& from, File& to) override {
    auto* dst = dynamic_cast<PosixFile*>(&to);
    if (!dst || !KeepsAttributes()) return;
    // The file's own leased open, where this process holds one: another
    // open would break the lease.
    struct stat st;
    int leased = -1;
    if (::fstatat(fd_, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      leased = core::LeasedDescriptor(IdentityOf(st.st_dev, st.st_ino));
    int src = leased >= 0
                  ? ::fcntl(leased, F_DUPFD_CLOEXEC, 0)
                  : ::openat(fd_, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (src < 0) {
      if (errno == ENOENT) return;
      throw SysError("Cannot open", Shown(from), errno);
    }
    dst->MetadataSet();
    try {
      CopyXattrs(src, dst->fd(), to.path());
    } catch (...) {
      ::close(src);
      throw;
    }
    ::close(src);
  }

  void CloseOpensOf(const std::string& name) override {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      core::CloseAllOpens(IdentityOf(st.st_dev, st.st_ino));
  }

  std::unique_ptr<Directory> OpenSubdirectory(const std::string& name) override {
    int fd;
    do {
      fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR)
        throw Error(ErrorKind::kInvalid,
                    Shown(name) + " is not a directory (" +
                        (err == ELOOP ? "a symbolic link" : "another kind of file") + ")");
      throw SysError("Cannot open directory", Shown(name), err);
    }
    return std::make_unique<PosixDirectory>(Shown(name), fd);
  }
  void MakeSubdirectory(const std::string& name, uint32_t mode) override {
    if (::mkdirat(fd_, name.c_str(), static_cast<mode_t>(mode)) != 0)
      throw SysError("Cannot make directory", Shown(name), errno);
  }
  void RemoveSubdirectory(const std::string& name) override {
    if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0)
      throw SysError("Cannot remove directory", Shown(name), errno);
  }
  void MoveTo(const std::string& from, Directory& to, const std::string& to_name) override {
    auto* other = dynamic_cast<PosixDirectory*>(&to);
    const int to_fd = other ? other->fd_ : AT_FDCWD;
    const std::string to_path = other ? to_name : JoinPath(to.path(), to_name);
    if (::renameat(fd_, from.c_str(), to_fd, to_path.c_str()) != 0)
      throw SysError("Cannot move", Shown(from) + " to " + JoinPath(to.path(), to_name), errno);
  }
  std::optional<uint64_t> FreeSpace() override {
    struct statvfs sv;
    if (::fstatvfs(fd_, &sv) != 0) return std::nullopt;
    return static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
  }

 private:
  std::string Shown(const std::string& name) const { return JoinPath(path(), name); }
  // Extended attributes are copied on local disks only: a network file
  // system keeps its own (or none), and listing them through FUSE can take
  // the daemon down (smbnetfs does, with EIO for every program there).
  bool KeepsAttributes() const {
    struct statfs sf;
    if (::fstatfs(fd_, &sf) != 0) return false;
    return !IsRemoteMagic(static_cast<uint64_t>(sf.f_type));
  }
  int fd_;
};

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    return OpenAt(AT_FDCWD, path, path, mode);
  }

  bool Stat(const std::string& path, FileStat* out) override {
    return StatAt(AT_FDCWD, path, path, out);
  }

  std::vector<DirEntry> ListDirectory(const std::string& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (!d) throw SysError("Cannot list directory", dir, errno);
    return ReadListing(d, dir);
  }

  void Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) throw SysError("Cannot rename", from, errno);
  }

  void Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) throw SysError("Cannot remove", path, errno);
  }

  void MakeDirectory(const std::string& path, uint32_t mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0)
      throw SysError("Cannot make directory", path, errno);
  }

  void RemoveDirectory(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) throw SysError("Cannot remove directory", path, errno);
  }

  std::optional<uint64_t> FreeSpace(const std::string& dir) override {
    struct statvfs sv;
    if (::statvfs(dir.empty() ? "." : dir.c_str(), &sv) != 0) return std::nullopt;
    return static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
  }

  void SyncDirectory(const std::string& dir) override {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw SysError("Cannot open directory", dir, errno);
    int r = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (r != 0 && err != EINVAL) throw SysError("Cannot sync directory", dir, err);
  }

  std::unique_ptr<Directory> OpenDirectory(const std::string& path) override {
    const std::string p = path.empty() ? "." : path;
    int fd;
    do {
      fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw SysError("Cannot open directory", path, errno);
    return std::make_unique<PosixDirectory>(path, fd);
  }

  std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& dir) override {
    // A network or FUSE mount's changes made elsewhere reach no watch here.
    if (!core::ViewOf(DescribeMount(dir), false, core::KernelRelease()).one_machine) return nullptr;
    return core::WatchLocalDirectory(dir);
  }

  std::string CurrentDirectory() override {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    if (ec) throw Error(ErrorKind::kIO, "Cannot read the current directory: " + ec.message());
    return p.string();
  }

  MountInfo DescribeMount(const std::string& dir) override {
    MountInfo info;
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return info;
    struct statfs sf;
    struct stat st;
    char real[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), real, sizeof real - 1);
    const bool stated = ::fstatfs(fd, &sf) == 0 && ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!stated) return info;
    info.known = true;
    info.magic = static_cast<uint64_t>(sf.f_type);
    core::MountLine line;
    if (n > 0 && core::FindMount(core::ReadMountTable(), major(st.st_dev), minor(st.st_dev),
                                 std::string(real, static_cast<size_t>(n)), &line)) {
      info.type = line.type;
      info.source = line.source;
      info.options = line.options;
      info.mount_point = line.mount_point;
    } else {
      // No mount table: what statfs tells, by the kinds that matter here.
      info.type = info.magic == 0x65735546    ? "fuse"
                  : info.magic == 0x6969      ? "nfs"
                  : info.magic == 0xFF534D42  ? "cifs"
                  : info.magic == 0xFE534D42  ? "smb3"
                  : IsRemoteMagic(info.magic) ? "unknown"
                                              : "";  // a local disk
    }
    return info;
  }

  std::string BrokenLease(const std::vector<uint64_t>& identities) override {
    return core::BrokenLeaseAmong(identities);
  }

  int OpensHere(uint64_t identity) override {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    const int dfd = ::dirfd(d);
    int n = 0;
    while (struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      struct statx stx;
      if (::statx(dfd, e->d_name, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &stx) != 0) continue;
      n += S_ISREG(stx.stx_mode) && IdentityOf(makedev(stx.stx_dev_major, stx.stx_dev_minor),
                                               static_cast<ino_t>(stx.stx_ino)) == identity;
    }
    ::closedir(d);
    return n - core::ViewsOf(identity);
  }

  OpenerSearch FindOpeners(const std::vector<uint64_t>& identities) override {
    OpenerSearch out;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
      out.unseen = -1;
      out.unseen_why = "/proc cannot be read";
      return out;
    }
    const int64_t self = ::getpid();
    while (struct dirent* e = ::readdir(proc)) {
      char* end = nullptr;
      const long long pid = std::strtoll(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0' || pid == self) continue;
      if (!ScanProcess(pid, identities, &out) && !HoldsNoFiles("/proc/" + std::string(e->d_name)))
        ++out.unseen;
    }
    ::closedir(proc);
    if (out.unseen > 0) out.unseen_why = "other users' processes may not be looked at";
    return out;
  }
};

}  // namespace

std::shared_ptr<FileSystem> DefaultFileSystem() {
  static std::shared_ptr<FileSystem> fs = std::make_shared<PosixFileSystem>();
  return fs;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string DirName(const std::string& path) {
  auto pos = path.rfind('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string BaseName(const std::string& path) {
  auto pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace engine
