// The xBase index files of a dBASE/FoxPro table (.MDX, .CDX, .NDX, .NTX):
// what the dBASE driver asks of them.
//
// Contract:
//  - ListIndexFiles finds the table's index files in its directory listing,
//    whatever their letter case: the production .MDX (when the header flag
//    says there is one), the structural .CDX, and .NDX/.NTX files with the
//    table's base name.
//  - ReadIndexes parses their tag lists into IndexInfo (by the mapping the
//    program uses: tag name; Fields when the key is a single field name,
//    else Expression; Unique/Descending as stored, a candidate key counts as
//    Unique).  A damaged file is an Error naming it.
//  - RebuildIndexes writes every index file anew from the records into
//    `commit` (staged beside the old files), keeping each tag's name,
//    expression, FOR condition, options and order.  An expression it cannot
//    evaluate is an Error naming the expression and the file; nothing is
//    staged then.  A production index the header flag names but the
//    directory lacks has no definitions left to rebuild from: the other
//    files are rebuilt, and VerifyIndexes reports it.
//  - VerifyIndexes adds findings to `report` (naming index, tag and record;
//    each Finding's file is the index file's path): keys
//    out of order, an interior page's key that does not bound its children
//    (a search from the root would miss records a walk still meets), a
//    record missing, indexed twice or under a key its expression does not
//    give, duplicates in a unique tag (all damage: a search through the
//    index misleads), an unsound free-page list, a missing production
//    index, a tag it cannot check (hazards).  Deleted records are indexed
//    like live ones by the formats' own tools; a deleted record missing
//    from a tag is not a finding.  A file it cannot read at all is one
//    finding.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/commit.h"
#include "engine/filesystem.h"
#include "engine/types.h"

namespace engine::xindex {

// A field of the table as its records lay it out.
struct XField {
  std::string name;  // as stored (upper case ASCII normally), decoded
  char type = 'C';   // native type letter
  int length = 0;
  int decimals = 0;
  int offset = 0;  // from the start of the record (the delete flag is byte 0)
  // FoxPro nullable field: its bit in the _NullFlags field (type '0'), else -1.
  int null_bit = -1;
};

struct XTable {
  std::string dir;
  std::string name;                    // table file name as on disk
  std::vector<std::string> dir_files;  // regular files of dir, as on disk
  int version_byte = 0;
  bool foxpro = false;
  bool production_flag = false;  // header byte 28 bit 0
  int record_size = 0;
  std::vector<XField> fields;
  std::string codepage;  // iconv name
};

// Calls fn(recno 1-based, record bytes incl. delete flag) for every record
// in file order; fn returns false to stop.
using RecordScan = std::function<void(const std::function<bool(int64_t, const uint8_t*)>& fn)>;

struct IndexFile {
  std::string name;  // on disk
  enum Kind { kMdx, kCdx, kNdx, kNtx } kind;
};

std::vector<IndexFile> ListIndexFiles(const XTable& table);

// Throws Error (kNotFound) when the production flag is set and the file is missing.
std::vector<IndexInfo> ReadIndexes(FileSystem& fs, const XTable& table);

// `record_count`: records the new table will hold (0 after a zap).
void RebuildIndexes(FileSystem& fs, const XTable& table, int64_t record_count,
                    const RecordScan& scan, core::Commit& commit);

void VerifyIndexes(FileSystem& fs, const XTable& table, int64_t record_count,
                   const RecordScan& scan, VerifyReport* report);

// The memory the key sort of a rebuild may use before it spills sorted runs
// to temporary files (default 256 MB; shared by the tags of one rebuild).
void SetSortMemoryBudget(size_t bytes);

}  // namespace engine::xindex
