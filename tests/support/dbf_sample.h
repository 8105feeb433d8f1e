// Generated dBASE-family sample tables for fault, kill and corruption
// tests: every field kind the writer knows, memo values from empty to
// several blocks long, and every `deleted_every`-th record marked deleted.
// Deterministic: the same arguments give the same records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dbf_writer.h"
#include "engine/filesystem.h"

namespace testing_support {

struct SampleDbf {
  int version = 0x83;  // 0x03 has no memo field
  int64_t records = 40;
  int deleted_every = 3;   // 0: none deleted
  bool long_memos = true;  // some memo values span several blocks
  int memo_every = 1;      // only every n-th record has a memo value
};

inline std::string SampleMemo(int64_t i, bool long_memos) {
  switch (i % 5) {
    case 0:
      return std::string();
    case 1:
      return "short note " + std::to_string(i);
    case 2:
      return std::string(long_memos ? 700 + i % 300 : 40, static_cast<char>('a' + i % 26));
    case 3:
      return "line one\r\nline two of " + std::to_string(i);
    default:
      return std::string(long_memos ? 1500 : 60, 'z') + std::to_string(i);
  }
}

inline void WriteSampleDbf(engine::FileSystem& fs, const std::string& path, const SampleDbf& s) {
  const bool memo = s.version != 0x03;
  std::vector<engine::DbfFieldSpec> fields = {
      {"NAME", 'C', 24, 0}, {"QTY", 'N', 8, 0}, {"PRICE", 'N', 12, 2},
      {"DAY", 'D', 8, 0},   {"OK", 'L', 1, 0},
  };
  if (memo) fields.push_back({"NOTE", 'M', 10, 0});
  engine::DbfCreateOptions opt;
  opt.version = s.version;
  engine::DbfWriter w(fs, path, fields, opt);
  for (int64_t i = 1; i <= s.records; ++i) {
    std::vector<engine::Value> v = {
        engine::TextValue("name " + std::to_string(i)),
        engine::IntValue(i * 7 % 100000),
        engine::DoubleValue(static_cast<double>(i % 1000) + 0.25),
        engine::DateValue(2000 + static_cast<int>(i % 30), 1 + static_cast<int>(i % 12),
                          1 + static_cast<int>(i % 28)),
        engine::BoolValue(i % 2 == 0),
    };
    if (memo) {
      std::string m = i % s.memo_every == 0 ? SampleMemo(i / s.memo_every, s.long_memos) : "";
      v.push_back(m.empty() ? engine::Value{} : engine::TextValue(m));
    }
    w.Append(v, s.deleted_every > 0 && i % s.deleted_every == 0);
  }
  w.Close();
}

}  // namespace testing_support
