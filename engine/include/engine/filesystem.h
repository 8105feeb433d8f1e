// engine/filesystem.h: the narrow file-system interface every engine file
// access goes through.
//
// Contract: the real implementation (DefaultFileSystem) maps each call to one
// POSIX call.  Tests substitute a FileSystem that fails a chosen call, returns
// short reads, or simulates a crash by dropping writes since the last Sync.
// Every failure is reported by throwing engine::Error (kind kIO, or kNotFound
// when a path does not exist); nothing returns an error code.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace engine {

enum class LockMode { kNone, kShared, kExclusive };

enum class OpenMode {
  kRead,       // existing file, read only
  kReadWrite,  // existing file, read and write
  kCreateNew,  // new file (O_CREAT|O_EXCL, never following a symlink), read and write
};

struct FileStat;

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at off; returns the bytes read (fewer only at end of file).
  virtual size_t ReadAt(uint64_t off, void* buf, size_t n) = 0;
  // Writes all n bytes at off or throws.
  virtual void WriteAt(uint64_t off, const void* buf, size_t n) = 0;
  virtual uint64_t Size() = 0;
  virtual void Truncate(uint64_t size) = 0;
  // Makes the file's data durable (fdatasync or fsync).
  virtual void Sync() = 0;
  // A hint that bytes [off, off + n) (n = 0: to the end of the file) are
  // written and will be synced: the file system may start writing them to
  // the device now, so a later Sync has less to wait for.  Promises nothing
  // about durability; never fails.
  virtual void StartWriteback(uint64_t off, uint64_t n) {
    (void)off;
    (void)n;
  }
  // Open-file-description lock over the whole file.  Returns false when a
  // conflicting lock is held by another open (any process, this one too).
  // kNone releases.  Never blocks.
  virtual bool TryLock(LockMode mode) = 0;
  // A number that is equal for two opens of one file (device and inode), so
  // an opener can tell whether the path still names the file it locked.
  virtual uint64_t Identity() = 0;
  // Gives the file the owner, group and permission bits that `like` (a
  // Stat of the file it is to replace) reports, as far as the process may:
  // a replacement keeps the access of the file it replaces.  Does nothing
  // when `like` has no access information.
  virtual void TakeAccessOf(const FileStat& like) { (void)like; }
  const std::string& path() const { return path_; }

 protected:
  explicit File(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

struct DirEntry {
  std::string name;  // as on disk
  bool is_regular = false;
  bool is_directory = false;
};

struct FileStat {
  uint64_t size = 0;
  std::time_t mtime = 0;
  bool is_regular = false;
  bool is_directory = false;
  uint64_t identity = 0;  // as File::Identity
  // Access, where the file system knows it (has_access).
  bool has_access = false;
  uint32_t permissions = 0;  // the mode's permission bits (0777)
  uint32_t owner = 0, group = 0;
  bool is_link = false;  // the path itself is a symbolic link (Stat follows it)
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode) = 0;
  // False when the path does not exist (a dangling symlink does not exist).
  virtual bool Stat(const std::string& path, FileStat* out) = 0;
  // Entries of a directory, without "." and "..", in no particular order.
  virtual std::vector<DirEntry> ListDirectory(const std::string& dir) = 0;
  // Atomic replace of `to` by `from` (both in the same directory).
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  virtual void Remove(const std::string& path) = 0;
  // Makes the directory's entries (creations, renames, removals) durable.
  virtual void SyncDirectory(const std::string& dir) = 0;
  virtual std::string CurrentDirectory() = 0;
};

// The process-wide POSIX file system.
std::shared_ptr<FileSystem> DefaultFileSystem();

// Path helpers (native separator '/').
std::string JoinPath(const std::string& dir, const std::string& name);
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace engine
