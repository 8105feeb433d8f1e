// The default FileSystem::OpenDirectory: a Directory that names its entries
// by joining them to the directory's path and calls the FileSystem's own
// path methods.  It holds no handle, so it follows the path if it is
// renamed; file systems that have handles (the POSIX one) override
// OpenDirectory.  Test doubles get it for free, and every call of a step
// still passes through their path methods, counted and faultable.  Also
// the default FileSystem::MakeDirectory (none can be made).
#include <unistd.h>

#include <cstdio>
#include <random>

#include "core/scratch.h"
#include "engine/error.h"
#include "engine/filesystem.h"

namespace engine {
namespace {

class PathDirectory : public Directory {
 public:
  PathDirectory(FileSystem& fs, std::string path) : Directory(std::move(path)), fs_(fs) {}

  std::unique_ptr<File> Open(const std::string& name, OpenMode mode) override {
    return fs_.Open(Join(name), mode);
  }
  bool Stat(const std::string& name, FileStat* out) override { return fs_.Stat(Join(name), out); }
  std::vector<DirEntry> List() override { return fs_.ListDirectory(path()); }
  void Rename(const std::string& from, const std::string& to) override {
    fs_.Rename(Join(from), Join(to));
  }
  void Remove(const std::string& name) override { fs_.Remove(Join(name)); }
  void Sync() override { fs_.SyncDirectory(path()); }
  std::unique_ptr<Directory> OpenSubdirectory(const std::string& name) override {
    FileStat st;
    if (!fs_.Stat(Join(name), &st))
      throw Error(ErrorKind::kNotFound,
                  "Cannot open directory " + Join(name) + ": no such directory");
    if (st.is_link || !st.is_directory)
      throw Error(ErrorKind::kInvalid,
                  Join(name) + " is not a directory (" +
                      (st.is_link ? "a symbolic link" : "another kind of file") + ")");
    return fs_.OpenDirectory(Join(name));
  }
  void MakeSubdirectory(const std::string& name, uint32_t mode) override {
    fs_.MakeDirectory(Join(name), mode);
  }
  void RemoveSubdirectory(const std::string& name) override { fs_.RemoveDirectory(Join(name)); }
  void MoveTo(const std::string& from, Directory& to, const std::string& to_name) override {
    fs_.Rename(Join(from), JoinPath(to.path(), to_name));
  }
  std::optional<uint64_t> FreeSpace() override { return fs_.FreeSpace(path()); }

 private:
  std::string Join(const std::string& name) const { return JoinPath(path(), name); }
  FileSystem& fs_;
};

}  // namespace

std::unique_ptr<File> Directory::CreateUnnamed(std::string* left) {
  // An unpredictable name: a link planted at a guessed name can neither be
  // followed (the create never follows one) nor block the create.
  thread_local std::random_device device;  // sorts of several threads make files at once
  for (int attempt = 0;; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%ld-%08x%08x", core::kScratchPrefix,
                  static_cast<long>(::getpid()), device(), device());
    if (Stat(name, nullptr)) {
      if (attempt < 8) continue;
      throw Error(ErrorKind::kIO, "Cannot make a scratch file in " + path());
    }
    auto f = Open(name, OpenMode::kCreateNew);
    // Held while open, so the next open of a table here can tell a live
    // step's scratch file from a dead one's that kept its name.
    (void)f->TryLock(LockMode::kExclusive);
    (void)f->TryShareLock(LockMode::kExclusive);
    try {
      Remove(name);
    } catch (const Error&) {
      if (left) *left = JoinPath(path(), name);
    }
    return f;
  }
}

std::unique_ptr<Directory> Directory::OpenSubdirectory(const std::string& name) {
  throw Error(ErrorKind::kUnsupported, "Cannot open directory " + JoinPath(path(), name) +
                                           ": this file system has no directories");
}
void Directory::MakeSubdirectory(const std::string& name, uint32_t) {
  throw Error(ErrorKind::kUnsupported, "Cannot make directory " + JoinPath(path(), name) +
                                           ": this file system has no directories");
}
void Directory::RemoveSubdirectory(const std::string& name) {
  throw Error(ErrorKind::kUnsupported, "Cannot remove directory " + JoinPath(path(), name) +
                                           ": this file system has no directories");
}
void Directory::MoveTo(const std::string& from, Directory& to, const std::string& to_name) {
  (void)to;
  (void)to_name;
  throw Error(ErrorKind::kUnsupported,
              "Cannot move " + JoinPath(path(), from) + ": this file system has no directories");
}
void FileSystem::MakeDirectory(const std::string& path, uint32_t) {
  throw Error(ErrorKind::kUnsupported,
              "Cannot make directory " + path + ": this file system has no directories");
}
void FileSystem::RemoveDirectory(const std::string& path) {
  throw Error(ErrorKind::kUnsupported,
              "Cannot remove directory " + path + ": this file system has no directories");
}

std::unique_ptr<Directory> FileSystem::OpenDirectory(const std::string& path) {
  // No check here: a missing directory fails at the first call, as a path
  // would.
  return std::make_unique<PathDirectory>(*this, path);
}

}  // namespace engine
