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
#include <optional>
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

// A byte-range lock (fcntl) that another open holds on a file.
struct RangeLock {
  int64_t pid = -1;                // the holder's process; -1 when the lock belongs to an
                                   // open file description (OFD lock), which names none
  std::string program;             // the holder's program name where it can be seen
  uint64_t start = 0, length = 0;  // length 0: to the end, however the file grows
  bool write = false;
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at off; returns the bytes read (fewer only at end of file).
  virtual size_t ReadAt(uint64_t off, void* buf, size_t n) = 0;
  // Writes all n bytes at off or throws.
  virtual void WriteAt(uint64_t off, const void* buf, size_t n) = 0;
  virtual uint64_t Size() = 0;
  virtual void Truncate(uint64_t size) = 0;
  // Makes the file's data durable (fdatasync or fsync), and the owner,
  // mode and extended attributes this open gave it (TakeAccessOf,
  // Directory::CopyAttributes) with it.
  virtual void Sync() = 0;
  // A hint that bytes [off, off + n) (n = 0: to the end of the file) are
  // written and will be synced: the file system may start writing them to
  // the device now, so a later Sync has less to wait for.  Promises nothing
  // about durability; never fails.
  virtual void StartWriteback(uint64_t off, uint64_t n) {
    (void)off;
    (void)n;
  }
  // A hint that bytes [off, off + n) (n = 0: to the end of the file) will
  // not be read again soon: the file system may let go of its cached copy,
  // so that its memory serves the files being written instead (a step that
  // reads a file once, front to back, while it writes its replacement).
  // Changes no byte; never fails.
  virtual void DropCache(uint64_t off, uint64_t n) {
    (void)off;
    (void)n;
  }
  // The engine's own lock: an open-file-description lock (F_OFD_SETLK) on
  // one byte far beyond any data (kEngineLockOffset), where no other
  // program's record or file locks lie.  Returns false when a conflicting
  // lock is held by another open (any process, this one too).  kNone
  // releases.  Never blocks.
  virtual bool TryLock(LockMode mode) = 0;
  // The share mode other programs on this machine see (flock: LOCK_SH for
  // kShared, LOCK_EX for kExclusive, kNone releases).  Returns false when
  // another open holds a conflicting one; true also where the file system
  // has no such locks.  Never blocks.
  virtual bool TryShareLock(LockMode mode) {
    (void)mode;
    return true;
  }
  // A byte-range lock anywhere in the file held by another open (another
  // process's record or file lock, say), or nothing.  Locks of this open
  // itself do not count.
  virtual std::optional<RangeLock> FindRangeLock() { return std::nullopt; }
  // True when the system proves that this is the file's only open anywhere
  // (no other open in this process or another; where a network file system
  // can tell, on any machine); false when there is another, or when it
  // cannot tell.  A cheap test before FileSystem::FindOpeners.
  virtual bool OpenOnlyHere() { return false; }
  // A write lease (F_SETLEASE) on this open, held until the file closes or
  // ReleaseLease: the system grants it only while no other open of the
  // file exists, and tells the holder when another program opens (or
  // truncates) the file; the lease is then let go at once, so that program
  // is not kept waiting, and LeaseBroken says so from then on.  kOtherOpen:
  // refused because another open exists (this process's own included);
  // kUnavailable: not to be had (a file of another owner without
  // CAP_LEASE, a file system without leases, a second view of a file this
  // process holds already).
  enum class Lease { kHeld, kOtherOpen, kUnavailable };
  virtual Lease TakeWriteLease() { return Lease::kUnavailable; }
  virtual void ReleaseLease() {}
  // True once the lease TakeWriteLease gave was broken by another open.
  virtual bool LeaseBroken() { return false; }
  // A write lock (fcntl, of this open) over the whole file, however it
  // grows, beside the engine's own lock: programs that test byte-range
  // locks before they read or write (Samba does for its clients) are kept
  // off the file.  False when another open holds a lock in the file; true
  // also where the file system has no such locks or the file is open for
  // reading only (nothing to hold then).  Held until the file closes.
  virtual bool HoldWholeFileLock() { return true; }
  // True when this open's locks are not kept by this machine's kernel but
  // handed on to the file system (a FUSE daemon that forwards them to
  // where other mounts of the files see them); false when they stay here
  // or it cannot tell.  Meaningful while the open holds a lock.
  virtual bool LocksHandedOn() { return false; }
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

// What kind of thing a path names, for messages ("a named pipe, not a table").
enum class FileType { kRegular, kDirectory, kFifo, kCharDevice, kBlockDevice, kSocket, kOther };

struct FileStat {
  uint64_t size = 0;
  std::time_t mtime = 0;
  int64_t mtime_ns = 0;  // the modification time in nanoseconds, where known (else 0)
  bool is_regular = false;
  bool is_directory = false;
  FileType type = FileType::kOther;
  uint64_t identity = 0;           // as File::Identity
  uint64_t device = 0, inode = 0;  // where known (else 0)
  // Access, where the file system knows it (has_access).
  bool has_access = false;
  uint32_t permissions = 0;  // the mode's permission bits (0777)
  uint32_t owner = 0, group = 0;
  bool is_link = false;  // the path itself is a symbolic link (Stat follows it)
};

// Other processes that have some of a set of files open (see
// FileSystem::FindOpeners).
struct Opener {
  int64_t pid = 0;
  std::string program;    // its name as the system gives it
  uint64_t identity = 0;  // which of the files (File::Identity)
};
struct OpenerSearch {
  std::vector<Opener> openers;
  // Processes that could not be looked at (another user's, say), and why
  // not, in a few words; 0 and empty when every process was seen.
  int64_t unseen = 0;
  std::string unseen_why;
};

// The mount a directory lies on, as the system reports it
// (FileSystem::DescribeMount); core/share_view.h tells what of other
// machines' use of the files each kind of mount shows.
struct MountInfo {
  bool known = false;       // false: the system told nothing (a test double)
  uint64_t magic = 0;       // statfs's f_type, where known
  std::string type;         // "ext4", "nfs4", "cifs", "fuse.sshfs", "fuse" (no subtype)
  std::string source;       // "/dev/sda1", "server:/export", "user@host:/srv", ...
  std::string options;      // the mount's and the file system's options, comma-separated
  std::string mount_point;  // where it is mounted
};

// The byte of every table file that carries the engine's own lock (2^62):
// beyond the record and file lock ranges of the programs that share the
// tables (all below 2^32, or from 0x7fffffff00000000 on).
constexpr uint64_t kEngineLockOffset = uint64_t{1} << 62;

// One directory, held open by a handle where the file system has them:
// every call names a plain entry of it, so a step that began in a directory
// keeps working in that directory even when its path is renamed or replaced
// (by a symbolic link, say) while the step runs.
//
// Contract: names are plain file names (no '/'); errors as FileSystem's.
// Files opened through it have path() = JoinPath(path(), name).
class Directory {
 public:
  virtual ~Directory() = default;
  virtual std::unique_ptr<File> Open(const std::string& name, OpenMode mode) = 0;
  // As FileSystem::Stat, for an entry of this directory.
  virtual bool Stat(const std::string& name, FileStat* out) = 0;
  virtual std::vector<DirEntry> List() = 0;
  // Atomic replace of `to` by `from`, both entries of this directory.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  virtual void Remove(const std::string& name) = 0;
  // Makes this directory's entries durable.
  virtual void Sync() = 0;
  // Why a rename onto `name` (or its removal) by this process would be
  // refused, as far as can be told beforehand: a sticky directory and a
  // file of another user, no write permission on the directory, a file on
  // another file system (mounted over the name).  Empty when nothing stands
  // in the way.  Never changes anything.
  virtual std::string WhyNotReplaceable(const std::string& name) {
    (void)name;
    return std::string();
  }
  // Copies the extended attributes of entry `from` (ACLs, security labels,
  // the DOS attributes a file server keeps) onto `to`, as far as the
  // process may: a replacement keeps the attributes of the file it
  // replaces.  A file system without extended attributes copies nothing.
  virtual void CopyAttributes(const std::string& from, File& to) {
    (void)from;
    (void)to;
  }
  // Closes every open this process has of the entry `name` (their File
  // objects stay, and fail every later call), for a file system that
  // refuses to rename a file that is open, or another file over it (an SMB
  // share through FUSE).  The default closes nothing.
  virtual void CloseOpensOf(const std::string& name) { (void)name; }
  // A new empty file of this directory that has no name (O_TMPFILE), or,
  // where the file system cannot make one, whose unpredictable name is
  // removed as soon as it is made; `left` then receives a name that could
  // not be removed (to remove later), else stays empty.  For scratch data:
  // nothing of it outlives the process.
  virtual std::unique_ptr<File> CreateUnnamed(std::string* left);
  // A directory beneath this one, held open as this one is.  `name` must
  // be a directory entry of it and never a symbolic link (refused: a link
  // planted there could lead a step out of the table's directory).
  // kNotFound when there is none.
  virtual std::unique_ptr<Directory> OpenSubdirectory(const std::string& name);
  // Makes the directory `name` here with the permission bits `mode` (less
  // the umask); an existing entry is an Error.  kUnsupported where the
  // file system has no directories (the base's answer).
  virtual void MakeSubdirectory(const std::string& name, uint32_t mode);
  // Removes the empty directory `name`.
  virtual void RemoveSubdirectory(const std::string& name);
  // Atomic move of the entry `from` of this directory to `to_name` in `to`,
  // another directory of the same file system (one beneath this one, or
  // above it), replacing a file there.
  virtual void MoveTo(const std::string& from, Directory& to, const std::string& to_name);
  // The bytes this process may still write on the directory's file system;
  // nullopt when it cannot be told.
  virtual std::optional<uint64_t> FreeSpace() { return std::nullopt; }
  const std::string& path() const { return path_; }

