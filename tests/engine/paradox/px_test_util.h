// Helpers for the Paradox driver tests: copying a fixture table with its
// companion files, a file system that fails a chosen call, value texts, and
// the pxlib oracle (a small C program built on first use).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/names.h"
#include "engine/error.h"
#include "engine/filesystem.h"
#include "engine/table.h"
#include "support/forwarding_fs.h"
#include "support/needs.h"
#include "support/temp_dir.h"

namespace pxtest {

namespace fs = std::filesystem;

inline std::string ParadoxFixtures() {
  std::string f = testing_support::FixturesDir();
  if (f.empty()) return f;
  return f + "/leonhad-paradoxdriver";
}

#define PX_REQUIRE_FIXTURES()                                              \
  do {                                                                     \
    if (pxtest::ParadoxFixtures().empty())                                 \
      TABULON_SKIP_WITHOUT("fixture folder absent: " << TABULON_FIXTURES); \
  } while (0)

// Copies every file of `src_dir` whose stem equals the table's (any case)
// into `dst_dir`; returns the table's path there.
inline std::string CopyTable(const std::string& src_dir, const std::string& table,
                             const std::string& dst_dir) {
  std::string stem = engine::core::StemOf(table);
  for (const auto& e : fs::directory_iterator(src_dir)) {
    std::string n = e.path().filename().string();
    if (engine::core::EqualsIgnoreCase(engine::core::StemOf(n), stem))
      fs::copy_file(e.path(), fs::path(dst_dir) / n, fs::copy_options::overwrite_existing);
  }
  return dst_dir + "/" + table;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every file of a directory with its bytes, for "nothing changed" checks.
inline std::vector<std::pair<std::string, std::string>> Snapshot(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> v;
  for (const auto& e : fs::directory_iterator(dir))
    v.push_back({e.path().filename().string(), ReadBytes(e.path())});
  std::sort(v.begin(), v.end());
  return v;
}

// Puts a little-endian 16-bit value at `off` of `b`.
inline void Poke16(std::string* b, size_t off, uint16_t v) {
  (*b)[off] = static_cast<char>(v & 0xFF);
  (*b)[off + 1] = static_cast<char>(v >> 8);
}

inline std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string o;
  for (unsigned char c : s) {
    o.push_back(d[c >> 4]);
    o.push_back(d[c & 15]);
  }
  return o;
}

// The text a value is printed as in these tests.
inline std::string ValueText(const engine::Value& v) {
  char b[64];
  switch (v.kind) {
    case engine::Value::kNull:
      return "null";
    case engine::Value::kBool:
      return v.b ? "true" : "false";
    case engine::Value::kInt:
      return std::to_string(v.i);
    case engine::Value::kDouble:
      std::snprintf(b, sizeof b, "%.15g", v.d);
      return b;
    case engine::Value::kText:
      return v.s;
    case engine::Value::kBinary:
      return "hex:" + Hex(v.s);
    case engine::Value::kDecimal:
      return v.s;
    case engine::Value::kDate:
      std::snprintf(b, sizeof b, "%04d-%02d-%02d", v.y, v.m, v.day);
      return b;
    case engine::Value::kTime:
      std::snprintf(b, sizeof b, "%02d:%02d:%02d", v.h, v.mi, v.sec);
      return b;
    case engine::Value::kDateTime:
      std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", v.y, v.m, v.day, v.h, v.mi,
                    v.sec);
      return b;
  }
  return "?";
}

inline std::vector<engine::Record> AllRecords(engine::TableHandle& t) {
  std::vector<engine::Record> out;
  t.ScanRecords([&](const engine::Record& r) {
    out.push_back(r);
    return true;
  });
  return out;
}

inline std::vector<std::string> RecordTexts(engine::TableHandle& t) {
  std::vector<std::string> out;
  for (const auto& r : AllRecords(t)) {
    std::string line;
    for (const auto& v : r.values) line += ValueText(v) + "|";
    out.push_back(line);
  }
  return out;
}

inline std::unique_ptr<engine::TableHandle> Open(
    const std::string& path, bool exclusive = false,
    std::shared_ptr<engine::FileSystem> fsys = nullptr) {
  return engine::OpenTablePath(fsys ? fsys : engine::DefaultFileSystem(), path, exclusive);
}

