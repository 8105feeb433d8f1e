// engine/dbf_writer.h: creating dBASE-family tables: a new table of given
// fields, records appended in order, records marked deleted.  Used by the
// tests, the benchmark generator and `tabledb demo`.
//
// Contract:
//  - The writer creates NEW files only (the table and, with memo fields, its
//    memo file named after it, .DBT or .FPT in the table's extension case);
//    an existing file is an Error and is left alone.
//  - Versions: 0x03 (dBASE III+, no memo), 0x83 (dBASE III+ with .DBT),
//    0x8B (dBASE IV with .DBT), 0xF5 (FoxPro 2.x with .FPT), 0x30 (Visual
//    FoxPro, .FPT).  Version 0 picks 0x03, or 0x83 when a memo field exists.
//  - Field types C N F D L M for every version; I B Y T also for 0x30.
//    Fixed lengths (D 8, L 1, memo 10 or 4, I 4, B/Y/T 8) are set by the
//    writer.  A value that does not fit its field is an Error (kInvalid).
//  - Records are buffered; memory does not grow with the table.  Close()
//    writes the header count, the end-of-file mark and the memo header and
//    syncs; a writer destroyed without Close() leaves an incomplete file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/types.h"

namespace engine {

struct DbfFieldSpec {
  std::string name;  // at most 10 bytes in the table's code page
  char type = 'C';
  int length = 0;
  int decimals = 0;
};

struct DbfCreateOptions {
  int version = 0;
  int codepage_byte = 0x03;  // language driver / code page mark (0x03: Windows ANSI)
  // The code page the text (field names, values, memos) is written in, an
  // iconv name; empty: the one `codepage_byte` names (CP1252 when none).
  // Lets a table be written unmarked (byte 0) in any code page.
  std::string codepage;
  uint32_t memo_block_size = 0;  // 0: 512 (.DBT) or 64 (.FPT)
};

class DbfWriter {
 public:
  DbfWriter(FileSystem& fs, const std::string& path, const std::vector<DbfFieldSpec>& fields,
            const DbfCreateOptions& options = {});
  ~DbfWriter();
  DbfWriter(const DbfWriter&) = delete;
  DbfWriter& operator=(const DbfWriter&) = delete;

  // One value per field, in field order (Text for C and M, Int or Double
  // for N/F, Date, Bool, Null for blank).
  void Append(const std::vector<Value>& values, bool deleted = false);
  // Marks an appended record (1-based) deleted or live again.
  void MarkDeleted(int64_t recno, bool deleted = true);
  int64_t records() const;
  void Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Marks records of an existing table deleted (or live), opening it for
// exclusive use; kBusy when another open holds it.
void DbfMarkDeleted(std::shared_ptr<FileSystem> fs, const std::string& path,
                    const std::vector<int64_t>& recnos, bool deleted = true);

// Value helpers for callers that build records.
Value TextValue(const std::string& s);
Value IntValue(int64_t i);
Value DoubleValue(double d);
Value BoolValue(bool b);
Value DateValue(int y, int m, int d);

}  // namespace engine
