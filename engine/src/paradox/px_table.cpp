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
// Maintenance (zap, reindex, repair) never writes into the table's files:
// every new file is built, staged beside its target and committed through
// core::Commit.  THE COMMIT POINT is the rename of the commit journal inside
// Commit::Apply(): before it the old files stand untouched, after it the new
// set is the table (finished by the next open if the process dies).
// Pack is refused: Paradox tables have no deleted records to drop.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "catalog/keep_policy.h"
#include "core/codec.h"
#include "core/codepages.h"
#include "core/commit.h"
#include "core/companion_locks.h"
#include "core/copy_range.h"
#include "core/dir_listing.h"
#include "core/findings.h"
#include "core/generations.h"
#include "core/listing_cache.h"
#include "core/locked_open.h"
#include "core/names.h"
#include "core/odd_files.h"
#include "core/record_range.h"
#include "core/text_conversion.h"
#include "drivers.h"
#include "engine/error.h"
#include "paradox/px_blob.h"
#include "paradox/px_convert.h"
#include "paradox/px_format.h"
#include "paradox/px_index.h"
#include "paradox/px_lock.h"
#include "paradox/px_memo_salvage.h"
#include "paradox/px_salvage.h"
#include "paradox/px_scramble.h"
#include "xindex/sorter.h"

namespace engine::drivers {
namespace {

using namespace engine::paradox;

// Unreadable values listed one by one before the rest are only counted.
constexpr size_t kMaxValueFindings = 20;

// What an open of the table `name` looks for in its directory's listing:
// its own files and the directory's lock files (px_lock.h).
core::TableFilesQuery TableFilesOf(const std::string& name) {
  core::TableFilesQuery query;
  query.table = name;
  query.directory_files = {"PDOXUSRS.LCK", "PDOXUSRS.NET"};
  return query;
}

FieldInfo MakeFieldInfo(const FieldDesc& f, const std::string& name, bool key) {
  FieldInfo fi;
  fi.FieldName = name;
  fi.IsKeyField = key;
  fi.NativeType = std::string(1, TypeLetter(f.type));
  fi.Length = f.size_byte;
  switch (f.type) {
    case kAlpha:
      fi.FieldType = ftString;
      fi.DataSize = f.size + 1;
      break;
    case kDate:
      fi.FieldType = ftDate;
      fi.DataSize = 4;
      break;
    case kShort:
      fi.FieldType = ftSmallint;
      fi.DataSize = 2;
      break;
    case kLong:
    case kAutoInc:
      fi.FieldType = ftInteger;
      fi.DataSize = 4;
      fi.AutoIncrement = f.type == kAutoInc;
      break;
    case kMoney:
      fi.FieldType = ftCurrency;
      fi.DataSize = 8;
      break;
    case kNumber:
      fi.FieldType = ftFloat;
      fi.DataSize = 8;
      break;
    case kLogical:
      fi.FieldType = ftBoolean;
      fi.DataSize = 2;
      break;
    case kMemo:
      fi.FieldType = ftMemo;
      break;
    case kBinary:
    case kFmtMemo:
    case kOle:
      fi.FieldType = ftBlob;
      break;
    case kGraphic:
      fi.FieldType = ftGraphic;
      break;
    case kTime:
      fi.FieldType = ftTime;
      fi.DataSize = 4;
      break;
    case kTimestamp:
      fi.FieldType = ftDateTime;
      fi.DataSize = 8;
      break;
    case kBcd:
      fi.FieldType = ftBCD;
      fi.DataSize = 18;
      fi.Decimals = f.size_byte;
      break;
    case kBytes:
      fi.FieldType = ftBytes;
      fi.DataSize = f.size;
      break;
    default:
      break;
  }
  if (IsBlobType(f.type)) fi.Length = f.size;  // leader + pointer bytes in the record
  return fi;
}

// A multiset of index entries in a few numbers: two sums of two unrelated
// 64-bit hashes of each entry, and the count.  Two multisets with equal
// digests are equal but with a chance of about 2^-64 per check; a digest
// takes no memory for the entries, where sorted copies of them took as much
// as the table.
struct EntryDigest {
  uint64_t count = 0, sum_a = 0, sum_b = 0;
  void Add(const uint8_t* p, int n) {
    const std::string_view bytes(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    ++count;
    sum_a += h;
    sum_b += std::hash<std::string_view>{}(bytes);
  }
  bool operator==(const EntryDigest& o) const {
    return count == o.count && sum_a == o.sum_a && sum_b == o.sum_b;
  }
};

class ParadoxTable : public TableHandle {
 public:
  // `listing`: the directory's listing as the open left it; `listings`:
  // where to read it again (null: a listing of its own each time).
  ParadoxTable(std::shared_ptr<FileSystem> fs, std::string dir, std::string name, bool exclusive,
               std::unique_ptr<File> file, const core::DirListing& listing,
               const std::string& notice, const OpenOptions& options,
               std::shared_ptr<DirectoryListings> listings)
      : options_(options),
        fs_(std::move(fs)),
        dir_(std::move(dir)),
        name_(std::move(name)),
        path_(JoinPath(dir_, name_)),
        exclusive_(exclusive),
        file_(std::move(file)),
        listings_(std::move(listings)) {
    TakeListing(listing);
    Load(/*listed=*/true);
    if (!notice.empty()) st_.warnings.push_back(notice);
  }

  const std::string& path() const override { return path_; }
  bool exclusive() const override { return exclusive_; }
  const TableStructure& structure() const override { return st_; }
  const TableStructure& StructureUncounted() const override { return st_; }
  int64_t CountRecords() override { return st_.live_records; }
  int64_t StoredRecords() const override { return st_.live_records; }

  void ScanRecords(const std::function<bool(const Record&)>& fn) override {
    BlockFile blocks(*file_, h_, path_);
    auto chain = WalkChain(blocks, h_, path_, nullptr);
    auto mb = OpenMb();
    std::vector<uint8_t> buf;
    int64_t recno = 0;
    for (const auto& b : chain) {
      blocks.Read(b.number, &buf);
      for (int i = 0; i < b.records; ++i) {
        Record r = Decode(&buf[6 + i * h_.record_size], ++recno, mb.get());
        if (!fn(r)) return;
      }
    }
  }

  // From the block that holds record `first` on, along the chain the open
  // walked.
  void ReadRecords(int64_t first, int64_t count,
                   const std::function<bool(const Record&)>& fn) override {
    const int64_t n = core::RecordsInRange(path_, first, count, StoredRecords());
    if (n == 0) return;
    BlockFile blocks(*file_, h_, path_);
    auto mb = OpenMb();
    std::vector<uint8_t> buf;
    const int64_t last = first + n - 1;
    int64_t recno = first;
    auto b =
        static_cast<size_t>(std::upper_bound(chain_starts_.begin(), chain_starts_.end(), first) -
                            chain_starts_.begin() - 1);
    for (; b < chain_.size() && recno <= last; ++b) {
      blocks.Read(chain_[b].number, &buf);
      for (auto i = recno - chain_starts_[b]; i < chain_[b].records && recno <= last; ++i)
        if (!fn(Decode(&buf[6 + static_cast<size_t>(i) * h_.record_size], recno++, mb.get())))
          return;
    }
  }

  std::vector<bool> ReadDeleteMarks(int64_t first, int64_t count) override {
    return std::vector<bool>(
        static_cast<size_t>(core::RecordsInRange(path_, first, count, StoredRecords())), false);
  }

