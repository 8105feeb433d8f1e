// engine/table.h: an open table (TableHandle, the engine's handle on its
// files) and the database it lives in.
//
// Contract:
//  - Database::OpenTable opens one table of the directory, shared or
//    exclusive.  An exclusive open fails (ErrorKind::kBusy, text beginning
//    "Table is busy") while any other open of the table exists, in this
//    process or another; a shared open fails the same way while an exclusive
//    open exists.  The lock is released when the TableHandle is destroyed or the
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
//  - An exclusive open of a table on a file system that cannot show other
//    machines' use of it (docs/LOCKING.md) fails (ErrorKind::kUnsupported,
//    saying where the table lies and what to do) unless the caller, the
//    alias or tabledb.ini says that nobody else uses it (OpenOptions::alone).
//  - Text (field names, character values, memos) is decoded from the code
//    page OpenOptions names, else the one the table's header marks, else
//    (dBASE family) the one its own text shows, else CP1252;
//    structure().codepage_source says which.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/listings.h"
#include "engine/types.h"

namespace engine {

struct RepairOptions {
  bool dry_run = false;  // list what would be mended; change nothing
  // Salvage the memo or blob file instead (and nothing else): a new one
  // holding every value that can still be read, the records pointing at
  // it, the values that cannot be read left empty and listed in
  // RepairReport::lost.
  bool memo = false;
  // Clear the header's production-index flag of a table whose structural
  // index is missing (its application may still expect that index, so only
  // when asked).
  bool clear_index_flag = false;
};

// Which deleted records Recall unmarks: those numbered (1-based, as
// ScanRecords numbers them), those a logical xBase expression is true for
// (over the table's fields, as index FOR conditions are written), or all.
struct RecallRequest {
  std::vector<int64_t> records;
  std::string for_expression;
  bool all = false;
  // Paradox: remains of removed records to put back, by their ids as
  // SalvageDeleted gives them (Remain::id).
  std::vector<std::string> salvage;
};

// A record's bytes found in a Paradox data block past its used part (or in
// a block the table's chain no longer reaches) that still decode as a whole
// record of the table's structure: most often a record removed there whose
// bytes nothing has overwritten yet (SalvageDeleted says how it judges).
struct Remain {
  std::string id;        // "BLOCK:SLOT:CRC", as RecallRequest::salvage names it
  int block = 0;         // the data block (1-based)
  int slot = 0;          // the record's place in it (0-based)
  bool in_chain = true;  // false: a block the table's chain does not reach
  int copies = 1;        // slots holding the same bytes (the first is named)
  // "sure", "likely" or "doubtful"; `doubts` says what keeps it from sure.
  std::string sureness;
  std::vector<std::string> doubts;
  Record record;  // its values (recno 0); a blob a recall leaves empty is null
};

// What SalvageDeleted looked at besides the remains it gave.
struct SalvageSummary {
  int64_t blocks = 0;     // data blocks looked at
  int64_t filled = 0;     // record slots past the used parts that hold any byte
  int64_t remains = 0;    // remains given (each once, however many copies)
  int64_t copies = 0;     // slots holding an exact copy of a live record (left out)
  int64_t fragments = 0;  // slots that do not decode as a record (left out)
  bool cut = false;       // more remains than one listing gives (the first ones were)
};

struct RepairReport {
  std::vector<std::string> mended;  // what was mended (a dry run: what would be)
  std::vector<Finding> left;        // what is wrong and stays so, with the reason
  // RepairOptions::memo: each memo or blob value that could not be read
  // and is left empty (record, field, why).
  std::vector<Finding> lost;
  // True when nothing but notes is left.
  bool sound() const;
};

// A conversion of a table's text into another code page (ConvertCodepage).
struct ConvertOptions {
  // The code page the text is in now, a name as core::CanonicalCodepage
  // takes it; empty: the one the table is read in (structure().codepage).
  std::string from;
  // Check everything and say what would change; change nothing.  Needs no
  // exclusive open.
  bool dry_run = false;
  // One character (UTF-8), written for each character the new code page
  // cannot hold and each byte the old one does not define; unset: such
  // text refuses the conversion.  It must be a character the new code page
  // holds.
  std::optional<std::string> replacement;
};

struct ConvertReport {
  std::string from, from_source, to;  // canonical names; where `from` came from
  int64_t records = 0;                // records whose bytes change
  int64_t values = 0;                 // character values whose bytes change
  int64_t memos = 0;                  // memo values whose bytes change
  int64_t names = 0;                  // field names whose bytes change
  int64_t replaced = 0;               // characters written as the replacement
  // UTF-8 values cut inside a character by their field's width, converted
  // without the broken end.
  int64_t cut = 0;
  std::string mark;  // what the header now names it by ("byte 0xC8", "no mark")
  std::string cpg;   // the .cpg file written (rewritten or new); empty: none
  bool cpg_created = false;
  std::vector<std::string> files;     // every file the step writes, the table's first
  std::vector<std::string> problems;  // what refuses it (the first 20)
  int64_t problem_count = 0;
  std::vector<std::string> notes;  // worth knowing afterwards
  // The text is already in `to`, and marked so: nothing is written.
  bool nothing_to_do = false;
};

class TableHandle {
 public:
  virtual ~TableHandle() = default;

