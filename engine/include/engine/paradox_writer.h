// engine/paradox_writer.h: creates new Paradox tables (for tests, the
// benchmarks and the demo directory).
//
// Contract:
//  - WriteParadoxTable creates `path` (a .DB file that must not exist yet)
//    with its .MB blob file (when it has blob fields), its .PX primary index
//    (when key_fields > 0) and one secondary index per ParadoxIndexSpec,
//    all filled from `records`.  A keyed table's records are stored in key
//    order; two records with one key are an Error (kInvalid).
//  - Field types are the native letters: A (size 1-255), D, S, I, $, N, L,
//    M, B, F, O, G (size = bytes kept in the record, 11-250, default 20),
//    T, @, + , # (size = digits after the point, 0-32), Y (size 1-255).
//  - Values are engine::Value as the engine reads them back: kText for A and
//    M, kBinary for Y, B, F, O, G, kDecimal for #, kDate/kTime/kDateTime.
//  - Secondary indexes: a single-field index without a name is stored as a
//    .Xnn/.Ynn pair named after its field; one with a name or several fields
//    as .XGn/.YGn.  Descending and unique are written for version 7 tables.
//  - WriteParadoxDemoTables fills `dir` with a few sample tables (a keyed one
//    with a memo field and two secondary indexes, and an unkeyed one).
#pragma once

#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/types.h"

namespace engine {

struct ParadoxFieldSpec {
  std::string name;
  char type = 'A';
  int size = 0;  // see the contract; 0 takes the type's default
};

struct ParadoxIndexSpec {
  std::string name;  // empty: a single-field index named after its field
  std::vector<std::string> fields;
  bool unique = false;
  bool descending = false;
};

struct ParadoxTableSpec {
  int version = 0x0C;  // file version byte: 0x09 (4.x), 0x0B (5.x), 0x0C (7.x)
  int block_kib = 2;   // 1, 2, 4, 8, 16 or 32
  int code_page = 1252;
  std::vector<ParadoxFieldSpec> fields;
  int key_fields = 0;  // the first key_fields fields form the primary key
  std::vector<ParadoxIndexSpec> indexes;
};

void WriteParadoxTable(FileSystem& fs, const std::string& path, const ParadoxTableSpec& table_def,
                       const std::vector<std::vector<Value>>& records);

void WriteParadoxDemoTables(FileSystem& fs, const std::string& dir);

}  // namespace engine
