// engine/table.h: an open table (the "cursor") and the database it lives in.
//
// Contract:
//  - Database::OpenTable opens one table of the directory, shared or
//    exclusive.  An exclusive open fails (ErrorKind::kBusy, text beginning
//    "Table is busy") while any other open of the table exists, in this
//    process or another; a shared open fails the same way while an exclusive
//    open exists.  The lock is released when the Table is destroyed or the
//    process ends.
//  - Opening first finishes or undoes a maintenance commit that an earlier
//    process left half done (see engine/src/core/commit.h).
//  - Zap, Pack and Reindex need an exclusive open.  Each builds its new files
//    beside the old ones and commits them atomically: after a failure or a
//    crash at any point the table is either entirely old or entirely new.
//  - A damaged or unsupported file gets an Error naming the file and what is
//    wrong; the engine never reads out of bounds or changes such a file.
//  - OpenOptions carries what a caller chooses for one open; its defaults
//    mean "as the files and the directory's own settings say".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/types.h"

namespace engine {

class Table {
 public:
  virtual ~Table() = default;

  virtual const std::string& path() const = 0;  // the table file
  virtual bool exclusive() const = 0;

  // Structure as read at open (fields, indexes, counts).
  virtual const TableStructure& structure() const = 0;
  std::vector<FieldInfo> ListFields() const { return structure().fields; }
  std::vector<IndexInfo> ListIndexes() const { return structure().indexes; }
  // Records not marked deleted.
  virtual int64_t CountRecords() = 0;

  // Calls `fn` for every record in file order (deleted ones too, flagged);
  // stops early when fn returns false.  A memo or blob value that cannot be
  // read does not stop the scan: it is null, and Record::unreadable says why.
  virtual void ScanRecords(const std::function<bool(const Record&)>& fn) = 0;

  // Maintenance (exclusive open required).
  virtual void Zap() = 0;
  virtual void Pack() = 0;     // kUnsupported for formats without delete marks
  virtual void Reindex() = 0;  // rebuilds every index from the records

  // Checks the table and its memo/blob and index files.
  virtual VerifyReport Verify() = 0;
};

// Choices for one open of a table, beyond shared or exclusive.
struct OpenOptions {
  // dBASE/FoxPro: the table's index files, named outright (file names of
  // the table's directory, any letter case), besides the ones named after
  // the table (its structural .MDX/.CDX and a .NDX/.NTX/.IDX of its own
  // name), which always belong to it.  Unset: as the directory's
  // tabledb.ini names them, else found by their key expressions (see
  // engine/src/xindex/discovery.h).  Paradox tables ignore it.
  std::optional<std::vector<std::string>> index_files;
};

// A directory of tables, opened through one FileSystem.
class Database {
 public:
  Database(std::shared_ptr<FileSystem> fs, std::string directory);
  const std::string& directory() const { return directory_; }
  FileSystem& fs() const { return *fs_; }
  const std::shared_ptr<FileSystem>& shared_fs() const { return fs_; }

  // `name` is a file name of this directory as ListTables gives it (no
  // separators); the file is found by listing the directory.
  std::unique_ptr<Table> OpenTable(const std::string& name, bool exclusive,
                                   const OpenOptions& options = {}) const;

 private:
  std::shared_ptr<FileSystem> fs_;
  std::string directory_;
};

// Opens a table by path (tabledb and tests): splits directory and name.
std::unique_ptr<Table> OpenTablePath(std::shared_ptr<FileSystem> fs, const std::string& path,
                                     bool exclusive, const OpenOptions& options = {});

}  // namespace engine
