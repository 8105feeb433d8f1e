// The xBase index files of a dBASE/FoxPro table (.MDX, .CDX, .IDX, .NDX,
// .NTX, .NSX): what the dBASE driver asks of them.
//
// Contract:
//  - Which files belong to a table is settled once per open
//    (xindex/discovery.h) and handed in as XTable::index_files.  Left
//    unset, the files named after the table are taken (ListIndexFiles).
//  - ListIndexFiles finds, whatever their letter case, the index files
//    named after the table: its .MDX, .CDX and .NSX (the structural
//    index, whatever the version byte) and its .NDX, .NTX and .IDX.
//    MissingProduction says when the header flag names a structural index
//    that none of them is (naming every name it could have).
//  - ReadIndexes parses the tag lists of the table's files into IndexInfo
//    (by the mapping the program uses: tag name, or for a file of one
//    order its stem, upper case for .NTX as Clipper names it; Fields when
//    the key is a single field name, else Expression; Unique/Descending as
//    stored, a candidate key counts as Unique).  A damaged file is an
//    Error naming it.
//  - RebuildIndexes writes every index file anew from the records into
//    `commit` (staged beside the old files), keeping each tag's name,
//    expression, FOR condition, options and order.  An expression it cannot
//    evaluate is an Error naming the expression and the file; nothing is
//    staged then.  Given `not_rebuilt`, such a file is left as it is
//    instead, the others are rebuilt, and the reason is appended.  A
//    structural index the header flag names but the directory lacks has
//    no definitions left to rebuild from: the other files are rebuilt, and
//    VerifyIndexes reports it.  CheckRebuildable throws that same Error
//    without reading any record.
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
#include <optional>
#include <string>
#include <type_traits>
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

struct IndexFile {
  std::string name;  // on disk
  enum Kind { kMdx, kCdx, kNdx, kNtx, kIdx, kNsx } kind;
};

// The kind of index file a name's extension says, if any.
std::optional<IndexFile::Kind> IndexKindOfName(const std::string& name);

struct XTable {
  std::string dir;
  std::string name;                    // table file name as on disk
  std::vector<std::string> dir_files;  // regular files of dir, as on disk
  // Entries of dir with an index file's name of another stem that are no
  // regular files (a FIFO, a directory): never opened, but named.
  std::vector<std::string> odd_entries;
  int version_byte = 0;
  bool foxpro = false;
  bool production_flag = false;  // header byte 28 bit 0
  int record_size = 0;
  std::vector<XField> fields;
  std::string codepage;  // iconv name
  // The index files that belong to the table; unset: ListIndexFiles.
  std::optional<std::vector<IndexFile>> index_files;
};

// The records an index rebuild or check reads.  Calling it calls
// fn(recno 1-based, record bytes incl. delete flag) for every record in
// file order; fn returns false to stop.  `read`, when set, reads the n
// records from the 0-based index `first` on, as the file lays them out,
// into `out` (n times the record size), throwing as the walk does where
// they end early: with it a rebuild on several threads reads its parts of
// the table side by side.
struct RecordScan {
  using RecordFn = std::function<bool(int64_t, const uint8_t*)>;
  using Reader = std::function<void(int64_t first, int64_t n, uint8_t* out)>;
  std::function<void(const RecordFn&)> walk;
  Reader read;

  RecordScan() = default;
  template <class Walk, class = std::enable_if_t<!std::is_same_v<std::decay_t<Walk>, RecordScan> &&
                                                 std::is_invocable_v<Walk&, const RecordFn&>>>
  RecordScan(Walk w, Reader r = {})  // NOLINT: a walk alone converts implicitly
      : walk(std::move(w)), read(std::move(r)) {}
  void operator()(const RecordFn& fn) const { walk(fn); }
};

std::vector<IndexFile> ListIndexFiles(const XTable& table);
// The text of the finding when the header flag names a structural index
// that the table's files do not include.
std::optional<std::string> MissingProduction(const XTable& table);
// The table's index files: XTable::index_files, or ListIndexFiles.
std::vector<IndexFile> IndexFilesOf(const XTable& table);

std::vector<IndexInfo> ReadIndexes(FileSystem& fs, const XTable& table);

// `record_count`: records the new table will hold (0 after a zap).
void RebuildIndexes(FileSystem& fs, const XTable& table, int64_t record_count,
                    const RecordScan& scan, core::Commit& commit,
                    std::vector<std::string>* not_rebuilt = nullptr);
void CheckRebuildable(FileSystem& fs, const XTable& table);

void VerifyIndexes(FileSystem& fs, const XTable& table, int64_t record_count,
                   const RecordScan& scan, VerifyReport* report);

// The memory the key sort of a rebuild may use before it spills sorted runs
// to temporary files (default 256 MB; shared by the tags of one rebuild).
void SetSortMemoryBudget(size_t bytes);

}  // namespace engine::xindex
