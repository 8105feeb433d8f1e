// One directory's entries, as a listing read them and as they changed
// since, with the look-ups a table's open makes in them: which files are
// its own (its memo, its indexes, what a step of it left behind), found
// without regard to letter case.
//
// Contract:
//  - A DirListing is made from FileSystem::ListDirectory's entries; Set()
//    changes one entry (a change a directory watch reported).  Names are
//    compared without regard to ASCII case where FindTableFiles says so,
//    as the file formats' own tools compare them.
//  - An indexed listing (for one that many opens share) keeps its entries
//    sorted by their case-folded names, so that a look-up costs the log of
//    the directory's size plus what it finds; a plain one (for one open)
//    answers each look-up in one pass over the entries, and builds
//    nothing.  Both answer alike; Set() on a plain one costs a pass.
//  - FindTableFiles(listing, query) gives, in name order, the regular files
//    of the directory that an open of the table `query.table` looks at:
//      - those whose stem is the table's, in any letter case (its memo,
//        its index files of its own name, Paradox's .PX, .Xnn, ...);
//      - those whose name begins with "." and the table's name (what a
//        step staged, its journal; exact spelling);
//      - those named (in any letter case) in `query.directory_files`, the
//        directory's own files the open reads (tabledb.ini, PDOXUSRS.LCK),
//        and those whose name begins with one of `query.directory_prefixes`
//        (exact spelling: the engine's scratch files);
//      - those named after no table of the directory (no .DBF or .DB file
//        has their stem, in any case) whose extension `query.claimable`
//        accepts (index files another table's name does not claim), and,
//        when there is any such file, every table file of the directory
//        (which of them such a file fits decides whose it is).
//    `odd` names the entries whose stem is the table's that are not
//    regular files (a FIFO, a directory), which the open must not read but
//    says are there; `odd_others` those of other stems whose extension
//    `query.claimable` accepts (whose they are cannot be told).
//  - A DirListing is not thread-safe; one shared between threads is never
//    changed (listing_cache.h copies it first).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/filesystem.h"

namespace engine::core {

class DirListing {
 public:
  DirListing(std::vector<DirEntry> entries, bool indexed);

  bool indexed() const { return indexed_; }
  // Makes a plain listing an indexed one (no change to what it answers).
  void MakeIndexed();
  // `name` is now `now`, or gone (null).
  void Set(const std::string& name, const DirEntry* now);

  // The regular file named `name` in any letter case, the exact spelling
  // first; empty when there is none.
  std::string FindFile(const std::string& name) const;

  // Every entry, in no particular order (a plain listing keeps the order
  // of the listing it was made from).
  std::vector<DirEntry> Entries() const;

 private:
  friend struct TableFilesSearch;
  using Group = std::vector<DirEntry>;  // the spellings of one case-folded name
  void Index(std::vector<DirEntry> entries);
  void Add(const DirEntry& e);
  void Drop(const std::string& name);
  void Own(const std::string& folded_stem, bool owned);
  bool indexed_;
  std::vector<DirEntry> plain_;             // a plain listing's entries
  std::map<std::string, Group> by_folded_;  // an indexed one's, by folded name
  std::map<std::string, int> table_stems_;  // folded stems of table files, with counts
  std::set<std::string> tables_;            // table files (regular), by name
  std::map<std::string, std::set<std::string>> unowned_;  // folded extension -> regular files
                                                          // named after no table
  std::set<std::string> irregular_;  // entries that are no regular files, by name
};

struct TableFilesQuery {
  std::string table;                            // the table file's name as on disk
  std::vector<std::string> directory_files;     // the directory's own files the open reads
  std::vector<std::string> directory_prefixes;  // and the engine's own, by their names' start
  // Whether a file with this extension (".NTX", in upper case) that is
  // named after no table may belong to the table; null: none may.
  std::function<bool(const std::string& folded_extension)> claimable;
};

struct TableFiles {
  std::vector<std::string> files;       // regular files, in name order
  std::vector<std::string> odd;         // entries of the table's stem that are no regular files
  std::vector<std::string> odd_others;  // and of other stems, with a claimable extension
};

TableFiles FindTableFiles(const DirListing& listing, const TableFilesQuery& query);

// True when `name` ends in .DBF or .DB, in any letter case.
bool IsTableFileName(std::string_view name);

}  // namespace engine::core
