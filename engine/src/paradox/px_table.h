// The Paradox table driver behind engine::TableHandle: .DB tables of versions 3.0
// to 7 with their .PX primary index, .Xnn/.Ynn and .XGn/.YGn secondary
// indexes and .MB blob file.
//
// Opening: an exclusive open is refused as busy while a Paradox lock file
// of the directory shows another program holding the table (px_lock.h),
// then the table file is locked as every engine table is
// (core/locked_open.h).
//
// Password protection: a protected table's blocks and blob file are read
// unscrambled and written scrambled again under the key its header carries
// (px_scramble.h), so it is read, checked and maintained like any other
// table, without its password; CheckPassword only tells whether a password
// is the table's.  Every file keeps the protection its header gives it
// (index files written in the clear stay so); a blob file is scrambled when
// it is written, and a protected table's blob file found in the clear (as
// some writers leave it) is read as it is, reported by the check and
// scrambled by repair.
//
// Reading: a blob value that cannot be read (no .MB, a pointer that leads
// nowhere) is null, listed in the record's `unreadable`; the other values
// are given.  A missing .MB is a warning of the open.
//
// Repair mends the header's record count where the data blocks hold another
// number, and rebuilds the index files the check finds damaged or missing
// (as reindex does, sorting a keyed table's records when they are out of
// key order); blobs and the block chain's back links are left as they are.
//
// Maintenance (zap, reindex, convert-codepage, repair) never writes into the
// table's files: every new file is built, staged beside its target and
// committed through core::Commit (px_maintain.cpp, px_repair.cpp).
// Pack is refused: Paradox tables have no deleted records to drop.
//
// The driver's parts: opening, reading and the structure (px_table.cpp),
// zap, reindex, the code page conversion and the index builds they share
// (px_maintain.cpp), the check (px_verify.cpp), repair (px_repair.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/commit.h"
#include "core/companion_locks.h"
#include "core/dir_listing.h"
#include "core/findings.h"
#include "core/transcode.h"
#include "engine/listings.h"
#include "engine/table.h"
#include "paradox/px_format.h"
#include "paradox/px_index.h"
#include "paradox/px_salvage.h"
#include "sort/key_form.h"

namespace engine::paradox {

class ParadoxTable : public TableHandle {
 public:
  // `listing`: the directory's listing as the open left it; `listings`:
  // where to read it again (null: a listing of its own each time).
  ParadoxTable(std::shared_ptr<FileSystem> fs, std::string dir, std::string name, bool exclusive,
               std::unique_ptr<File> file, const core::DirListing& listing,
               const std::string& notice, const OpenOptions& options,
               std::shared_ptr<DirectoryListings> listings);

  const std::string& path() const override { return path_; }
  bool exclusive() const override { return exclusive_; }
  const TableStructure& structure() const override { return st_; }
  const TableStructure& StructureUncounted() const override { return st_; }
  int64_t CountRecords() override { return st_.live_records; }
  int64_t StoredRecords() const override { return st_.live_records; }

  void ScanRecords(const std::function<bool(const Record&)>& fn) override;
  void ReadRecords(int64_t first, int64_t count,
                   const std::function<bool(const Record&)>& fn) override;
  std::vector<bool> ReadDeleteMarks(int64_t first, int64_t count) override;
  void MarkCodepage(const std::string&) override;
  bool CheckPassword(const std::string& password) override;
  SalvageSummary SalvageDeleted(const std::function<bool(const Remain&)>& fn) override;
  // The paths of every index file of the table, those missing included.
  std::vector<std::string> IndexFiles() const override;
  // Maintenance (px_maintain.cpp).
  void Zap() override;
  void Restore(const std::string& id) override;
  void Pack() override;
  int64_t Recall(const RecallRequest& request) override;
  void Reindex() override;
  ConvertReport ConvertCodepage(const std::string& to, const ConvertOptions& o) override;
  VerifyReport Verify() override;                              // px_verify.cpp
  RepairReport Repair(const RepairOptions& options) override;  // px_repair.cpp

 private:
  // Opening, reading and the structure (px_table.cpp).
  // What the listing has for the table, to files_ and odd_files_.
  void TakeListing(const core::DirListing& listing);
  // `listed`: files_ already holds what the directory's listing has for
  // the table.
  void Load(bool listed = false);
  void RequireExclusive(const char* what) const;
  bool HasBlobFields() const;
  std::string MbPath() const;
  std::string MissingMbText() const;
  // The blob file, read unscrambled where the table's protection has it
  // scrambled.
  std::unique_ptr<File> OpenMb() const;
  // What a search for the remains of removed records reads (px_salvage.h).
  RemainsInput RemainsOf(File* mb) const;
  Record Decode(const uint8_t* rec, int64_t recno, File* mb) const;
  int KeySize() const;
  std::string PxTarget() const;
  std::string YTarget(const SecondaryIndex& ix) const;
  // Alpha keys sort by bytes only under the plain "ascii" order.
  bool ByteOrderIsCollation(int nkey) const;
  bool ByteOrderIsCollationFor(const SecondaryIndex& ix) const;
  static bool PlainAlphaRecord(const std::vector<KeyPart>& parts, const uint8_t* r);

