// The dBASE-family table driver: an open .DBF (with its .DBT/.FPT memo file
// and its index files) behind engine::TableHandle.
//
// Contract (beyond engine/table.h):
//  - The table file is opened and locked by core::OpenLockedTableFile, its
//    memo and index files by core::CompanionLocks, all for as long as the
//    table is open; the memo file is found in the directory whatever its letter case and only
//    ever read: maintenance writes new files through core::Commit
//    (dbf_maintain.cpp).
//  - Records are read in chunks; memory does not grow with the table.
//  - A missing memo file or production index does not stop the open; it is
//    listed in structure().warnings.  A memo value that cannot be read (its
//    file missing, a pointer outside it) is null in ScanRecords, listed in
//    the record's `unreadable`; pack refuses such a table rather than drop it.
//  - Where the file proves the header wrong (dbf_format.h: the record
//    length; here: whole records after the counted ones), the records are
//    read as the file holds them and structure().warnings says what the
//    header claims and what was used.
//  - Which index files belong to the table is settled once per open
//    (xindex/discovery.h, with the open's OpenOptions) and kept in
//    index_files_: reading, checking and every maintenance step use that
//    list.  What makes the list uncertain (an index file that fits other
//    tables too, an unreadable tabledb.ini) is a warning of the open and
//    makes zap, pack and reindex refuse before anything changes; so does,
//    for zap and pack, an index the engine cannot rebuild.
//  - Live and deleted counts are computed on first use and cached.
//  - ReadRecords and ReadDeleteMarks read the records they are asked for
//    at their offsets, in chunks as a scan does.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/companion_locks.h"
#include "core/dir_listing.h"
#include "core/findings.h"
#include "dbf/dbf_codepage.h"
#include "dbf/dbf_format.h"
#include "dbf/dbf_memo.h"
#include "engine/error.h"
#include "engine/table.h"
#include "xindex/discovery.h"
#include "xindex/xindex.h"

namespace engine::dbf {

// The bytes the files `files` of `dir` take now: what a step that rewrites
// them all writes at most (dbf_maintain.cpp).
uint64_t FilesBytes(FileSystem& fs, const std::string& dir, const std::vector<std::string>& files);

class DbfTable : public TableHandle {
 public:
  // `listings`: where the directory's listing is read (null: one of its own
  // each time).
  DbfTable(std::shared_ptr<FileSystem> fs, std::string dir, std::string name, bool exclusive,
           OpenOptions options = {}, std::shared_ptr<DirectoryListings> listings = nullptr);

  const std::string& path() const override { return path_; }
  bool exclusive() const override { return exclusive_; }
  const TableStructure& structure() const override;
  const TableStructure& StructureUncounted() const override { return st_; }
  int64_t CountRecords() override;
  void ScanRecords(const std::function<bool(const Record&)>& fn) override;
  int64_t StoredRecords() const override { return layout_.readable_records; }
  void ReadRecords(int64_t first, int64_t count,
                   const std::function<bool(const Record&)>& fn) override;
  std::vector<bool> ReadDeleteMarks(int64_t first, int64_t count) override;
  void Zap() override;
  void Pack() override;
  void Reindex() override;
  void MarkCodepage(const std::string& codepage) override;  // dbf_mark.cpp
  ConvertReport ConvertCodepage(const std::string& to,
                                const ConvertOptions& options) override;  // dbf_convert.cpp
  VerifyReport Verify() override;
  std::vector<std::string> IndexFiles() const override;
  RepairReport Repair(const RepairOptions& options) override;
  void Restore(const std::string& id) override;           // dbf_maintain.cpp
  int64_t Recall(const RecallRequest& request) override;  // dbf_recall.cpp

  const DbfLayout& layout() const { return layout_; }
  // The code page the text is read in and why (see dbf_codepage.h).
  const CodepageChoice& codepage() const { return codepage_; }