  virtual const std::string& path() const = 0;  // the table file
  virtual bool exclusive() const = 0;

  // Structure as read at open (fields, indexes, counts).
  virtual const TableStructure& structure() const = 0;
  // The same without the counts of live and deleted records, so it reads
  // no record: for a dBASE table structure() counts them on first use,
  // reading the whole table; here live_records and deleted_records are -1
  // until it has.  For callers that must not wait for that (the record
  // view of a table of millions).
  virtual const TableStructure& StructureUncounted() const = 0;
  std::vector<FieldInfo> ListFields() const { return structure().fields; }
  std::vector<IndexInfo> ListIndexes() const { return structure().indexes; }
  // Records not marked deleted.
  virtual int64_t CountRecords() = 0;

  // Calls `fn` for every record in file order (deleted ones too, flagged);
  // stops early when fn returns false.  A memo or blob value that cannot be
  // read does not stop the scan: it is null, and Record::unreadable says why.
  virtual void ScanRecords(const std::function<bool(const Record&)>& fn) = 0;

  // Random access, for a caller that shows a part of a large table.  The
  // records are numbered as ScanRecords numbers them (1-based, file order,
  // deleted ones too), as the table stood at open: records another program
  // appends later are seen by a new open.
  //  - StoredRecords: how many there are (what a scan walks); reads nothing.
  //  - ReadRecords calls `fn` for up to `count` records from number `first`
  //    on, as ScanRecords gives them, and stops early when fn returns false
  //    or the records end (a `first` past the last: no call).  It reads
  //    only those records and their memo or blob values, never the table
  //    from its start, so record 4,000,000 of millions comes at once.
  //  - ReadDeleteMarks gives the delete marks of up to `count` records from
  //    `first` on (true: marked deleted), reading no value and no memo;
  //    formats without delete marks give false for each.
  //  A `first` below 1 or a negative `count` is an Error (kInvalid); a
  //  record the file does not hold after all (another program cut it
  //  short) is an Error (kCorrupt) naming the file, as a scan gives it.
  virtual int64_t StoredRecords() const = 0;
  virtual void ReadRecords(int64_t first, int64_t count,
                           const std::function<bool(const Record&)>& fn) = 0;
  virtual std::vector<bool> ReadDeleteMarks(int64_t first, int64_t count) = 0;

  // Maintenance (exclusive open required).
  virtual void Zap() = 0;
  virtual void Pack() = 0;     // kUnsupported for formats without delete marks
  virtual void Reindex() = 0;  // rebuilds every index from the records

  // Writes the mark that names `codepage` (a name as core::CanonicalCodepage
  // takes it) into the header: for dBASE and FoxPro byte 29, for dBASE 7
  // also the language driver name.  The text is not converted: the same
  // bytes are read in the new code page from then on.  Exclusive open
  // required; kUnsupported for a code page the format cannot mark, and for
  // Paradox tables.
  virtual void MarkCodepage(const std::string& codepage) = 0;

  // Converts the table's text (every character field and text memo, the
  // field names) from its code page into `to` and marks it so (the
  // header's mark; a .cpg file it has, or a new one where only such a file
  // can name `to`), rebuilding every index from the converted records, in
  // one crash-safe commit.  Binary fields, memos and blobs keep their bytes.
  // A byte the old code page does not define, a character `to` cannot hold
  // (without a replacement) or a value that would no longer fit its field
  // refuses it: kInvalid naming the first (record and field) and how many,
  // and nothing changes; a dry run lists them in the report instead.
  // Exclusive open required unless it is a dry run.
  virtual ConvertReport ConvertCodepage(const std::string& to, const ConvertOptions& options) = 0;

