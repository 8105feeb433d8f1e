// Settles an index file that several tables of a directory fit by their
// fields (CUST.DBF beside its copy CUST2019.DBF) by what it holds: a sample
// of its entries, spread over every tag, is checked against the records of
// each table.
//
// Contract (TablesItHolds):
//  - Reads the file's entries once (a walk of every tag) and keeps about
//    two dozen per tag, spread evenly over the tag, without holding more.
//  - A table matches when, for every sampled entry, the table has that
//    record, its FOR condition holds for it, and its key is the entry's key.
//    The result lists the indexes (into `tables`) of the tables that match;
//    a file without entries, or one that cannot be read, matches none
//    (nothing tells).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "xindex/index_model.h"

namespace engine::xindex {

// A table's records by number (1-based), bytes including the delete flag;
// false where it has no such record.
using RecordReader = std::function<bool(int64_t recno, std::string* bytes)>;

struct TableWithRecords {
  const XTable* table = nullptr;
  RecordReader record;
};

std::vector<size_t> TablesItHolds(FileSystem& fs, const IndexFile& f, const ParsedIndex& px,
                                  const std::vector<TableWithRecords>& tables);

}  // namespace engine::xindex