 private:
  using RawFn = std::function<bool(int64_t recno, const uint8_t* rec)>;
  // Reads the header, memo and index files; `listed`: dir_files_ already
  // holds what the directory's listing has for the table.
  void Load(bool listed = false);
  // What the listing has for the table, to dir_files_ and odd_files_.
  void TakeListing(const core::DirListing& listing);
  // Every readable record of `file` (laid out as `L`), in file order.
  static void ScanRaw(File& file, const DbfLayout& L, const RawFn& fn);
  // The same in chunks of whole records: fn(first recno, count, bytes).
  using ChunkFn = std::function<void(int64_t first, int64_t n, const uint8_t* recs)>;
  static void ScanChunks(File& file, const DbfLayout& L, const ChunkFn& fn);
  // The same for the n records from the 0-based index `first` on.
  static void ReadChunks(File& file, const DbfLayout& L, int64_t first, int64_t n,
                         const ChunkFn& fn);
  // The n records from the 0-based index `first` on, as the file lays them
  // out, into `out`; an Error where the file ends inside them, as the scans
  // give.
  static void ReadRecords(File& file, const DbfLayout& L, int64_t first, int64_t n, uint8_t* out);
  // A scan of `file` for the index code: the walk, and the reader its
  // threads read their parts through.
  static xindex::RecordScan IndexScan(File& file, const DbfLayout& L);
  Record DecodeRecord(int64_t recno, const uint8_t* rec);
  // The memo value of a field; errors name the record and the field.
  void RequireSoundStructure(const char* what) const;
  MemoBlock ReadMemo(int64_t recno, const DbfField& f, uint64_t block);
  // As ReadMemo, without holding the value (MemoReader::Check).
  MemoBlock CheckMemo(int64_t recno, const DbfField& f, uint64_t block);
  // The finding of a dBASE III memo without its end mark.
  std::string UnterminatedMemoText(int64_t recno, const DbfField& f, uint64_t block) const;
  // The error for a memo value too large for memory, naming the record.
  Error TooLarge(int64_t recno, const DbfField& f, uint64_t block);
  // The index code's view of the table laid out as `L`, with index_files_.
  xindex::XTable MakeXTable(const DbfLayout& L) const;
  // Another table of the directory, for the search for index files.
  std::optional<xindex::SearchTable> SiblingXTable(const std::string& name) const;
  // Refuses a maintenance step while the table's index files are uncertain.
  void RequireSettledIndexes(const char* what) const;
  void RequireExclusive(const char* what) const;
  std::string MemoTargetName() const;  // memo file name for a rebuilt table
  // A new companion's name: the table's stem, and `ext` (".cpg") in the
  // letter case of the table's own extension.
  std::string CompanionTargetName(const std::string& ext) const;
  // How a code page is marked (dbf_mark.cpp): the header's mark, and the
  // .cpg file written beside it (the one the table has; with `create_cpg`
  // a new one where only such a file can name the code page).
  struct CodepageMarkPlan {
    CodepageMark mark;
    std::string cpg;           // the .cpg file to write; empty: none
    bool by_cpg_only = false;  // the header cannot mark it: its byte 29 becomes 0
  };
  CodepageMarkPlan PlanMark(const std::string& codepage, bool create_cpg) const;
  // `header` with the plan's mark (byte 29, the dBASE 7 driver name).
  std::string MarkedHeader(std::string header, const CodepageMark& mark) const;
  // Stages the plan's .cpg file naming `codepage`, and checks it.
  void StageCpg(core::Commit& commit, const CodepageMarkPlan& plan,
                const std::string& codepage) const;
  std::string MemoPath() const;  // the memo file's path, found or expected
  // Commits, then reads the table again.  `forget_codepage`: the code page
  // the open was told to read the text in no longer holds (the text was
  // converted), so the new files say which it is.
  void ReplaceFiles(core::Commit& commit, bool forget_codepage = false);
  // Re-reads a staged table file (`what` names it) and checks it against
  // what was written: `records` records laid out as `old`; its layout to *out.
  static void CheckStagedTable(File& f, const std::string& what, const DbfLayout& old,
                               int64_t records, DbfLayout* out);
  // The steps of ConvertCodepage (dbf_convert.cpp).
  struct Conversion;
  void RequireConvertible(const char* what) const;
  void ConvertNames(Conversion& c, std::string* header) const;
  void ConvertCharField(Conversion& c, int64_t recno, const DbfField& f, uint8_t* rec) const;
  void ConvertMemo(Conversion& c, int64_t recno, const DbfField& f, uint8_t* rec);
  // Every record, converted, to `out` (when given): the number written.
  int64_t ConvertRecords(Conversion& c, SeqWriter* out);
  void FinishConversion(Conversion& c, core::Commit& commit, File& table, int64_t records);
  // Prepares `commit` to keep the files it replaces as the table's earlier
  // generation (catalog/keep_policy.h); `room`: the bytes the step writes.
  void KeepFiles(core::Commit& commit, const char* step, uint64_t room);
  // The table's files now: the table, its memo file, its index files.
  std::vector<std::string> TableFiles() const;
  // The 0-based indexes of the deleted records a recall unmarks.
  std::vector<int64_t> RecallTargets(const RecallRequest& request);
  std::string NewHeader(int64_t records) const;
  // The steps of Pack (dbf_maintain.cpp).
  void RequirePackable() const;
  // A writer of a new memo file in `memo`, of this table's kind, block size
  // and header.
  std::unique_ptr<MemoWriter> NewMemoWriter(File& memo) const;
  std::vector<const DbfField*> MemoFields() const;  // the memo fields that hold values
  // The records of `src` (the table file, or a view of it) not marked
  // deleted, to `out`; the number copied.  With memo fields each memo is
  // copied to `memo_out` and the record points to the copy.
  int64_t CopyLiveRecords(File& src, SeqWriter& out);
  int64_t CopyLiveRecordsWithMemos(File& src, SeqWriter& out,
                                   const std::vector<const DbfField*>& memo_list,
                                   MemoWriter& memo_out);
  // Every memo pointer of the staged table lies inside the new memo file.
  void CheckStagedMemoPointers(File& table, const DbfLayout& L,
                               const std::vector<const DbfField*>& memo_list,
                               const MemoWriter& memo_out) const;
  // Repair with RepairOptions::memo (dbf_memo_salvage.cpp).
  struct MemoSalvage;
  RepairReport SalvageMemo(const RepairOptions& options);
  MemoSalvage SalvageMemoValues(SeqWriter* table_out, MemoWriter* out);

