// The line `tabledb dump` writes for a record, written straight into a
// buffer through JsonWriter: byte for byte Json(RecordJson(structure,
// record)) and a newline (table_json.h), without the object built first.
//
// Contract: made once per table (the fields' JSON names, duplicates kept
// apart as RecordJson keeps them, are worked out once); Append adds one
// record's line to `out`, allocating nothing per value beyond the growth of
// `out` (a FoxPro currency value that is not plain decimal text aside, which
// goes through the library as RecordJson does).
#pragma once

#include <string>
#include <vector>

#include "engine/table.h"

namespace tabledb {

class RecordLines {
 public:
  explicit RecordLines(const engine::TableStructure& st);
  void Append(const engine::Record& r, std::string* out) const;

 private:
  void Value(const engine::Value& v, size_t field, std::string* out) const;

  std::vector<std::string> keys_;  // per field: its name as a JSON string and the colon
  std::vector<char> whole_;        // per field: a memo, whose text goes out as it is
  bool paradox_ = false;
};

}  // namespace tabledb
