// The real FileSystem: one POSIX call per operation, errors as engine::Error.
// StartWriteback is the one hint: sync_file_range on Linux, nothing elsewhere.
//
// Locks are open-file-description locks (F_OFD_SETLK) over the whole file, so
// two opens of one file conflict whether they are in one process or two.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/error.h"
#include "engine/filesystem.h"

namespace engine {
namespace {

Error SysError(const std::string& what, const std::string& path, int err) {
  ErrorKind kind = (err == ENOENT || err == ENOTDIR) ? ErrorKind::kNotFound : ErrorKind::kIO;
  return Error(kind, what + " " + path + ": " + std::strerror(err));
}

class PosixFile : public File {
 public:
  PosixFile(std::string path, int fd) : File(std::move(path)), fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  size_t ReadAt(uint64_t off, void* buf, size_t n) override {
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
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw SysError("Cannot stat", path(), errno);
    return static_cast<uint64_t>(st.st_size);
  }

  void Truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
      throw SysError("Cannot truncate", path(), errno);
  }

  void Sync() override {
    if (::fdatasync(fd_) != 0) throw SysError("Cannot sync", path(), errno);
  }

  void StartWriteback(uint64_t off, uint64_t n) override {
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

  bool TryLock(LockMode mode) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file, however it grows
    fl.l_type = mode == LockMode::kNone ? F_UNLCK : mode == LockMode::kShared ? F_RDLCK : F_WRLCK;
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw SysError("Cannot lock", path(), errno);
  }

  void TakeAccessOf(const FileStat& like) override {
    if (!like.has_access) return;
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
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw SysError("Cannot stat", path(), errno);
    return (static_cast<uint64_t>(st.st_dev) << 40) ^ static_cast<uint64_t>(st.st_ino);
  }

 private:
  int fd_;
};

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead:
        flags |= O_RDONLY;
        break;
      case OpenMode::kReadWrite:
        flags |= O_RDWR;
        break;
      case OpenMode::kCreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    }
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw SysError("Cannot open", path, errno);
    if (mode != OpenMode::kCreateNew) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(ErrorKind::kInvalid, "Not a regular file: " + path);
      }
    }
    return std::make_unique<PosixFile>(path, fd);
  }

  bool Stat(const std::string& path, FileStat* out) override {
    // lstat first: one call for the usual plain file, a second only to
    // follow a link.
    struct stat st;
    bool link = false;
    int rc = ::lstat(path.c_str(), &st);
    if (rc == 0 && S_ISLNK(st.st_mode)) {
      link = true;
      rc = ::stat(path.c_str(), &st);
    }
    if (rc != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      throw SysError("Cannot stat", path, errno);
    }
    if (out) {
      out->size = static_cast<uint64_t>(st.st_size);
      out->mtime = st.st_mtime;
      out->is_regular = S_ISREG(st.st_mode);
      out->is_directory = S_ISDIR(st.st_mode);
      out->identity = (static_cast<uint64_t>(st.st_dev) << 40) ^ static_cast<uint64_t>(st.st_ino);
      out->has_access = true;
      out->permissions = static_cast<uint32_t>(st.st_mode & 0777);
      out->owner = st.st_uid;
      out->group = st.st_gid;
      out->is_link = link;
    }
    return true;
  }

  std::vector<DirEntry> ListDirectory(const std::string& dir) override {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) throw SysError("Cannot list directory", dir, errno);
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

  void Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) throw SysError("Cannot rename", from, errno);
  }

  void Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) throw SysError("Cannot remove", path, errno);
  }

  void SyncDirectory(const std::string& dir) override {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw SysError("Cannot open directory", dir, errno);
    int r = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (r != 0 && err != EINVAL) throw SysError("Cannot sync directory", dir, err);
  }

  std::string CurrentDirectory() override {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    if (ec) throw Error(ErrorKind::kIO, "Cannot read the current directory: " + ec.message());
    return p.string();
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
