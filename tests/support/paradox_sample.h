// A small Paradox table made by the engine's writer, for tests that damage
// it, repair it or fail its maintenance.
//
// Contract: WriteOrdersTable(dir, records) writes ORDERS.DB into `dir` and
// returns its path: keyed on Id (1, 2, ...), 1 KiB blocks (of 40-byte
// records), an alpha Name ("name " and the record number modulo 9), a memo
// Note that every tenth record fills (100 + its number of 'x'), kept in
// ORDERS.MB, the primary index ORDERS.PX and a secondary index on Name
// (ORDERS.X02 and its companion).
#pragma once

#include <string>
#include <vector>

#include "engine/dbf_writer.h"  // the value helpers
#include "engine/filesystem.h"
#include "engine/paradox_writer.h"

namespace testing_support {

inline std::string WriteOrdersTable(const std::string& dir, int records) {
  engine::ParadoxTableSpec table_def;
  table_def.block_kib = 1;
  table_def.fields = {{"Id", 'I', 0}, {"Name", 'A', 20}, {"Note", 'M', 16}};
  table_def.key_fields = 1;
  table_def.indexes = {{"", {"Name"}, false, false}};
  std::vector<std::vector<engine::Value>> rows;
  for (int i = 0; i < records; ++i)
    rows.push_back({engine::IntValue(i + 1), engine::TextValue("name " + std::to_string(i % 9)),
                    i % 10 == 0 ? engine::TextValue(std::string(100 + i, 'x')) : engine::Value()});
  const std::string path = dir + "/ORDERS.DB";
  engine::WriteParadoxTable(*engine::DefaultFileSystem(), path, table_def, rows);
  return path;
}

}  // namespace testing_support
