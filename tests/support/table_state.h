// The logical state of a table for fault and kill tests: every record in
// file order as one line (delete mark, then each value), so a test can say
// "the table holds exactly the old records or exactly the new ones".
// Also the states a zap and a pack must produce from a given state.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/table.h"

namespace testing_support {

using TableState = std::vector<std::string>;

inline std::string ValueText(const engine::Value& v) {
  char buf[64];
  switch (v.kind) {
    case engine::Value::kNull:
      return "null";
    case engine::Value::kBool:
      return v.b ? "T" : "F";
    case engine::Value::kInt:
      return "i" + std::to_string(v.i);
    case engine::Value::kDouble:
      std::snprintf(buf, sizeof buf, "d%.17g", v.d);
      return buf;
    case engine::Value::kText:
      return "s" + std::to_string(v.s.size()) + ":" + v.s;
    case engine::Value::kBinary:
      return "b" + std::to_string(v.s.size()) + ":" + v.s;
    case engine::Value::kDecimal:
      return "n" + v.s;
    case engine::Value::kDate:
      std::snprintf(buf, sizeof buf, "D%04d-%02d-%02d", v.y, v.m, v.day);
      return buf;
    case engine::Value::kTime:
      std::snprintf(buf, sizeof buf, "t%02d:%02d:%02d.%03d", v.h, v.mi, v.sec, v.ms);
      return buf;
    case engine::Value::kDateTime:
      std::snprintf(buf, sizeof buf, "T%04d-%02d-%02d %02d:%02d:%02d.%03d", v.y, v.m, v.day, v.h,
                    v.mi, v.sec, v.ms);
      return buf;
  }
  return "?";
}

inline std::string RecordText(const engine::Record& r) {
  std::string line = r.deleted ? "*" : " ";
  for (const auto& v : r.values) line += "|" + ValueText(v);
  return line;
}

inline TableState ReadState(engine::TableHandle& t) {
  TableState out;
  t.ScanRecords([&](const engine::Record& r) {
    out.push_back(RecordText(r));
    return true;
  });
  return out;
}

inline TableState PackedState(const TableState& s) {
  TableState out;
  for (const auto& line : s)
    if (!line.empty() && line[0] != '*') out.push_back(line);
  return out;
}

}  // namespace testing_support