  void Zap() override {
    RequireExclusive("zap");
    core::Commit commit(*fs_, dir_, name_, file_.get());
    KeepFiles(commit, "zap", uint64_t{64} * 1024);
    std::vector<uint8_t> db = h_.raw;
    PatchCounts(&db, 0, 0, 0, 0, 0, 0);
    Stage(commit, name_, db);
    if (h_.file_type == kKeyedDb)
      Stage(commit, PxTarget(), BuildTree(PxHeader(), KeySize(), PxBlockSize(), {}));
    for (const auto& ix : sec_) {
      Stage(commit, ix.x_file,
            BuildDataFile(ix.x.raw, ix.x.record_size, ix.x.block_size, {}, nullptr));
      Header y = YHeader(ix);
      Stage(commit, YTarget(ix), BuildTree(y.raw, y.record_size - 6, y.block_size, {}));
    }
    if (!mb_file_.empty()) {
      std::vector<uint8_t> mb = EmptyMbHeader();
      if (const uint32_t key = HeaderKey(h_.raw)) ScrambleBlob(key, mb.data(), mb.size());
      Stage(commit, mb_file_, mb);
    }
    Finish(commit);
  }

  void Restore(const std::string& id) override {
    RequireExclusive("restore");
    core::Commit commit(*fs_, dir_, name_, file_.get());
    core::StageRestore(commit, *fs_, dir_, name_, id);
    KeepFiles(commit, "restore", 0);
    Finish(commit);
  }

  void Pack() override {
    throw Error(ErrorKind::kUnsupported,
                path_ + ": Paradox tables cannot be packed (they have no deleted records)");
  }

  SalvageSummary SalvageDeleted(const std::function<bool(const Remain&)>& fn) override {
    auto mb = OpenMb();
    return ScanRemains(RemainsOf(mb.get()), [&](const FoundRemain& f) { return fn(f.remain); });
  }

  // The table file is written anew (in a scratch file first) with the
  // remains after the live records, and staged in key order with the
  // index files rebuilt from it, as reindex stages a table out of order.
  int64_t Recall(const RecallRequest& request) override {
    if (request.salvage.empty() || !request.records.empty() || !request.for_expression.empty() ||
        request.all)
      throw Error(ErrorKind::kUnsupported,
                  path_ +
                      ": a Paradox table marks no record deleted; recall --salvage puts back the "
                      "remains of removed records (tabledb dump --salvage-deleted lists them)");
    RequireExclusive("recall records into");
    auto mb = OpenMb();
    const RemainsInput in = RemainsOf(mb.get());
    int64_t others = 0;
    std::vector<FoundRemain> chosen = FindRemains(in, request.salvage, &others);
    RequireRecallable(in, chosen);
    std::vector<std::string> notes;
    ScratchCopy scratch(*fs_);
    WriteWithRemains(in, &chosen, scratch.file(), &notes);
    core::Commit commit(*fs_, dir_, name_, file_.get());
    KeepFiles(commit, "recall", scratch.file().Size() * 2);
    if (!StageIndexes(commit, &scratch.file()))
      core::CopyRange(scratch.file(), 0, scratch.file().Size(), commit.Stage(name_), 0,
                      path_ + ": the new table file changed while it was staged");
    Finish(commit);
    if (others > 0)
      notes.push_back(path_ + ": the table file was written anew; the " + std::to_string(others) +
                      " other remain" + (others == 1 ? "" : "s") +
                      " of removed records it held are kept only in the earlier generation");
    step_notes_.insert(step_notes_.end(), notes.begin(), notes.end());
    return static_cast<int64_t>(chosen.size());
  }

  // The new index files (and, where the records are out of key order, the
  // new table file) are written as the records stream by: every sort goes
  // through the engine's key sorter, within its memory budget (spilling
  // sorted runs to temporary files beyond it), so the table is never held
  // in memory.  The bytes are those an in-memory build gives: records of
  // equal keys keep their order.
  void Reindex() override {
    RequireExclusive("reindex");
    core::Commit commit(*fs_, dir_, name_, file_.get());
    StageIndexes(commit);
    Finish(commit);
  }

  RepairReport Repair(const RepairOptions& options) override {
    if (options.memo) return SalvageMemo(options);
    if (!options.dry_run) RequireExclusive("repair");
    RepairReport report;
    const VerifyReport checked = Verify();
    DataFileReader table(*file_, h_, path_);
    const uint32_t n = static_cast<uint32_t>(table.records());
    const bool count_wrong = n != h_.num_records;
    const bool mb_clear = MbInTheClear();
    if (mb_clear)
      report.mended.push_back(MbPath() +
                              ": scrambled under the table's key, as its protection asks (it was "
                              "stored in the clear)");
    if (count_wrong)
      report.mended.push_back(path_ + ": the header's record count " +
                              std::to_string(h_.num_records) + " becomes " + std::to_string(n) +
                              ": the data blocks hold " + std::to_string(n) + " records");
    // Index files the check finds damaged or missing are rebuilt (all of
    // them, as reindex does); a keyed table's records out of key order are
    // sorted by that rebuild.
    const std::vector<std::string> index_paths = IndexFiles();
    auto of_index = [&](const Finding& f) {
      return std::find(index_paths.begin(), index_paths.end(), f.file) != index_paths.end();
    };
    std::string first_index_finding;
    for (const auto& f : checked.findings)
      if (f.severity != Severity::kNote && of_index(f) && first_index_finding.empty())
        first_index_finding = f.text;
    const bool rebuild = !first_index_finding.empty();
    const bool resort = rebuild && !InKeyOrder();
    for (const auto& f : checked.findings) {
      const bool mended =
          (count_wrong && f.text == CountText(n)) || (mb_clear && f.text == ClearMbText()) ||
          (rebuild && of_index(f) && f.severity != Severity::kNote) ||
          (resort && f.file == path_ && f.text.find(" is out of key order") != std::string::npos);
      if (!mended) report.left.push_back(f);
    }
    std::string names;
    for (const auto& p : index_paths) names += (names.empty() ? "" : ", ") + p;
    if (rebuild)
      report.mended.push_back("Index files rebuilt from the records" +
                              std::string(resort ? ", which are put in key order" : "") + ": " +
                              names + " (the check found: " + first_index_finding + ")");
    if (report.mended.empty() || options.dry_run) return report;

    core::Commit commit(*fs_, dir_, name_, file_.get());
    KeepFiles(commit, "repair", file_->Size());
    const bool data_staged = rebuild && StageIndexes(commit);
    if (count_wrong && !data_staged) {
      // The table file as it is, with the header's count mended.
      File& out = commit.Stage(name_);
      core::CopyRange(*file_, 0, file_->Size(), out, 0,
                      path_ + ": the file changed while it was repaired",
                      [&](uint64_t at, uint8_t* bytes, size_t) {
                        if (at == 0) Put32(bytes + 0x06, n);
                      });
    }
    if (mb_clear) StageScrambledMb(commit);
    Finish(commit);
    return report;
  }