  // Checks the table and its memo/blob and index files.
  virtual VerifyReport Verify() = 0;

  // The paths of the table's index files as this open found them, those
  // it cannot read too: the files Reindex rebuilds (and the findings of
  // Verify about them name).
  virtual std::vector<std::string> IndexFiles() const = 0;

  // Whether `password` (UTF-8) is the table's password, as the checksum its
  // header stores says.  Nothing of this engine needs the password (a
  // protected Paradox table is read and maintained without it); this only
  // answers whether a password someone holds is the table's.  kUnsupported
  // for a table that has no password.
  virtual bool CheckPassword(const std::string& password);

  // Mends what the files themselves prove, without guessing: a header's
  // record count and record length the file shows wrong, the end-of-file
  // mark, records stored after the counted ones, the production-index flag
  // of a missing index (only with clear_index_flag), an index Verify finds
  // damaged (rebuilt).  With RepairOptions::memo only the memo or blob
  // file: where values of it cannot be read, a new one holds every value
  // that can, the records point at it, the others are left empty and
  // listed (`lost`), and the old file is kept as the generation.  Needs an exclusive open unless it
  // is a dry run; writes through the same crash-safe commit as the other steps.  What it cannot
  // mend is listed in `left`, and a table it cannot mend is left byte for byte as it was.
  virtual RepairReport Repair(const RepairOptions& options) = 0;

  // Puts the table's earlier generation `id` back (empty: the newest;
  // engine/generations.h lists them) through the same crash-safe commit as
  // every step, by renames: the files it holds replace the table's own,
  // the files the step that kept it made anew go, and the table's files
  // it replaces become a generation themselves, so a restore can be undone
  // too.  Exclusive open required.  Refused (kInvalid), changing nothing,
  // when a file of the table that the generation does not hold has changed
  // since it was kept (the result would mix two states): the message names
  // the file and the newer generation to restore first.  kNotFound for an
  // id the table has no generation of.
  virtual void Restore(const std::string& id);

  // Unmarks deleted records of a dBASE-family table (RecallRequest) in one
  // crash-safe commit, keeping the old files as a generation, and rebuilds
  // every index file a tag of which has a key or FOR condition that reads
  // the delete mark (DELETED()); the others stay as they are (their keys
  // do not change).  Returns how many records it unmarked.  A record named
  // that does not exist or is not marked deleted, an expression that is not
  // logical or cannot be evaluated, is an Error (kInvalid), nothing changed.
  // A Paradox table takes only RecallRequest::salvage: the remains named
  // are put back as records (a keyed table's in key order, its indexes
  // rebuilt; an unkeyed table's after its records), in one commit that
  // keeps the old files as a generation.  A remain that is not there (or
  // no longer holds the bytes its id names), or whose key a live record or
  // another remain named holds, is an Error (kInvalid), nothing changed;
  // a blob value of it that cannot be read, or that lies where a live
  // record's does, is left empty (StepNotes says so).  Exclusive open
  // required; kUnsupported where the table's kind has no such records.
  virtual int64_t Recall(const RecallRequest& request);

  // Paradox: the remains of removed records (Remain) in the table file,
  // each once, in block order, to `fn` (which stops the listing by
  // returning false).  Reads only; kUnsupported for dBASE-family tables,
  // which keep deleted records in place, marked.
  virtual SalvageSummary SalvageDeleted(const std::function<bool(const Remain&)>& fn);

  // What the last step of this open did besides its change, for the user:
  // the earlier generation it kept of the files it replaced, the older
  // generations it removed (beyond the settings, or to make room on a disk
  // short of it).  Empty before any step.
  const std::vector<std::string>& StepNotes() const { return step_notes_; }

