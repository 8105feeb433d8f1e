// Which index files of a directory belong to a dBASE/FoxPro table; settled
// once per open, so that reading, checking and every maintenance step work
// on the same list.
//
// Contract (DiscoverIndexes):
//  - Files named after the table belong to it, whatever their letter case:
//    its .MDX, .CDX and .NSX (the structural index, whatever the version
//    byte), .NDX, .NTX and .IDX (xindex::ListIndexFiles).  An entry under one of
//    those names that is no regular file (a named pipe, a device) is a
//    blocker naming it; it is never opened.
//  - Beyond those, the files `named` outright (OpenOptions::index_files),
//    else the files the table's section of the directory's tabledb.ini
//    lists (xindex/index_settings.h), else those found by their contents:
//    an index file (.MDX, .CDX, .NSX, .IDX, .NDX, .NTX) that is named after no
//    table of the directory and that no section of tabledb.ini lists
//    belongs to the table when it fits it (xindex/discovery_fit.h): every
//    key expression and FOR condition evaluates over the table's fields to
//    the key type and length the file stores, or would but for functions
//    the engine cannot evaluate while naming only the table's fields.
//    Only the headers of such files are read, and each one's expressions
//    are evaluated once per table they are checked against.
//  - A file that fits another table of the directory as well (one without
//    a section of its own in tabledb.ini) is settled by its entries
//    (xindex/discovery_sample.h): it belongs to the one table whose records
//    give a sample of its keys.  When no sample tells (identical copies, no
//    entries, a function the engine cannot evaluate), it is ambiguous: it is
//    not taken, and `blockers` says so, naming the file and the tables.  A
//    file that fits no table is left alone.  A freely named file that
//    cannot be read as an index (or is no regular file) is a warning naming
//    it: whose it is cannot be told.
//  - A named file that is missing is a warning; a named file that is no
//    index file, and a tabledb.ini that cannot be read, are blockers.
//  - `blockers` are findings that make zap, pack and reindex refuse before
//    anything changes (they are warnings of the open too); `warnings` are
//    reported only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "xindex/discovery_sample.h"
#include "xindex/xindex.h"

namespace engine::xindex {

struct IndexDiscovery {
  std::vector<IndexFile> files;
  std::vector<std::string> warnings;
  std::vector<std::string> blockers;
};

// A table of the directory as the search needs it: its fields, and its
// records for settling a file that several tables fit.
struct SearchTable {
  XTable table;
  RecordReader record;
};

// Another table file of the directory, or nullopt when it is no dBASE
// table that can be read.
using SiblingTable = std::function<std::optional<SearchTable>(const std::string& table_file)>;

IndexDiscovery DiscoverIndexes(FileSystem& fs, const SearchTable& table,
                               const std::optional<std::vector<std::string>>& named,
                               const SiblingTable& sibling);

}  // namespace engine::xindex