 private:
  // Stages every index file built anew from the records (and the table
  // file, sorted, when a keyed table's records are out of key order);
  // returns true when it staged the table file.  `source`: the records to
  // build from, a file laid out as the table (default: the table's own);
  // `db_header`, `x_headers`: the headers the new table file and the
  // secondary data files get (default: those they have).
  bool StageIndexes(core::Commit& commit, File* source = nullptr,
                    const std::vector<uint8_t>* db_header = nullptr,
                    const std::vector<std::vector<uint8_t>>* x_headers = nullptr) {
    bool data_staged = false;
    const int rs = h_.record_size;
    const size_t budget = xindex::SortMemoryBudget();
    std::vector<XBuild> xbuilds = XBuilds(budget, x_headers);
    File& src = source ? *source : *file_;
    DataFileReader table(src, h_, path_);
    if (h_.file_type == kKeyedDb) {
      auto parts = LeadingKeyParts(h_, h_.key_fields);
      const auto order = CoalesceKeyParts(parts);
      const int ks = KeySize();
      // Hoping the records are in key order (they normally are): the
      // secondary indexes are fed as the records stand.
      std::vector<TreeEntry> leaves;
      std::vector<uint8_t> prev(static_cast<size_t>(rs));
      bool sorted = true, plain = true;
      uint64_t i = 0;
      int blk = 0, pos = 0;
      while (const uint8_t* rec = table.Next(&blk, &pos)) {
        if (i > 0 && sorted && CompareKeys(order, rec, prev.data()) < 0) sorted = false;
        if (plain) plain = PlainAlphaRecord(parts, rec);
        std::memcpy(prev.data(), rec, static_cast<size_t>(rs));
        if (sorted) {
          if (pos == 0) leaves.push_back({std::vector<uint8_t>(rec, rec + ks), blk, 0});
          ++leaves.back().count;
          FeedX(xbuilds, rec, i, blk, pos);
        }
        ++i;
      }
      if (!sorted) {
        if (!ByteOrderIsCollation(h_.key_fields) && !plain)
          throw Error(ErrorKind::kUnsupported,
                      path_ +
                          ": the records are out of key order, and their alpha keys sort under the "
                          "sort order \"" +
                          h_.sort_name + "\", which the engine cannot reproduce");
        // The table is written anew in key order (half the budget for its
        // sort, half for the secondary indexes that are fed from it).
        xbuilds.clear();
        xbuilds = XBuilds(budget / 2, x_headers);
        leaves.clear();
        const int sort_len = KeySortLength(order);
        xindex::KeySorter sorter(*fs_, SortSpec(sort_len), budget / 2, static_cast<size_t>(rs));
        sorter.Reserve(table.records());
        DataFileReader again(src, h_, path_);
        std::vector<uint8_t> key(static_cast<size_t>(sort_len));
        uint64_t seq = 0;
        while (const uint8_t* rec = again.Next()) {
          KeySortBytes(order, rec, key.data());
          sorter.Add(key.data(), key.size(), static_cast<int64_t>(++seq), rec);
        }
        sorter.Finish(false);
        DataFileWriter out(commit.Stage(name_), db_header ? *db_header : h_.raw, rs, h_.block_size);
        uint64_t at = 0;
        while (const uint8_t* e = sorter.NextBytes()) {
          const uint8_t* rec = e + sort_len + 8;
          out.Add(rec, &blk, &pos);
          if (pos == 0) leaves.push_back({std::vector<uint8_t>(rec, rec + ks), blk, 0});
          ++leaves.back().count;
          FeedX(xbuilds, rec, at++, blk, pos);
        }
        out.Finish();
        data_staged = true;
      }
      Stage(commit, PxTarget(), BuildTree(PxHeader(), ks, PxBlockSize(), leaves));
    } else {
      uint64_t i = 0;
      int blk = 0, pos = 0;
      while (const uint8_t* rec = table.Next(&blk, &pos)) FeedX(xbuilds, rec, i++, blk, pos);
    }
    const uint64_t n = table.records();
    for (XBuild& xb : xbuilds) WriteSecondary(commit, xb, n);
    return data_staged;
  }

  std::string CountText(uint32_t blocks_hold) const {
    return path_ + ": the header counts " + std::to_string(h_.num_records) +
           " records, the blocks hold " + std::to_string(blocks_hold);
  }

  // The paths of every index file of the table, those missing included.
  std::vector<std::string> IndexFiles() const override {
    std::vector<std::string> out;
    if (h_.file_type == kKeyedDb) out.push_back(JoinPath(dir_, PxTarget()));
    for (const auto& ix : sec_) {
      out.push_back(JoinPath(dir_, ix.x_file));
      out.push_back(JoinPath(dir_, YTarget(ix)));
    }
    return out;
  }

  bool InKeyOrder() const {
    if (h_.file_type != kKeyedDb) return true;
    const auto order = CoalesceKeyParts(LeadingKeyParts(h_, h_.key_fields));
    DataFileReader table(*file_, h_, path_);
    std::vector<uint8_t> prev(static_cast<size_t>(h_.record_size));
    bool first = true;
    while (const uint8_t* rec = table.Next()) {
      if (!first && CompareKeys(order, prev.data(), rec) > 0) return false;
      std::memcpy(prev.data(), rec, prev.size());
      first = false;
    }
    return true;
  }

 public:
  void MarkCodepage(const std::string&) override {
    throw Error(ErrorKind::kUnsupported,
                path_ +
                    ": a Paradox table keeps its code page in its header as written; only "
                    "dBASE-family tables can be marked");
  }

  // The new table file is built in a scratch file first (px_convert.h
  // converts its records in place, and a copy of the blob file takes the
  // converted memos), since the index rebuild writes it again in key order
  // where the converted keys no longer are; then staged with every index
  // file, the secondary data files under headers converted as the table's.
  ConvertReport ConvertCodepage(const std::string& to, const ConvertOptions& o) override {
    if (!o.dry_run) RequireExclusive("convert the code page of");
    ConvertReport rep;
    rep.to = core::CanonicalCodepage(to);
    const int number = CodepageNumber(rep.to);
    if (number == 0)
      throw Error(ErrorKind::kUnsupported, path_ +
                                               ": a Paradox header names its code page by a DOS "
                                               "or Windows code page number, and " +
                                               rep.to + " has none");
    if (!h_.has_data_header)
      throw Error(ErrorKind::kUnsupported,
                  path_ + ": a " + VersionText(h_.version) + " table has no code page field");
    rep.from = core::CanonicalCodepage(o.from.empty() ? st_.codepage : o.from);
    rep.from_source = o.from.empty() ? st_.codepage_source : "option";
    rep.mark = "code page field " + std::to_string(number);
    if (rep.from == rep.to && h_.code_page == number) {
      rep.nothing_to_do = true;
      return rep;
    }
    const bool memos = std::any_of(h_.fields.begin(), h_.fields.end(),
                                   [](const FieldDesc& f) { return f.type == kMemo; });
    rep.files.push_back(path_);
    if (memos && !mb_file_.empty()) rep.files.push_back(MbPath());
    for (const auto& p : IndexFiles()) rep.files.push_back(p);
    if (st_.codepage_source == "setting" && o.from.empty())
      rep.notes.push_back("the alias's CODEPAGE setting names " + rep.from + ": it must name " +
                          rep.to + " from now on (or nothing), or the table is read as " +
                          rep.from);
    core::TextConversion c(rep, o.replacement);
    const std::vector<uint8_t> header = ConvertedHeader(h_, number, c, true);
    std::vector<std::vector<uint8_t>> x_headers;
    for (const auto& ix : sec_)
      x_headers.push_back(rep.problem_count == 0 ? ConvertedHeader(ix.x, number, c, false)
                                                 : ix.x.raw);
    auto mb = OpenMb();
    if (o.dry_run) {
      RecordConverter conv(h_, names_, mb.get(), MbPath(), nullptr, 0, c);
      ConvertTableBlocks(*file_, h_, path_, header, conv, rep, nullptr);
      return rep;
    }
    core::Commit commit(*fs_, dir_, name_, file_.get());
    KeepFiles(commit, "convert-codepage", file_->Size() + (mb ? mb->Size() : 0));
    // The blob file as stored (scrambled, where the table is protected and
    // the file follows it), the converted memos written into it in place.
    File* mb_out = nullptr;
    uint32_t mb_key = 0;
    if (memos && mb) {
      auto stored = fs_->Open(JoinPath(dir_, mb_file_), OpenMode::kRead);
      const uint32_t key = HeaderKey(h_.raw);
      if (key && BlobFileIsScrambled(*stored, key)) mb_key = key;
      mb_out = &commit.Stage(mb_file_);
      core::CopyRange(*stored, 0, stored->Size(), *mb_out, 0,
                      MbPath() + ": the file ended while copying it");
    }
    RecordConverter conv(h_, names_, mb.get(), MbPath(), mb_out, mb_key, c);
    if (InKeyOrderConverted(c.tc())) {
      File& out = commit.Stage(name_);
      ConvertTableBlocks(*file_, h_, path_, header, conv, rep, &out);
      if (rep.problem_count > 0) throw c.Refusal(path_);
      if (ReadHeader(out, path_).code_page != number ||
          StageIndexes(commit, &out, &header, &x_headers))
        throw Error(ErrorKind::kIO, path_ + ": the new table file does not check out");
    } else {
      // The index rebuild writes the table again, in the new key order.
      ScratchCopy converted(*fs_);
      ConvertTableBlocks(*file_, h_, path_, header, conv, rep, &converted.file());
      if (rep.problem_count > 0) throw c.Refusal(path_);
      if (!StageIndexes(commit, &converted.file(), &header, &x_headers))
        throw Error(ErrorKind::kIO, path_ + ": the converted records were not put in key order");
    }
    Finish(commit, /*forget_codepage=*/true);
    return rep;
  }