  std::shared_ptr<FileSystem> fs_;
  std::string dir_, name_, path_;
  bool exclusive_;
  OpenOptions options_;
  std::unique_ptr<File> file_;
  std::string header_;  // the header bytes, hdrlen long
  DbfLayout layout_;
  std::unique_ptr<core::TextCodec> codec_;
  CodepageChoice codepage_;
  CpgFile cpg_;  // as the last Load found it
  // Makes the code page choice (a reload keeps a detected one while the
  // mark stays the same: a zap leaves no text to detect from).
  void ChooseTextCodepage();
  std::shared_ptr<DirectoryListings> listings_;
  // The directory's regular files the open looks at (core::FindTableFiles),
  // and its entries of the table's stem that are no regular files.
  std::vector<std::string> dir_files_, odd_files_, odd_others_;
  std::string memo_name_;  // on disk; empty when none
  std::unique_ptr<MemoReader> memo_;
  std::string memo_error_;  // why memo_ is missing
  // The table's index files (names on disk), the structural one first.
  std::vector<std::string> index_files_;
  core::CompanionLocks locks_;  // of the memo and index files
  // Why the list is uncertain; maintenance refuses while it is.
  std::vector<std::string> index_blockers_;
  // What the search for index files found worth saying (blockers too):
  // warnings of the open, hazards of the check.
  std::vector<std::string> index_notes_;
  // The production index the header names but the directory lacks (the
  // finding that says so), or empty.
  std::string missing_production_;
  mutable TableStructure st_;
  mutable bool counted_ = false;
  // Whole records stored after the ones the header counts, each beginning
  // with a delete flag (a writer that died before it updated the count):
  // programs that follow the header do not see them.  When every whole
  // record after the count looks like one, they are read (uncounted_read_);
  // pack and reindex refuse such a table until repair counts them in.
  int64_t uncounted_records_ = 0;
  bool uncounted_read_ = false;
  // The warnings (and findings) about a record length or count read past.
  std::string RecordLengthText() const;
  std::string UncountedText() const;

