// Test support for the index tests: a small reader of DBF headers and
// records that fills the XTable the index code needs (the table driver
// does the same in the engine), fixture copying, and a tiny DBF writer for
// generated tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "xindex/xindex.h"

namespace xindex_test {

using engine::xindex::XField;
using engine::xindex::XTable;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct LoadedTable {
  XTable table;
  std::string bytes;  // the whole DBF
  int header_len = 0;
  int64_t records = 0;

  const uint8_t* Record(int64_t recno) const {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + header_len + (recno - 1) * table.record_size;
  }
  engine::xindex::RecordScan Scan() const {
    return [this](const std::function<bool(int64_t, const uint8_t*)>& fn) {
      for (int64_t r = 1; r <= records; ++r)
        if (!fn(r, Record(r))) return;
    };
  }
};

inline std::vector<std::string> DirFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  return out;
}

inline LoadedTable LoadDbf(const std::string& dir, const std::string& name) {
  LoadedTable t;
  t.bytes = ReadAll(dir + "/" + name);
  const auto* p = reinterpret_cast<const uint8_t*>(t.bytes.data());
  XTable& x = t.table;
  x.dir = dir;
  x.name = name;
  x.dir_files = DirFiles(dir);
  x.version_byte = p[0];
  x.foxpro = p[0] == 0x30 || p[0] == 0x31 || p[0] == 0x32 || p[0] == 0xF5 || p[0] == 0xFB;
  x.production_flag = (p[28] & 1) != 0;
  t.records = p[4] | (p[5] << 8) | (p[6] << 16) | (int64_t{p[7]} << 24);
  t.header_len = p[8] | (p[9] << 8);
  x.record_size = p[10] | (p[11] << 8);
  const bool level7 = (p[0] & 0x07) == 0x04;
  const int desc = level7 ? 48 : 32;
  int offset = 1, null_bit = 0;
  for (int at = level7 ? 68 : 32; at + desc <= t.header_len && p[at] != 0x0D; at += desc) {
    XField f;
    const int name_len = level7 ? 32 : 11;
    f.name.assign(reinterpret_cast<const char*>(p + at), name_len);
    f.name.resize(strnlen(f.name.c_str(), name_len));
    f.type = static_cast<char>(p[at + (level7 ? 32 : 11)]);
    f.length = p[at + (level7 ? 33 : 16)];
    f.decimals = p[at + (level7 ? 34 : 17)];
    if (x.foxpro && f.type == 'C') {
      f.length += f.decimals * 256;
      f.decimals = 0;
    }
    if (x.foxpro) {
      uint8_t flags = p[at + 18];
      if (f.type == 'V' || f.type == 'Q') ++null_bit;
      if (flags & 0x02) f.null_bit = null_bit++;
    }
    f.offset = offset;
    offset += f.length;
    x.fields.push_back(f);
  }
  int64_t fit = (static_cast<int64_t>(t.bytes.size()) - t.header_len) / std::max(1, x.record_size);
  if (t.records > fit) t.records = fit;
  return t;
}

// Copies the named files of a fixture folder into `to`.
inline void CopyFiles(const std::string& from, const std::vector<std::string>& names, const std::string& to) {
  for (const auto& n : names)
    std::filesystem::copy_file(from + "/" + n, to + "/" + n, std::filesystem::copy_options::overwrite_existing);
}

// Skips the test when the shared fixtures are absent.
#define REQUIRE_FIXTURES(var)                                        \
  const std::string var = testing_support::FixturesDir();            \
  if (var.empty()) GTEST_SKIP() << "fixture folder is absent; skipped"

// Runs a command, returns its standard output.
inline std::string RunCommand(const std::string& cmd, int* status) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  *status = pclose(f);
  return out;
}

inline std::string OraclePath() { return std::string(TABULON_SOURCE_DIR) + "/tests/oracles/xindex_dump.pl"; }

inline bool HavePerlOracle() {
  int status = 0;
  RunCommand("perl -MXBase::Index -e 1 2>/dev/null", &status);
  return status == 0;
}

}  // namespace xindex_test
