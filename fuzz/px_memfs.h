// An in-memory FileSystem for the Paradox fuzz targets: a few named files
// in one directory ("/fz"), no real file access, locks always granted.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/error.h"
#include "engine/filesystem.h"

namespace pxfuzz {

class MemFs : public engine::FileSystem {
 public:
  std::map<std::string, std::string> files;  // name -> bytes

  class MemFile : public engine::File {
   public:
    MemFile(MemFs* fs, std::string name) : File("/fz/" + name), fs_(fs), name_(std::move(name)) {}
    size_t ReadAt(uint64_t off, void* buf, size_t n) override {
      const std::string& s = fs_->files[name_];
      if (off >= s.size()) return 0;
      size_t k = std::min<uint64_t>(n, s.size() - off);
      std::memcpy(buf, s.data() + off, k);
      return k;
    }
    void WriteAt(uint64_t off, const void* buf, size_t n) override {
      std::string& s = fs_->files[name_];
      if (s.size() < off + n) s.resize(off + n);
      std::memcpy(s.data() + off, buf, n);
    }
    uint64_t Size() override { return fs_->files[name_].size(); }
    void Truncate(uint64_t size) override { fs_->files[name_].resize(size); }
    void Sync() override {}
    bool TryLock(engine::LockMode) override { return true; }
    uint64_t Identity() override { return std::hash<std::string>()(name_); }

   private:
    MemFs* fs_;
    std::string name_;
  };

  static std::string Name(const std::string& path) {
    if (path.rfind("/fz/", 0) != 0) throw engine::Error(engine::ErrorKind::kNotFound, "no such file: " + path);
    return path.substr(4);
  }
  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override {
    std::string n = Name(path);
    if (mode == engine::OpenMode::kCreateNew) files[n];
    else if (!files.count(n)) throw engine::Error(engine::ErrorKind::kNotFound, "no such file: " + path);
    return std::make_unique<MemFile>(this, n);
  }
  bool Stat(const std::string& path, engine::FileStat* out) override {
    if (path == "/fz") {
      if (out) out->is_directory = true;
      return true;
    }
    if (path.rfind("/fz/", 0) != 0 || !files.count(path.substr(4))) return false;
    if (out) {
      out->size = files[path.substr(4)].size();
      out->is_regular = true;
      out->identity = std::hash<std::string>()(path.substr(4));
    }
    return true;
  }
  std::vector<engine::DirEntry> ListDirectory(const std::string&) override {
    std::vector<engine::DirEntry> v;
    for (auto& [n, s] : files) v.push_back({n, true, false});
    return v;
  }
  void Rename(const std::string& from, const std::string& to) override {
    files[Name(to)] = files[Name(from)];
    files.erase(Name(from));
  }
  void Remove(const std::string& path) override { files.erase(Name(path)); }
  void SyncDirectory(const std::string&) override {}
  std::string CurrentDirectory() override { return "/fz"; }
};

}  // namespace pxfuzz