  // The index builds and the commit of maintenance (px_maintain.cpp).
  // Stages every index file built anew from the records (and the table
  // file, sorted, when a keyed table's records are out of key order);
  // returns true when it staged the table file.  `source`: the records to
  // build from, a file laid out as the table (default: the table's own);
  // `db_header`, `x_headers`: the headers the new table file and the
  // secondary data files get (default: those they have).
  bool StageIndexes(core::Commit& commit, File* source = nullptr,
                    const std::vector<uint8_t>* db_header = nullptr,
                    const std::vector<std::vector<uint8_t>>* x_headers = nullptr);
  // A secondary index being rebuilt (px_maintain.cpp).
  struct XBuild;
  static sort::KeyForm SortSpec(int length);
  // One XBuild per secondary index, sharing `budget` by entry size.
  std::vector<XBuild> XBuilds(size_t budget,
                              const std::vector<std::vector<uint8_t>>* headers) const;
  // The X record of the table's record `i` (0-based, in the order of the
  // table file being built), at block `blk`, position `pos`.
  void FeedX(std::vector<XBuild>& xbuilds, const uint8_t* rec, uint64_t i, int blk, int pos) const;
  // Writes the X file and its tree from the sorted X records.  Where the
  // collation might order the alpha values otherwise than their bytes, the
  // existing file must hold the same records in the same order (else the
  // engine cannot tell the order, and says so).
  void WriteSecondary(core::Commit& commit, XBuild& xb, uint64_t n);
  // The index's sort key as its X file holds the entries now (read a block
  // at a time): case-insensitive when the file is in case-insensitive order
  // but not in byte order; an unreadable file tells nothing.
  std::vector<KeyPart> KeyOrderOf(const SecondaryIndex& ix) const;
  // Whether the records stay in key order once their keys are converted.
  bool InKeyOrderConverted(const core::Transcoder& tc) const;
  // The existing .PX header when it fits the table, else a new one.
  std::vector<uint8_t> PxHeader() const;
  int PxBlockSize() const;
  Header YHeader(const SecondaryIndex& ix) const;
  // A tree file's header, if it exists, parses, and carries `n` fields laid
  // out as the first `n` of `fields`.
  std::optional<Header> OldTreeHeader(const std::string& file, int type,
                                      const std::vector<FieldDesc>& fields, int n) const;
  static void Stage(core::Commit& c, const std::string& target, const std::vector<uint8_t>& bytes);
  // `forget_codepage`: the code page the open was told to read the text in
  // no longer holds (the text was converted).
  void Finish(core::Commit& commit, bool forget_codepage = false);
  // The table's files now: the table, its primary index, its blob file and
  // its secondary index files (those missing are passed over).
  std::vector<std::string> TableFiles() const;
  // Prepares `commit` to keep the files it replaces as the table's earlier
  // generation (catalog/keep_policy.h); `room`: the bytes the step writes.
  void KeepFiles(core::Commit& commit, const char* step, uint64_t room);

  // The check (px_verify.cpp).
  std::string CountText(uint32_t blocks_hold) const;
  // A protected table's blob file stored in the clear (some writers leave
  // it so): the table's own application unscrambles it and misreads it.
  bool MbInTheClear() const;
  std::string ClearMbText() const;
  // A multiset of index entries in a few numbers (px_verify.cpp).
  struct EntryDigest;
  // What the primary checks need of the table's records (px_verify.cpp).
  struct PrimaryScan;
  void VerifyPrimary(const PrimaryScan& scan, const std::vector<ChainBlock>& chain,
                     const core::Findings& out);
  // The bytes of an index entry that say which record it is for: the index
  // fields and the primary key (the block hints after them may lag behind).
  int EntryIdentLength(const SecondaryIndex& ix) const;
  // `want`: the digest of the entries the table's n records call for.
  void VerifySecondary(const SecondaryIndex& ix, const EntryDigest& want, size_t n,
                       const core::Findings& table_out);
  // The same from the entries `old` (the X file's records, read already).
  std::vector<KeyPart> KeyOrderOf(const SecondaryIndex& ix, const std::vector<uint8_t>& old) const;
  // True when every alpha byte of the sort key is a digit, an upper-case
  // letter, a space or padding: characters every collation orders alike.
  bool PlainAlpha(const SecondaryIndex& ix, const std::vector<const uint8_t*>& xrecs) const;
  static bool PlainAlpha(const std::vector<KeyPart>& parts,
                         const std::vector<const uint8_t*>& xrecs);

  // Repair (px_repair.cpp).
  bool InKeyOrder() const;
  // Repair with RepairOptions::memo (px_memo_salvage.h).
  RepairReport SalvageMemo(const RepairOptions& options);
  // The blob file as it stands, scrambled under the table's key (a piece
  // cut short at the end of a damaged file stays as it is).
  void StageScrambledMb(core::Commit& commit);

  OpenOptions options_;
  std::shared_ptr<FileSystem> fs_;
  std::string dir_, name_, path_;
  bool exclusive_;
  std::unique_ptr<File> file_;
  Header h_;
  std::unique_ptr<core::TextCodec> codec_;
  std::vector<std::string> names_;
  std::shared_ptr<DirectoryListings> listings_;
  // The directory's regular files the open looks at (core::FindTableFiles),
  // and its entries of the table's stem that are no regular files.
  std::vector<std::string> files_, odd_files_;
  std::string px_file_, mb_file_;
  std::vector<SecondaryIndex> sec_;
  core::CompanionLocks locks_;  // of the .PX, .MB and secondary index files
  TableStructure st_;
  // The data blocks in chain order as the open found them, and the number
  // of the first record of each (for ReadRecords).
  std::vector<ChainBlock> chain_;
  std::vector<int64_t> chain_starts_;
};

}  // namespace engine::paradox