  // Whether the records stay in key order once their keys are converted.
  bool InKeyOrderConverted(const core::Transcoder& tc) const {
    if (h_.file_type != kKeyedDb || tc.identity()) return true;
    const auto order = CoalesceKeyParts(LeadingKeyParts(h_, h_.key_fields));
    DataFileReader table(*file_, h_, path_);
    std::vector<uint8_t> prev(static_cast<size_t>(h_.record_size)), rec(prev.size());
    bool first = true;
    while (const uint8_t* r = table.Next()) {
      std::memcpy(rec.data(), r, rec.size());
      ConvertKeyFields(h_, tc, rec.data());
      if (!first && CompareKeys(order, prev.data(), rec.data()) > 0) return false;
      prev.swap(rec);
      first = false;
    }
    return true;
  }

  // The password as the table's code page has it (a character it cannot
  // hold is no character of the table's password); its copy is wiped.
  bool CheckPassword(const std::string& password) override {
    const uint32_t stored = HeaderKey(h_.raw);
    if (stored == 0) return TableHandle::CheckPassword(password);
    std::string bytes = codec_->FromUtf8(password);
    const bool match = bytes.size() <= kMaxPasswordBytes && PasswordChecksum(bytes) == stored;
    WipeSecret(bytes.data(), bytes.size());
    return match;
  }

  VerifyReport Verify() override {
    VerifyReport rep;
    const core::Findings out(rep, path_, Severity::kDamage);
    // One pass over the table, a block at a time: what the checks need of
    // each record is taken as it passes (its blob values read and let go,
    // the primary key order, a digest of each secondary index's entries),
    // so memory stays that of a block, whatever the table's size.
    std::vector<ChainBlock> chain;
    std::vector<std::string> chain_flaws;  // the records still read
    BlockFile blocks(*file_, h_, path_);
    try {
      chain = WalkChain(blocks, h_, path_, &chain_flaws);
    } catch (const Error& e) {
      out.Add(e.what());
      return rep;
    }
    for (auto& t : chain_flaws) out.Add(Severity::kHazard, std::move(t));
    const int rs = h_.record_size;
    uint64_t in_blocks = 0;
    for (const auto& b : chain) in_blocks += static_cast<uint64_t>(b.records);
    if (in_blocks != h_.num_records) out.Add(CountText(static_cast<uint32_t>(in_blocks)));
    auto mb = OpenMb();
    const core::Findings blob_out = out.For(MbPath());
    if (mb_file_.empty() && HasBlobFields()) blob_out.Add(MissingMbText());
    if (MbInTheClear()) blob_out.Add(Severity::kHazard, ClearMbText());
    size_t shown = 0;
    PrimaryScan primary(LeadingKeyParts(h_, h_.key_fields));
    std::vector<EntryDigest> want(sec_.size());
    std::vector<uint8_t> xrec;
    std::vector<uint8_t> buf;
    size_t n = 0;
    try {
      for (const auto& b : chain) {
        blocks.Read(b.number, &buf);
        for (int k = 0; k < b.records; ++k) {
          const uint8_t* rec = buf.data() + 6 + static_cast<size_t>(k) * rs;
          const auto recno = static_cast<int64_t>(++n);
          Record r = Decode(rec, recno, mb.get());
          for (auto& u : r.unreadable)
            if (shown++ < kMaxValueFindings)
              blob_out.At(r.recno, names_[u.field], std::move(u.text));
          if (h_.file_type == kKeyedDb) primary.Add(rec, rs, KeySize(), k == 0);
          for (size_t i = 0; i < sec_.size(); ++i) {
            const SecondaryIndex& ix = sec_[i];
            xrec.assign(static_cast<size_t>(ix.x.record_size), 0);
            MakeXRecord(ix, h_, rec, recno, 0, 0, xrec.data());
            want[i].Add(xrec.data(), EntryIdentLength(ix));
          }
        }
      }
    } catch (const Error& e) {
      out.Add(e.what());
      return rep;
    }
    if (shown > kMaxValueFindings)
      blob_out.Add("... and " + std::to_string(shown - kMaxValueFindings) +
                   " more: blob values that cannot be read");
    if (h_.file_type == kKeyedDb) VerifyPrimary(primary, chain, out);
    for (size_t i = 0; i < sec_.size(); ++i) VerifySecondary(sec_[i], want[i], n, out);
    return rep;
  }

 private:
  // A secondary index being rebuilt: its sort order, its sorter (sort key,
  // position of the record, the X record as payload) and whether its alpha
  // values so far hold only characters every collation orders alike.
  struct XBuild {
    const SecondaryIndex* ix = nullptr;
    std::vector<KeyPart> key;
    int sort_len = 0;
    std::unique_ptr<xindex::KeySorter> sorter;
    bool plain = true;
    std::vector<uint8_t> xrec, sort_key;
    std::vector<uint8_t> header;  // of the new data file
  };

  static xindex::KeySpec SortSpec(int length) {
    xindex::KeySpec s;
    s.type = 'C';
    s.length = length;
    return s;
  }

  // One XBuild per secondary index, sharing `budget` by entry size.
  std::vector<XBuild> XBuilds(size_t budget,
                              const std::vector<std::vector<uint8_t>>* headers) const {
    std::vector<XBuild> out;
    size_t weights = 0;
    for (const auto& ix : sec_) {
      XBuild xb;
      xb.ix = &ix;
      xb.header = headers ? (*headers)[out.size()] : ix.x.raw;
      // The order the index is kept in: as the file has it now where that
      // tells more than the header (case-insensitive), and never a byte
      // order that the table's collation might not share.
      xb.key = CoalesceKeyParts(KeyOrderOf(ix));
      xb.sort_len = KeySortLength(xb.key);
      xb.xrec.resize(static_cast<size_t>(ix.x.record_size));
      xb.sort_key.resize(static_cast<size_t>(xb.sort_len));
      weights += static_cast<size_t>(xb.sort_len + 8 + ix.x.record_size);
      out.push_back(std::move(xb));
    }
    for (XBuild& xb : out) {
      const size_t w =
          static_cast<size_t>(xb.sort_len) + 8 + static_cast<size_t>(xb.ix->x.record_size);
      const size_t share = static_cast<size_t>(
          static_cast<double>(budget) * static_cast<double>(w) / static_cast<double>(weights));
      xb.sorter = std::make_unique<xindex::KeySorter>(*fs_, SortSpec(xb.sort_len), share,
                                                      static_cast<size_t>(xb.ix->x.record_size));
      xb.sorter->Reserve(static_cast<uint64_t>(st_.live_records));
    }
    return out;
  }