  // What the table file's header and layout get wrong, for verify and
  // repair (dbf_repair.cpp), which mends some kinds and leaves the others.
  enum class FlawKind {
    kHeaderLengthOneShort,  // records read one byte off
    kCountTooHigh,          // the header counts records the file does not hold
    kRecordLength,          // the header's record length, read past
    kUncountedRead,         // whole records after the count, read
    kUncountedUnread,       // bytes after the count that are not all records
    kMemoFile,              // the memo file is missing or unreadable
    kNoTerminator,          // the field list has no 0x0D
    kSlack,                 // the record length exceeds the fields
    kCodepage,              // the code page mark disagrees with the text
    kCutName,               // a UTF-8 field name cut inside a character
    kCpgDisagrees,          // the .cpg file and the mark name other code pages
    kNoEofMark,
    kExtraEofMarks,
    kBytesAfterEofMark,  // a stale tail after the mark
    kBytesAfterRecords,  // bytes that are not a record, no mark
  };
  struct Flaw {
    FlawKind kind;
    Severity severity;
    std::string file;
    std::string text;
  };
  std::vector<Flaw> FileFlaws() const;
  // What follows the first `records` records in the table file.
  struct Tail {
    uint64_t at = 0;          // where they end
    uint64_t bytes = 0;       // bytes from there to the end of the file
    bool mark = false;        // the first is the end-of-file mark
    bool only_marks = false;  // every one is
  };
  Tail TailAfter(int64_t records) const;
  // The header and files a repair leads to.
  struct RepairPlan {
    int64_t count = 0;
    int reclen = 0;
    int flags = 0;          // byte 28
    bool end_mark = false;  // one end-of-file mark right after the records
    bool rebuild = false;   // every index file rebuilt
  };
  // The steps of Repair (dbf_repair.cpp).  The header's count, length and
  // end mark as the flaws mend them; each flaw it does not mend is left.
  RepairPlan PlanHeaderRepair(const std::vector<Flaw>& flaws, RepairReport& report) const;
  // The check's findings left for the report, but those of the index files
  // (a rebuild mends them); the first of those, or empty.
  std::string SortOutCheckFindings(const VerifyReport& rest, const RepairOptions& options,
                                   const std::string& missing_index,
                                   const std::vector<std::string>& index_paths,
                                   RepairReport& report) const;
  // While the table's index files are uncertain, neither the count nor the
  // indexes are mended: they are left, with why.
  void HoldBackWhileIndexesUncertain(RepairPlan& plan, const std::vector<std::string>& index_paths,
                                     const std::string& first_index_finding,
                                     RepairReport& report) const;
  // `not_rebuilt`: the index files the engine cannot rebuild, with why.
  void ApplyRepair(const RepairPlan& plan, std::vector<std::string>* not_rebuilt);
  bool HeaderLengthOneShort() const;
  // Findings about the records' values and memos, and about the indexes.
  void CheckRecords(const core::Findings& out);
  // The check of the index files (dbf_index_check.cpp): once for an
  // exclusive open, else again while other programs change the table.
  void CheckIndexes(VerifyReport* rep);
  void CheckIndexesOnce(const DbfLayout& L, VerifyReport* rep);
  // The layout with the record count the header and the file hold now.
  DbfLayout CurrentLayout() const;
  // What shows a change of the table or its index files since.
  std::vector<std::string> IndexCheckState() const;
};

}  // namespace engine::dbf
