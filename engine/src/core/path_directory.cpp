// The default FileSystem::OpenDirectory: a Directory that names its entries
// by joining them to the directory's path and calls the FileSystem's own
// path methods.  It holds no handle, so it follows the path if it is
// renamed; file systems that have handles (the POSIX one) override
// OpenDirectory.  Test doubles get it for free, and every call of a step
// still passes through their path methods, counted and faultable.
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

 private:
  std::string Join(const std::string& name) const { return JoinPath(path(), name); }
  FileSystem& fs_;
};

}  // namespace

std::unique_ptr<Directory> FileSystem::OpenDirectory(const std::string& path) {
  // No check here: a missing directory fails at the first call, as a path
  // would.
  return std::make_unique<PathDirectory>(*this, path);
}

}  // namespace engine