  // The X record of the table's record `i` (0-based, in the order of the
  // table file being built), at block `blk`, position `pos`.
  void FeedX(std::vector<XBuild>& xbuilds, const uint8_t* rec, uint64_t i, int blk, int pos) const {
    for (XBuild& xb : xbuilds) {
      MakeXRecord(*xb.ix, h_, rec, static_cast<int64_t>(i + 1), blk, pos, xb.xrec.data());
      if (xb.plain) xb.plain = PlainAlphaRecord(xb.ix->x_key, xb.xrec.data());
      KeySortBytes(xb.key, xb.xrec.data(), xb.sort_key.data());
      xb.sorter->Add(xb.sort_key.data(), xb.sort_key.size(), static_cast<int64_t>(i + 1),
                     xb.xrec.data());
    }
  }

  // Writes the X file and its tree from the sorted X records.  Where the
  // collation might order the alpha values otherwise than their bytes, the
  // existing file must hold the same records in the same order (else the
  // engine cannot tell the order, and says so).
  void WriteSecondary(core::Commit& commit, XBuild& xb, uint64_t n) {
    const SecondaryIndex& ix = *xb.ix;
    const int xrs = ix.x.record_size;
    xb.sorter->Finish(false);
    const Error cannot(ErrorKind::kUnsupported,
                       JoinPath(dir_, ix.x_file) +
                           ": the index orders alpha values under the sort order \"" +
                           h_.sort_name + "\", which the engine cannot reproduce for these values");
    std::unique_ptr<File> old_file;
    std::unique_ptr<DataFileReader> old;
    int ident = 0;
    if (!ByteOrderIsCollationFor(ix) && !xb.plain) {
      try {
        const std::string xp = JoinPath(dir_, ix.x_file);
        old_file = fs_->Open(xp, OpenMode::kRead);
        old = std::make_unique<DataFileReader>(*old_file, ix.x, xp);
      } catch (const Error&) {
        old.reset();
      }
      if ((old ? old->records() : 0) != n) throw cannot;
      for (int f : ix.db_fields) ident += h_.fields[f].size;
      if (h_.file_type == kKeyedDb) ident += KeySize();
    }
    DataFileWriter out(commit.Stage(ix.x_file), xb.header, xrs, ix.x.block_size);
    Header y = YHeader(ix);
    const int yks = y.record_size - 6;
    std::vector<TreeEntry> leaves;
    int blk = 0, pos = 0;
    while (const uint8_t* e = xb.sorter->NextBytes()) {
      const uint8_t* xrec = e + xb.sort_len + 8;
      if (old) {
        const uint8_t* was = nullptr;
        try {
          was = old->Next();
        } catch (const Error&) {
        }
        if (!was || std::memcmp(was, xrec, static_cast<size_t>(ident)) != 0) throw cannot;
      }
      out.Add(xrec, &blk, &pos);
      if (pos == 0) leaves.push_back({std::vector<uint8_t>(xrec, xrec + yks), blk, 0});
      ++leaves.back().count;
    }
    out.Finish();
    xb.sorter.reset();
    Stage(commit, YTarget(ix), BuildTree(y.raw, yks, y.block_size, leaves));
  }

  // What the listing has for the table, to files_ and odd_files_.
  void TakeListing(const core::DirListing& listing) {
    core::TableFiles found = core::FindTableFiles(listing, TableFilesOf(name_));
    files_ = std::move(found.files);
    odd_files_ = std::move(found.odd);
  }

  // `listed`: files_ already holds what the directory's listing has for
  // the table.
  void Load(bool listed = false) {
    h_ = ReadHeader(*file_, path_);
    if (h_.file_type != kKeyedDb && h_.file_type != kUnkeyedDb)
      throw Error(ErrorKind::kUnsupported, path_ + " is a Paradox index file (file type " +
                                               std::to_string(h_.file_type) + "), not a table");
    // The caller's code page wins over the header's (the sort order's when
    // the header names none).
    codec_ = std::make_unique<core::TextCodec>(options_.codepage.empty() ? CodepageName(h_)
                                                                         : options_.codepage);
    names_.clear();
    for (const auto& f : h_.fields) names_.push_back(codec_->ToUtf8(f.raw_name));
    if (!listed) TakeListing(*core::CurrentListing(listings_.get(), *fs_, dir_));
    const std::string stem = core::StemOf(name_);
    px_file_ = core::FindCompanion(files_, name_, ".PX").value_or("");
    mb_file_ = core::FindCompanion(files_, name_, ".MB").value_or("");
    sec_ = FindSecondaryIndexes(*fs_, dir_, files_, stem, h_, names_, *codec_);
    // The primary, blob and secondary index files stay locked as the table
    // file is.
    std::vector<std::string> companions = {px_file_, mb_file_};
    for (const auto& ix : sec_) companions.insert(companions.end(), {ix.x_file, ix.y_file});
    locks_.Hold(*fs_, dir_, path_, companions, exclusive_);

    st_ = TableStructure();
    st_.format = TableFormat::kParadox;
    st_.version = VersionText(h_.version);
    st_.version_byte = h_.version;
    st_.header_records = h_.num_records;
    st_.record_size = h_.record_size;
    st_.codepage = codec_->charset();
    st_.codepage_source = !options_.codepage.empty() ? options_.codepage_source
                          : h_.code_page != 0        ? "mark"
                                                     : "default";
    st_.codepage_byte = h_.code_page;
    st_.sort_order_byte = h_.sort_order;
    st_.sort_order = h_.sort_name.empty() ? (h_.sort_order == 0 ? "ascii" : "") : h_.sort_name;
    st_.password_protected = h_.encrypted();
    const bool keyed = h_.file_type == kKeyedDb;
    for (size_t i = 0; i < h_.fields.size(); ++i)
      st_.fields.push_back(
          MakeFieldInfo(h_.fields[i], names_[i], keyed && static_cast<int>(i) < h_.key_fields));
    if (keyed) {
      IndexInfo pi;
      for (int i = 0; i < h_.key_fields; ++i) pi.Fields += (i ? ";" : "") + names_[i];
      pi.Options = ixPrimary | ixUnique;
      pi.File = px_file_;
      st_.indexes.push_back(pi);
    }
    for (const auto& ix : sec_) st_.indexes.push_back(ix.info);
    if (mb_file_.empty() && HasBlobFields()) st_.warnings.push_back(MissingMbText());
    chain_.clear();
    chain_starts_.clear();
    BlockFile blocks(*file_, h_, path_);
    chain_ = WalkChain(blocks, h_, path_, nullptr);
    int64_t total = 0;
    for (const auto& b : chain_) {
      chain_starts_.push_back(total + 1);
      total += b.records;
    }
    st_.live_records = total;
  }

  void RequireExclusive(const char* what) const {
    if (!exclusive_)
      throw Error(ErrorKind::kInvalid,
                  std::string("To ") + what + " " + path_ + " it must be opened exclusively");
  }

