// An in-memory, read-only engine::FileSystem for the dBASE fuzz targets:
// one directory "/m" of named byte strings.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/error.h"
#include "engine/filesystem.h"

namespace dbf_fuzz {

class MemFile : public engine::File {
 public:
  MemFile(std::string path, const std::string* data, uint64_t id)
      : engine::File(std::move(path)), data_(data), id_(id) {}
  size_t ReadAt(uint64_t off, void* buf, size_t n) override {
    if (off >= data_->size()) return 0;
    size_t k = std::min<uint64_t>(n, data_->size() - off);
    std::memcpy(buf, data_->data() + off, k);
    return k;
  }
  void WriteAt(uint64_t, const void*, size_t) override { Refuse(); }
  uint64_t Size() override { return data_->size(); }
  void Truncate(uint64_t) override { Refuse(); }
  void Sync() override {}
  bool TryLock(engine::LockMode) override { return true; }
  uint64_t Identity() override { return id_; }

 private:
  [[noreturn]] static void Refuse() {
    throw engine::Error(engine::ErrorKind::kIO, "read-only in-memory file");
  }
  const std::string* data_;
  uint64_t id_;
};

class MemFs : public engine::FileSystem {
 public:
  void Put(const std::string& name, std::string data) { files_[name] = std::move(data); }
  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override {
    auto it = files_.find(engine::BaseName(path));
    if (it == files_.end() || engine::DirName(path) != "/m")
      throw engine::Error(engine::ErrorKind::kNotFound, "no such file: " + path);
    if (mode == engine::OpenMode::kCreateNew)
      throw engine::Error(engine::ErrorKind::kIO, "read-only file system");
    return std::make_unique<MemFile>(path, &it->second, Id(it->first));
  }
  bool Stat(const std::string& path, engine::FileStat* out) override {
    if (path == "/m") {
      if (out) {
        *out = engine::FileStat();
        out->is_directory = true;
      }
      return true;
    }
    auto it = files_.find(engine::BaseName(path));
    if (it == files_.end() || engine::DirName(path) != "/m") return false;
    if (out) {
      *out = engine::FileStat();
      out->size = it->second.size();
      out->is_regular = true;
      out->identity = Id(it->first);
    }
    return true;
  }
  std::vector<engine::DirEntry> ListDirectory(const std::string&) override {
    std::vector<engine::DirEntry> out;
    for (auto& [name, data] : files_) out.push_back({name, true, false});
    return out;
  }
  void Rename(const std::string&, const std::string&) override { Refuse(); }
  void Remove(const std::string&) override { Refuse(); }
  void SyncDirectory(const std::string&) override {}
  std::string CurrentDirectory() override { return "/m"; }

 private:
  [[noreturn]] static void Refuse() {
    throw engine::Error(engine::ErrorKind::kIO, "read-only file system");
  }
  static uint64_t Id(const std::string& name) { return std::hash<std::string>()(name); }
  std::map<std::string, std::string> files_;
};

}  // namespace dbf_fuzz