 protected:
  std::vector<std::string> step_notes_;
};

// How many earlier generations of a table a step keeps of the files it
// replaces (0: none), and for how many days (0: no limit by age); unset
// fields are taken from the next place that says (OpenOptions::keep).
struct KeepSetting {
  std::optional<int> count;
  std::optional<int> days;
};

// Choices for one open of a table, beyond shared or exclusive.
struct OpenOptions {
  // The code page to read the table's text in, whatever its header marks
  // or its text shows: a name as core::CanonicalCodepage takes it ("CP852",
  // "852", "windows-1250"); empty: the mark, else detection.  An unknown
  // name is an Error (kInvalid).
  std::string codepage;
  // Where `codepage` came from, as structure().codepage_source reports it:
  // "option" (the caller's) or "setting" (the source's, aliases.ini).
  std::string codepage_source = "option";
  // dBASE/FoxPro: the table's index files, named outright (file names of
  // the table's directory, any letter case), besides the ones named after
  // the table (its structural .MDX/.CDX and a .NDX/.NTX/.IDX of its own
  // name), which always belong to it.  Unset: as the directory's
  // tabledb.ini names them, else found by their key expressions (see
  // engine/src/xindex/discovery.h).  Paradox tables ignore it.
  std::optional<std::vector<std::string>> index_files;
  // For a reader that carries the values into another program (tabledb
  // export): dBASE N and F values come as kDecimal, their digits as
  // stored (core/decimal_text.h's spelling), however many there are; and a
  // value whose bytes do not follow its field's type (a date "NotAYear", a
  // number the writer filled with '*', a logical '?') is null and listed
  // in Record::unreadable, as a memo that cannot be read is.  Otherwise
  // numbers come as kInt or kDouble, and such values as their text or null.
  bool exact_values = false;
  // The caller reads every record once, in file order (an export): memo
  // files are then read through a window of their bytes rather than a read
  // or two per memo.  A memo file another program changes meanwhile may be
  // read in part as it was; a caller that sets this looks for such changes
  // itself (engine/export_reader.h does, and reads the table again).
  bool sequential = false;
  // Nobody else uses the table now: an exclusive open goes ahead on a file
  // system that cannot show other machines' use of it (a FUSE or network
  // mount that forwards no locks), which it refuses otherwise.  The
  // directory's alias (ALONE=yes) and the table's section of tabledb.ini
  // (ALONE=yes) say it too.
  bool alone = false;
  // Earlier generations: a step that replaces the table's files (zap, pack,
  // repair, set-codepage, recall, restore; not reindex) keeps the files it
  // replaces in a hidden folder beside the table.  How many and for how
  // long, field by field: `keep` (the caller's), else the table's section
  // of tabledb.ini (KEEP=, KEEP_DAYS=), else `source_keep` (the alias's,
  // which the Engine fills), else the global default (KEEP= and KEEP_DAYS=
  // above the first section of the alias file `settings_file`, empty: the
  // default one), else two generations for 30 days.
  KeepSetting keep;
  KeepSetting source_keep;
  std::string settings_file;
};

// A directory of tables, opened through one FileSystem.
class Database {
 public:
  // `defaults`: the options every table of the directory is opened with
  // (an alias's code page setting) unless OpenTable is given its own.
  // `listings`: the directory listings its opens share with others (an
  // engine's, a run's); null: its own, shared by its opens alone.
  Database(std::shared_ptr<FileSystem> fs, std::string directory, OpenOptions defaults = {},
           std::shared_ptr<DirectoryListings> listings = nullptr);
  const std::string& directory() const { return directory_; }
  const OpenOptions& defaults() const { return defaults_; }
  FileSystem& fs() const { return *fs_; }
  const std::shared_ptr<FileSystem>& shared_fs() const { return fs_; }

  // `name` is a file name of this directory as ListTables gives it (no
  // separators): the file of that spelling, else the one of that name in
  // another letter case (which takes a listing of the directory).  A code
  // page in `options` wins over the directory's default one.
  std::unique_ptr<TableHandle> OpenTable(const std::string& name, bool exclusive,
                                         const OpenOptions& options = {}) const;

 private:
  std::shared_ptr<FileSystem> fs_;
  std::string directory_;
  OpenOptions defaults_;
  std::shared_ptr<DirectoryListings> listings_;
};

// Opens a table by path (tabledb and tests): splits directory and name.
std::unique_ptr<TableHandle> OpenTablePath(std::shared_ptr<FileSystem> fs, const std::string& path,
                                           bool exclusive, const OpenOptions& options = {});

}  // namespace engine