  // Repair with RepairOptions::memo (px_memo_salvage.h).
  RepairReport SalvageMemo(const RepairOptions& options) {
    if (!options.dry_run) RequireExclusive("repair");
    if (!HasBlobFields())
      throw Error(ErrorKind::kUnsupported, path_ + ": the table has no memo or blob fields");
    auto mb = OpenMb();
    // A new blob file's name takes the letter case of the table's.
    const bool lower = core::ExtensionOf(name_) != core::UpperAscii(core::ExtensionOf(name_));
    const std::string mb_name =
        !mb_file_.empty() ? mb_file_ : core::StemOf(name_) + (lower ? ".mb" : ".MB");
    return SalvageBlobFile(
        {*file_, h_, name_, path_, mb.get(), mb_name, JoinPath(dir_, mb_name), names_},
        options.dry_run, [&](uint64_t room, const auto& stage) {
          core::Commit commit(*fs_, dir_, name_, file_.get());
          KeepFiles(commit, "repair", room);
          stage(commit);
          Finish(commit);
        });
  }

  bool HasBlobFields() const {
    for (const auto& f : h_.fields)
      if (IsBlobType(f.type)) return true;
    return false;
  }
  std::string MbPath() const {
    return JoinPath(dir_, mb_file_.empty() ? core::StemOf(name_) + ".MB" : mb_file_);
  }
  std::string MissingMbText() const {
    const auto odd = core::OddCompanions(*fs_, dir_, name_, {".MB"}, odd_files_);
    return "Blob file " +
           (odd.empty() ? MbPath() + " is missing" : odd.front() + ", not a blob file") +
           ": the blob values stored in it are given as null";
  }

  // A protected table's blob file stored in the clear (some writers leave
  // it so): the table's own application unscrambles it and misreads it.
  bool MbInTheClear() const {
    const uint32_t key = HeaderKey(h_.raw);
    if (!key || mb_file_.empty()) return false;
    auto f = fs_->Open(JoinPath(dir_, mb_file_), OpenMode::kRead);
    return !BlobFileIsScrambled(*f, key);
  }
  std::string ClearMbText() const {
    return MbPath() +
           ": the table is password-protected but its blob file is stored in the clear, where "
           "the table's own application expects it scrambled";
  }
  // The blob file as it stands, scrambled under the table's key (a piece
  // cut short at the end of a damaged file stays as it is).
  void StageScrambledMb(core::Commit& commit) {
    const uint32_t key = HeaderKey(h_.raw);
    auto in = fs_->Open(JoinPath(dir_, mb_file_), OpenMode::kRead);
    core::CopyRange(*in, 0, in->Size(), commit.Stage(mb_file_), 0,
                    MbPath() + ": the file changed while it was repaired",
                    [&](uint64_t, uint8_t* bytes, size_t n) {
                      ScrambleBlob(key, bytes, n / kScrambleChunk * kScrambleChunk);
                    });
  }

  // The blob file, read unscrambled where the table's protection has it
  // scrambled.
  std::unique_ptr<File> OpenMb() const {
    if (mb_file_.empty()) return nullptr;
    auto f = fs_->Open(JoinPath(dir_, mb_file_), OpenMode::kRead);
    const uint32_t key = HeaderKey(h_.raw);
    if (key && BlobFileIsScrambled(*f, key)) return UnscrambledReader(std::move(f), key);
    return f;
  }

  // What a search for the remains of removed records reads (px_salvage.h).
  RemainsInput RemainsOf(File* mb) const {
    return RemainsInput{
        *file_,   h_,      path_,  mb,
        MbPath(), *codec_, names_, [this, mb](const uint8_t* rec) {
                          return Decode(rec, 0, mb); }};
  }

  Record Decode(const uint8_t* rec, int64_t recno, File* mb) const {
    Record r;
    r.recno = recno;
    r.values.reserve(h_.fields.size());
    for (size_t i = 0; i < h_.fields.size(); ++i) {
      const FieldDesc& f = h_.fields[i];
      const uint8_t* p = rec + f.offset;
      if (!IsBlobType(f.type)) {
        r.values.push_back(DecodeScalar(f, p, *codec_));
        continue;
      }
      Value v;
      std::string bytes;
      try {
        bytes = ReadBlobValue(mb, mb_file_.empty() ? MbPath() : mb_file_, f, p, recno, names_[i]);
      } catch (const Error& e) {
        // The other values of the record are still given; this one is null.
        r.values.push_back(std::move(v));
        r.unreadable.push_back({i, MbPath(), path_ + ": " + e.what()});
        continue;
      }
      if (!bytes.empty() || !IsBlank(p, f.size)) {
        if (f.type == kMemo) {
          v.kind = Value::kText;
          v.s = codec_->ToUtf8(bytes);
        } else {
          v.kind = Value::kBinary;
          v.s = std::move(bytes);
        }
      }
      r.values.push_back(std::move(v));
    }
    return r;
  }

  // The same from the file as it stands (read a block at a time); an
  // unreadable file tells nothing.
  std::vector<KeyPart> KeyOrderOf(const SecondaryIndex& ix) const {
    std::vector<KeyPart> ci = ix.x_key;
    for (size_t i = 0; i < ix.db_fields.size() && i < ci.size(); ++i) ci[i].case_insensitive = true;
    bool in_order = true, in_ci_order = true;
    try {
      const std::string xp = JoinPath(dir_, ix.x_file);
      auto f = fs_->Open(xp, OpenMode::kRead);
      DataFileReader old(*f, ix.x, xp);
      if (old.records() < 2) return ix.x_key;
      std::vector<uint8_t> prev(static_cast<size_t>(ix.x.record_size));
      bool first = true;
      while (const uint8_t* r = old.Next()) {
        if (!first) {
          if (in_order && CompareKeys(ix.x_key, prev.data(), r) > 0) in_order = false;
          if (in_ci_order && CompareKeys(ci, prev.data(), r) > 0) in_ci_order = false;
          if (!in_order && !in_ci_order) break;
        }
        std::memcpy(prev.data(), r, prev.size());
        first = false;
      }
    } catch (const Error&) {
      return ix.x_key;
    }
    if (in_order) return ix.x_key;
    return in_ci_order ? ci : ix.x_key;
  }

  // The index's sort key; case-insensitive when the existing file is in
  // case-insensitive order but not in byte order.
  std::vector<KeyPart> KeyOrderOf(const SecondaryIndex& ix, const std::vector<uint8_t>& old) const {
    const int xrs = ix.x.record_size;
    const size_t on = old.size() / xrs;
    auto sorted = [&](const std::vector<KeyPart>& parts) {
      for (size_t i = 1; i < on; ++i)
        if (CompareKeys(parts, old.data() + (i - 1) * xrs, old.data() + i * xrs) > 0) return false;
      return true;
    };
    if (on < 2 || sorted(ix.x_key)) return ix.x_key;
    std::vector<KeyPart> ci = ix.x_key;
    for (size_t i = 0; i < ix.db_fields.size() && i < ci.size(); ++i) ci[i].case_insensitive = true;
    return sorted(ci) ? ci : ix.x_key;
  }

  bool ByteOrderIsCollationFor(const SecondaryIndex& ix) const {
    bool alpha = false;
    for (int f : ix.db_fields) alpha = alpha || h_.fields[f].type == kAlpha;
    if (h_.file_type == kKeyedDb)
      for (int i = 0; i < h_.key_fields; ++i) alpha = alpha || h_.fields[i].type == kAlpha;
    return !alpha || h_.sort_name.empty() || h_.sort_name == "ascii";
  }