 protected:
  explicit Directory(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

// The changes of one directory's entries as they happen (see
// FileSystem::WatchDirectory).
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
  // Adds to `names` the name of every entry created, removed or renamed
  // (either name of a rename) since the watch began or since the last call,
  // in no particular order, possibly more than once.  Returns false, adding
  // nothing, when the watch lost track (more changes came than it could
  // keep, the directory itself was moved or removed): the directory must
  // be listed anew.  Never blocks.
  virtual bool TakeChanges(std::vector<std::string>* names) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode) = 0;
  // False when the path does not exist (a dangling symlink does not exist).
  virtual bool Stat(const std::string& path, FileStat* out) = 0;
  // Entries of a directory, without "." and "..", in no particular order.
  virtual std::vector<DirEntry> ListDirectory(const std::string& dir) = 0;
  // Atomic replace of `to` by `from`: both in the same directory, or one
  // in a directory beneath the other's, on the same file system.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  virtual void Remove(const std::string& path) = 0;
  // A new directory (permission bits `mode`, less the umask) and the
  // removal of an empty one.  The defaults are kUnsupported: a file system
  // without directories (an in-memory one) keeps no earlier generations.
  virtual void MakeDirectory(const std::string& path, uint32_t mode);
  virtual void RemoveDirectory(const std::string& path);
  // The bytes this process may still write on the file system of `dir`;
  // nullopt (the default) when it cannot be told.
  virtual std::optional<uint64_t> FreeSpace(const std::string& dir) {
    (void)dir;
    return std::nullopt;
  }
  // Makes the directory's entries (creations, renames, removals) durable.
  virtual void SyncDirectory(const std::string& dir) = 0;
  virtual std::string CurrentDirectory() = 0;
  // The processes other than this one that have any of the files with
  // these identities (File::Identity) open, found by device and inode,
  // never by name.  A file system that cannot see other processes answers
  // that it saw none of them.
  virtual OpenerSearch FindOpeners(const std::vector<uint64_t>& identities) {
    (void)identities;
    OpenerSearch none;
    none.unseen = -1;
    none.unseen_why = "this file system cannot see other processes";
    return none;
  }
  // The mount the directory `dir` lies on.  The default knows nothing
  // (known = false), which counts as a local disk.
  virtual MountInfo DescribeMount(const std::string& dir) {
    (void)dir;
    return MountInfo();
  }
  // The path of one of these files (File::Identity) whose write lease this
  // process held and another program broke by opening the file; empty when
  // none was.
  virtual std::string BrokenLease(const std::vector<uint64_t>& identities) {
    (void)identities;
    return std::string();
  }
  // How many opens of the file with this identity (File::Identity) this
  // process itself has; -1 when it cannot tell.
  virtual int OpensHere(uint64_t identity) {
    (void)identity;
    return -1;
  }
  // The directory at `path`, held open.  The default goes through this
  // FileSystem's own path calls (JoinPath(path, name)), which is what test
  // doubles want: every call still passes through them.
  virtual std::unique_ptr<Directory> OpenDirectory(const std::string& path);
  // A watch that reports every change of the entries of directory `dir`
  // from now on, made by this process or any other, so a listing of it can
  // be kept current without listing it again; null where the file system
  // cannot report all of them (a network or FUSE file system sees only
  // this machine's changes, if any) or no watch can be had.  Default: null.
  virtual std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& dir) {
    (void)dir;
    return nullptr;
  }
};

// The process-wide POSIX file system.
std::shared_ptr<FileSystem> DefaultFileSystem();

// Path helpers (native separator '/').
std::string JoinPath(const std::string& dir, const std::string& name);
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace engine