// A file system that throws at the n-th mutating call (writes, truncates,
// syncs, creations, renames, removals), counting from 1; 0 never fails.
class FaultFs : public testing_support::ForwardingFileSystem {
 public:
  // `crash`: the process ends at that call instead (no clean-up runs).
  explicit FaultFs(int fail_at, bool crash = false) : fail_at_(fail_at), crash_(crash) {}
  int calls() const { return calls_; }
  bool failed() const { return failed_; }

  void Tick(const std::string& what) {
    ++calls_;
    if (calls_ == fail_at_) {
      if (crash_) _exit(3);
      failed_ = true;
      throw engine::Error(engine::ErrorKind::kIO, "injected failure: " + what);
    }
  }

  class FaultFile : public testing_support::ForwardingFile {
   public:
    FaultFile(FaultFs* fs, std::unique_ptr<engine::File> f)
        : ForwardingFile(std::move(f)), fs_(fs) {}
    void WriteAt(uint64_t off, const void* buf, size_t n) override {
      fs_->Tick("write " + path());
      ForwardingFile::WriteAt(off, buf, n);
    }
    void Truncate(uint64_t size) override {
      fs_->Tick("truncate " + path());
      ForwardingFile::Truncate(size);
    }
    void Sync() override {
      fs_->Tick("sync " + path());
      ForwardingFile::Sync();
    }

   private:
    FaultFs* fs_;
  };

  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override {
    if (mode == engine::OpenMode::kCreateNew) Tick("create " + path);
    return std::make_unique<FaultFile>(this, ForwardingFileSystem::Open(path, mode));
  }
  void Rename(const std::string& from, const std::string& to) override {
    Tick("rename " + from);
    ForwardingFileSystem::Rename(from, to);
  }
  void Remove(const std::string& path) override {
    Tick("remove " + path);
    ForwardingFileSystem::Remove(path);
  }
  void SyncDirectory(const std::string& dir) override {
    Tick("sync directory " + dir);
    ForwardingFileSystem::SyncDirectory(dir);
  }

 private:
  int fail_at_;
  bool crash_;
  int calls_ = 0;
  bool failed_ = false;
};

// The pxlib oracle: path of the built helper, or empty when pxlib or a C
// compiler is missing.
inline std::string PxlibHelper() {
  static testing_support::TempDir dir;
  static std::string path = [] {
    std::string src = std::string(TABULON_SOURCE_DIR) + "/tests/engine/paradox/pxlib_dump.c";
    std::string out = dir / "pxlib_dump";
    std::string cmd = "cc -O1 -o '" + out + "' '" + src + "' -lpx >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? out : std::string();
  }();
  return path;
}

struct PxlibReading {
  bool ok = false;
  int records = 0;
  std::vector<std::pair<std::string, int>> fields;  // name, type code
  std::vector<std::vector<std::string>> rows;
};

inline PxlibReading RunPxlib(const std::string& table) {
  PxlibReading r;
  std::string cmd = "'" + PxlibHelper() + "' '" + table + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) return r;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("records ", 0) == 0) {
      r.records = std::stoi(line.substr(8));
    } else if (line.rfind("field ", 0) == 0) {
      // "field NAME TYPE LEN": names may hold spaces, so parse from the end.
      auto l2 = line.rfind(' ');
      auto l1 = line.rfind(' ', l2 - 1);
      r.fields.push_back({line.substr(6, l1 - 6), std::stoi(line.substr(l1 + 1, l2 - l1 - 1))});
    } else if (line.rfind("rec ", 0) == 0) {
      std::vector<std::string> cells;
      std::istringstream ls(line);
      std::string cell;
      std::getline(ls, cell, '\t');
      while (std::getline(ls, cell, '\t')) cells.push_back(cell);
      r.rows.push_back(cells);
    }
  }
  r.ok = true;
  return r;
}

// pxlib's reading of a primary index: "block/records" per level-1 entry;
// `ok` false when pxlib refuses the index.
inline std::pair<bool, std::vector<std::string>> RunPxlibIndex(const std::string& db,
                                                               const std::string& px) {
  std::vector<std::string> entries;
  std::string cmd = "'" + PxlibHelper() + "' --index '" + db + "' '" + px + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {false, entries};
  char line[256];
  while (fgets(line, sizeof line, p)) {
    int level, block, count;
    if (std::sscanf(line, "entry %d %d %d", &level, &block, &count) == 3 && level == 1)
      entries.push_back(std::to_string(block) + "/" + std::to_string(count));
  }
  return {pclose(p) == 0, entries};
}

}  // namespace pxtest