  // True when every alpha byte of the sort key is a digit, an upper-case
  // letter, a space or padding: characters every collation orders alike.
  bool PlainAlpha(const SecondaryIndex& ix, const std::vector<const uint8_t*>& xrecs) const {
    return PlainAlpha(ix.x_key, xrecs);
  }
  static bool PlainAlpha(const std::vector<KeyPart>& parts,
                         const std::vector<const uint8_t*>& xrecs) {
    for (const uint8_t* r : xrecs)
      if (!PlainAlphaRecord(parts, r)) return false;
    return true;
  }
  static bool PlainAlphaRecord(const std::vector<KeyPart>& parts, const uint8_t* r) {
    for (const auto& k : parts) {
      if (k.type != kAlpha) continue;
      for (int i = 0; i < k.size; ++i) {
        uint8_t c = r[k.offset + i];
        if (!(c == 0 || c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
      }
    }
    return true;
  }

  // Alpha keys sort by bytes only under the plain "ascii" order.
  bool ByteOrderIsCollation(int nkey) const {
    bool alpha = false;
    for (int i = 0; i < nkey; ++i) alpha = alpha || h_.fields[i].type == kAlpha;
    return !alpha || h_.sort_name.empty() || h_.sort_name == "ascii";
  }

  int KeySize() const {
    int s = 0;
    for (int i = 0; i < h_.key_fields; ++i) s += h_.fields[i].size;
    return s;
  }

  std::string PxTarget() const { return px_file_.empty() ? core::StemOf(name_) + ".PX" : px_file_; }

  // The existing .PX header when it fits the table, else a new one.
  std::vector<uint8_t> PxHeader() const {
    if (auto h = OldTreeHeader(px_file_, kPrimaryIndex, h_.fields, h_.key_fields)) return h->raw;
    HeaderSpec s;
    s.file_type = kPrimaryIndex;
    s.version = h_.version;
    s.block_kib = h_.version == 3 ? h_.block_kib : 2;
    s.sort_order = h_.sort_order;
    s.table_name = name_;
    s.fields.assign(h_.fields.begin(), h_.fields.begin() + h_.key_fields);
    for (auto& f : s.fields) f.raw_name.clear();
    return BuildHeader(s);
  }
  int PxBlockSize() const {
    if (auto h = OldTreeHeader(px_file_, kPrimaryIndex, h_.fields, h_.key_fields))
      return h->block_size;
    return h_.version == 3 ? h_.block_size : 2048;
  }

  std::string YTarget(const SecondaryIndex& ix) const {
    if (!ix.y_file.empty()) return ix.y_file;
    std::string ext = core::ExtensionOf(ix.x_file);
    return core::StemOf(ix.x_file) + ext.substr(0, 1) + (ext[1] == 'x' ? "y" : "Y") + ext.substr(2);
  }

  Header YHeader(const SecondaryIndex& ix) const {
    const int type = ix.composite ? kSecondaryYG : kSecondaryY;
    if (auto h = OldTreeHeader(ix.y_file, type, ix.x.fields, ix.x.num_fields - 1)) return *h;
    HeaderSpec s;
    s.file_type = type;
    s.version = ix.x.version;
    s.block_kib = 2;
    s.sort_order = ix.x.sort_order;
    s.table_name = name_;
    s.fields.assign(ix.x.fields.begin(), ix.x.fields.end() - 1);
    for (auto& f : s.fields) f.raw_name.clear();
    auto raw = BuildHeader(s);
    return ParseHeader(raw, raw.size(), YTarget(ix));
  }

  // A tree file's header, if it exists, parses, and carries `n` fields laid
  // out as the first `n` of `fields`.
  std::optional<Header> OldTreeHeader(const std::string& file, int type,
                                      const std::vector<FieldDesc>& fields, int n) const {
    if (file.empty()) return std::nullopt;
    try {
      auto f = fs_->Open(JoinPath(dir_, file), OpenMode::kRead);
      Header h = ReadHeader(*f, JoinPath(dir_, file));
      if (h.file_type != type || h.num_fields != n) return std::nullopt;
      for (int i = 0; i < n; ++i)
        if (h.fields[i].type != fields[i].type || h.fields[i].size != fields[i].size)
          return std::nullopt;
      return h;
    } catch (const Error&) {
      return std::nullopt;
    }
  }

  static void Stage(core::Commit& c, const std::string& target, const std::vector<uint8_t>& bytes) {
    File& f = c.Stage(target);
    f.WriteAt(0, bytes.data(), bytes.size());
  }

  // `forget_codepage`: the code page the open was told to read the text in
  // no longer holds (the text was converted).
  void Finish(core::Commit& commit, bool forget_codepage = false) {
    commit.ApplyThen([&] {
      if (forget_codepage) options_.codepage.clear();
      if (auto f = commit.TakeFile(name_)) file_ = std::move(f);
      locks_.Adopt(commit);
      Load();
    });
    step_notes_ = catalog::CommitNotes(commit, path_);
  }

  // The table's files now: the table, its primary index, its blob file and
  // its secondary index files (those missing are passed over).
  std::vector<std::string> TableFiles() const {
    std::vector<std::string> out = {name_};
    if (h_.file_type == kKeyedDb) out.push_back(PxTarget());
    if (!mb_file_.empty()) out.push_back(mb_file_);
    for (const auto& ix : sec_) {
      out.push_back(ix.x_file);
      out.push_back(YTarget(ix));
    }
    return out;
  }

  // Prepares `commit` to keep the files it replaces as the table's earlier
  // generation (catalog/keep_policy.h); `room`: the bytes the step writes.
  void KeepFiles(core::Commit& commit, const char* step, uint64_t room) {
    step_notes_.clear();
    catalog::KeepRequest request;
    request.step = step;
    request.table_files = TableFiles();
    request.records = StoredRecords();
    request.deleted = 0;
    request.room = room;
    catalog::KeepReplacedFiles(commit, *fs_, dir_, name_, files_, options_, std::move(request));
  }

  // What the primary checks need of the table's records, gathered as they
  // pass: where the key order breaks (judged once every record is seen,
  // since whether byte order may be judged depends on them all), and the
  // key of each block's first record.
  struct PrimaryScan {
    explicit PrimaryScan(std::vector<KeyPart> key_parts) : parts(std::move(key_parts)) {}
    void Add(const uint8_t* rec, int rs, int key_size, bool first_of_block) {
      ++n;
      if (plain) plain = PlainAlphaRecord(parts, rec);
      if (first_of_block)
        first_keys.emplace_back(reinterpret_cast<const char*>(rec), static_cast<size_t>(key_size));
      if (n > 1) {
        const int c = CompareKeys(parts, prev.data(), rec);
        if (c == 0 && repeats.size() < kShown) repeats.push_back(n);
        if (c > 0 && disorder.size() < kShown) disorder.push_back(n);
      }
      prev.assign(rec, rec + rs);
    }
    static constexpr size_t kShown = 20;
    std::vector<KeyPart> parts;
    bool plain = true;
    int64_t n = 0;
    std::vector<uint8_t> prev;
    std::vector<int64_t> repeats, disorder;  // record numbers, the first kShown of each
    std::vector<std::string> first_keys;     // per block with records
  };

  void VerifyPrimary(const PrimaryScan& scan, const std::vector<ChainBlock>& chain,
                     const core::Findings& out) {
    // Under a collation the engine does not know, byte order proves nothing
    // unless the keys hold only characters every collation orders alike.
    const bool judge = ByteOrderIsCollation(h_.key_fields) || scan.plain;
    std::vector<std::pair<int64_t, bool>> found;  // record, repeats (else out of order)
    for (int64_t r : scan.repeats) found.emplace_back(r, true);
    if (judge)
      for (int64_t r : scan.disorder) found.emplace_back(r, false);
    std::sort(found.begin(), found.end());
    if (found.size() > PrimaryScan::kShown) found.resize(PrimaryScan::kShown);
    for (const auto& [r, same] : found)
      out.At(r, std::string(),
             path_ + ": record " + std::to_string(r) +
                 (same ? " repeats the key of the record before it" : " is out of key order"));
    if (px_file_.empty()) {
      // The records are all there; Paradox itself will not open the table.
      out.For(JoinPath(dir_, PxTarget()))
          .Add(Severity::kHazard,
               path_ + ": the primary index (" + core::StemOf(name_) + ".PX) is missing");
      return;
    }
    const std::string px_path = JoinPath(dir_, px_file_);
    const core::Findings px_out = out.For(px_path);
    try {
      auto f = fs_->Open(px_path, OpenMode::kRead);
      Header px = ReadHeader(*f, px_path);
      if (px.file_type != kPrimaryIndex || px.num_fields != h_.key_fields) {
        px_out.Add(px_path + ": is not the primary index of this table's key");
        return;
      }
      std::vector<std::string> tree_flaws;
      auto leaves = ReadTreeLeaves(*f, px, px_path, &tree_flaws);
      for (auto& t : tree_flaws) px_out.Add(std::move(t));
      std::vector<ChainBlock> used;
      for (const auto& b : chain)
        if (b.records > 0) used.push_back(b);
      if (leaves.size() != used.size()) {
        px_out.Add(px_path + ": the index lists " + std::to_string(leaves.size()) +
                   " data blocks, the table has " + std::to_string(used.size()));
        return;
      }
      const int ks = KeySize();
      for (size_t i = 0; i < used.size(); ++i) {
        const TreeEntry& e = leaves[i];
        if (e.child != used[i].number || e.count != used[i].records ||
            i >= scan.first_keys.size() ||
            std::memcmp(e.key.data(), scan.first_keys[i].data(), ks) != 0)
          px_out.Add(px_path + ": entry " + std::to_string(i + 1) + " does not match data block " +
                     std::to_string(used[i].number));
      }
    } catch (const Error& e) {
      px_out.Add(e.what());
    }
  }

  // The bytes of an index entry that say which record it is for: the index
  // fields and the primary key (the block hints after them may lag behind).
  int EntryIdentLength(const SecondaryIndex& ix) const {
    int ident = 0;
    for (int dbf : ix.db_fields) ident += h_.fields[dbf].size;
    if (h_.file_type == kKeyedDb) ident += KeySize();
    return ident;
  }

  // `want`: the digest of the entries the table's n records call for.
  void VerifySecondary(const SecondaryIndex& ix, const EntryDigest& want, size_t n,
                       const core::Findings& table_out) {
    const std::string xp = JoinPath(dir_, ix.x_file);
    const core::Findings out = table_out.For(xp);
    try {
      auto f = fs_->Open(xp, OpenMode::kRead);
      BlockFile blocks(*f, ix.x, xp);
      std::vector<std::string> chain_flaws;
      auto xchain = WalkChain(blocks, ix.x, xp, &chain_flaws);
      for (auto& t : chain_flaws) out.Add(Severity::kHazard, std::move(t));
      std::vector<uint8_t> xdata, buf;
      for (const auto& b : xchain) {
        blocks.Read(b.number, &buf);
        xdata.insert(xdata.end(), buf.begin() + 6,
                     buf.begin() + 6 + static_cast<std::ptrdiff_t>(b.records) * ix.x.record_size);
      }
      const int xrs = ix.x.record_size;
      const size_t xn = xdata.size() / xrs;
      // A non-maintained index is brought up to date only when it is used:
      // lagging behind the table is its normal state.
      if (xn != n)
        out.Add(ix.maintained ? Severity::kDamage : Severity::kNote,
                xp + ": the index holds " + std::to_string(xn) + " entries for " +
                    std::to_string(n) + " records" +
                    (ix.maintained ? ""
                                   : " (it is not maintained: Paradox brings it up to date "
                                     "when it is used)"));
      std::vector<const uint8_t*> xptrs(xn);
      for (size_t i = 0; i < xn; ++i) xptrs[i] = xdata.data() + i * xrs;
      const std::vector<KeyPart> key = KeyOrderOf(ix, xdata);
      const bool judge = ByteOrderIsCollationFor(ix) || PlainAlpha(ix, xptrs);
      for (size_t i = 1; judge && i < xn; ++i)
        if (CompareKeys(key, xdata.data() + (i - 1) * xrs, xdata.data() + i * xrs) > 0) {
          out.Add(xp + ": entry " + std::to_string(i + 1) + " is out of order");
          break;
        }
      // Every record once: the entries the records call for and those the
      // index holds are compared as multisets, by digest.
      EntryDigest have;
      const int ident = EntryIdentLength(ix);
      for (size_t i = 0; i < xn; ++i) have.Add(xdata.data() + i * xrs, ident);
      if (ix.maintained && !(want == have))
        out.Add(xp + ": the index entries do not match the table's records");
      if (ix.unique) {
        for (size_t i = 1; i < xn; ++i) {
          std::vector<KeyPart> head(
              ix.x_key.begin(),
              ix.x_key.begin() + static_cast<std::ptrdiff_t>(ix.db_fields.size()));
          if (CompareKeys(head, xdata.data() + (i - 1) * xrs, xdata.data() + i * xrs) == 0) {
            out.Add(xp + ": the unique index holds a key twice (entry " + std::to_string(i + 1) +
                    ")");
            break;
          }
        }
      }
      if (ix.y_file.empty()) {
        out.For(JoinPath(dir_, YTarget(ix)))
            .Add(xp + ": its tree file (" + YTarget(ix) + ") is missing");
        return;
      }
      const std::string yp = JoinPath(dir_, ix.y_file);
      auto yf = fs_->Open(yp, OpenMode::kRead);
      Header y = ReadHeader(*yf, yp);
      std::vector<std::string> tree_flaws;
      auto leaves = ReadTreeLeaves(*yf, y, yp, &tree_flaws);
      for (auto& t : tree_flaws) out.For(yp).Add(std::move(t));
      std::vector<ChainBlock> used;
      for (const auto& b : xchain)
        if (b.records > 0) used.push_back(b);
      bool ok = leaves.size() == used.size();
      for (size_t i = 0; ok && i < used.size(); ++i)
        ok = leaves[i].child == used[i].number && leaves[i].count == used[i].records;
      if (!ok) out.For(yp).Add(yp + ": the tree does not match the blocks of " + ix.x_file);
    } catch (const Error& e) {
      out.Add(e.what());
    }
  }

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

}  // namespace

std::unique_ptr<TableHandle> OpenParadoxTable(std::shared_ptr<FileSystem> fs,
                                              const std::string& dir, const std::string& name,
                                              bool exclusive,
                                              const OpenOptions& options,  // its code page
                                              std::shared_ptr<DirectoryListings> listings) {
  core::CheckPlainName(name);
  if (exclusive) {
    const auto listing = core::CurrentListing(listings.get(), *fs, dir);
    const auto files = core::FindTableFiles(*listing, TableFilesOf(name)).files;
    if (auto holder = paradox::FindForeignHolder(*fs, dir, files, name))
      throw BusyError(JoinPath(dir, name) + " is " + *holder);
  }
  std::shared_ptr<const core::DirListing> listing;
  std::string notice;
  auto file = core::OpenLockedTableFile(*fs, dir, name, exclusive, &listing, &notice, options.alone,
                                        listings.get());
  return std::make_unique<ParadoxTable>(fs, dir, name, exclusive, std::move(file), *listing, notice,
                                        options, std::move(listings));
}

}  // namespace engine::drivers
