// An in-memory engine::FileSystem for fuzz targets: a reader under test
// opens files that exist only in memory, so a run touches no disk and every
// input is read exactly as the fuzzer gave it.
//
// Contract: paths are plain strings; a directory is every prefix before a
// '/'; ListDirectory lists the files directly under it.  Locks always
// succeed.  Errors are engine::Error as the POSIX file system throws them
// (kNotFound for a missing path, kIO otherwise).  A file opened for reading
// refuses writes, and no file grows beyond 1 GiB (a claim in the input
// cannot eat the memory).  A removed or replaced file stays readable through
// the opens it has, as on disk.  Directories are FileSystem's default ones,
// through these path calls.  It is the one in-memory file system of every
// fuzz target, readers and maintenance alike.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/filesystem.h"

namespace fuzz_support {

class MemoryFileSystem : public engine::FileSystem {
 public:
  // Adds or replaces a file.
  void Put(const std::string& path, std::string bytes) {
    auto& node = files_[path];
    if (!node) node = std::make_shared<Node>(Node{{}, ++next_id_});
    node->bytes = std::move(bytes);
  }
  const std::string* Get(const std::string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second->bytes;
  }

  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override {
    auto it = files_.find(path);
    if (mode == engine::OpenMode::kCreateNew) {
      if (it != files_.end()) throw Fail("Cannot open", path, "File exists");
      Put(path, std::string());
      it = files_.find(path);
    } else if (it == files_.end()) {
      throw engine::Error(engine::ErrorKind::kNotFound,
                          "Cannot open " + path + ": No such file or directory");
    }
    return std::make_unique<MemFile>(path, it->second, mode != engine::OpenMode::kRead);
  }

  bool Stat(const std::string& path, engine::FileStat* out) override {
    auto it = files_.find(path);
    if (it != files_.end()) {
      if (out) {
        *out = engine::FileStat{};
        out->size = it->second->bytes.size();
        out->is_regular = true;
        out->identity = it->second->id;
      }
      return true;
    }
    if (IsDirectory(path)) {
      if (out) {
        *out = engine::FileStat{};
        out->is_directory = true;
      }
      return true;
    }
    return false;
  }

  std::vector<engine::DirEntry> ListDirectory(const std::string& dir) override {
    std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    std::vector<engine::DirEntry> out;
    for (auto& [path, node] : files_) {
      if (path.compare(0, prefix.size(), prefix) != 0) continue;
      std::string rest = path.substr(prefix.size());
      if (rest.empty() || rest.find('/') != std::string::npos) continue;
      engine::DirEntry e;
      e.name = rest;
      e.is_regular = true;
      out.push_back(std::move(e));
    }
    if (out.empty() && !IsDirectory(dir))
      throw engine::Error(engine::ErrorKind::kNotFound,
                          "Cannot list directory " + dir + ": No such file or directory");
    return out;
  }

  void Rename(const std::string& from, const std::string& to) override {
    auto it = files_.find(from);
    if (it == files_.end())
      throw engine::Error(engine::ErrorKind::kNotFound,
                          "Cannot rename " + from + ": No such file or directory");
    auto node = it->second;
    files_.erase(it);
    files_[to] = node;
  }

  void Remove(const std::string& path) override {
    if (files_.erase(path) == 0)
      throw engine::Error(engine::ErrorKind::kNotFound,
                          "Cannot remove " + path + ": No such file or directory");
  }

  void SyncDirectory(const std::string&) override {}
  std::string CurrentDirectory() override { return "/fuzz"; }

 private:
  struct Node {
    std::string bytes;
    uint64_t id;
  };

  static engine::Error Fail(const std::string& what, const std::string& path, const char* why) {
    return engine::Error(engine::ErrorKind::kIO, what + " " + path + ": " + why);
  }

  bool IsDirectory(const std::string& dir) const {
    std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    for (auto& [path, node] : files_)
      if (path.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

  class MemFile : public engine::File {
   public:
    MemFile(std::string path, std::shared_ptr<Node> node, bool writable)
        : engine::File(std::move(path)), node_(std::move(node)), writable_(writable) {}
    size_t ReadAt(uint64_t off, void* buf, size_t n) override {
      const std::string& b = node_->bytes;
      if (off >= b.size()) return 0;
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, b.size() - off));
      std::memcpy(buf, b.data() + off, k);
      return k;
    }
    void WriteAt(uint64_t off, const void* buf, size_t n) override {
      if (!writable_) throw Fail("Cannot write", path(), "Bad file descriptor");
      if (off + n > (uint64_t{1} << 30)) throw Fail("Cannot write", path(), "File too large");
      std::string& b = node_->bytes;
      if (b.size() < off + n) b.resize(static_cast<size_t>(off + n), '\0');
      std::memcpy(b.data() + off, buf, n);
    }
    uint64_t Size() override { return node_->bytes.size(); }
    void Truncate(uint64_t size) override {
      if (!writable_) throw Fail("Cannot truncate", path(), "Bad file descriptor");
      if (size > (uint64_t{1} << 30)) throw Fail("Cannot truncate", path(), "File too large");
      node_->bytes.resize(static_cast<size_t>(size), '\0');
    }
    void Sync() override {}
    bool TryLock(engine::LockMode) override { return true; }
    uint64_t Identity() override { return node_->id; }

   private:
    std::shared_ptr<Node> node_;
    bool writable_;
  };

  std::map<std::string, std::shared_ptr<Node>> files_;
  uint64_t next_id_ = 0;
};

}  // namespace fuzz_support
