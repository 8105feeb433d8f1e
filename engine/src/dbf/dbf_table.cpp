// The dBASE-family table driver: opening, structure, record reading and
// checking.  Maintenance (zap, pack, reindex) lives in dbf_maintain.cpp.
#include "dbf/dbf_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/findings.h"
#include "core/first_few.h"
#include "core/listing_cache.h"
#include "core/locked_open.h"
#include "core/names.h"
#include "core/odd_files.h"
#include "core/parallel.h"
#include "core/record_range.h"
#include "core/scratch.h"
#include "core/work.h"
#include "dbf/dbf_values.h"
#include "drivers.h"
#include "engine/error.h"
#include "xindex/discovery.h"
#include "xindex/index_settings.h"

namespace engine::dbf {
namespace {

// At 100 bytes a record this gives 41943 records per read (4194304 / 100, rounded down), so a
// scan's memory stays bounded however large the table is, as long as a single record fits in a
// chunk.
constexpr size_t kChunkBytes = 4u << 20;
// The memo read window of a sequential reader (OpenOptions::sequential).
constexpr size_t kSequentialMemoWindow = size_t{1} << 20;

// Of the `n` whole records stored from record index `first` (0-based), how
// many in a row, from the first, begin with a delete flag (' ' or '*').
int64_t RecordsWithFlags(File& f, const DbfLayout& L, int64_t first, int64_t n) {
  const size_t reclen = static_cast<size_t>(L.record_length);
  // A record longer than the chunk makes the quotient 0; the floor of 1 keeps the loop moving,
  // with a buffer grown to hold that one record. The record length must be above zero here.
  const int64_t per_chunk = std::max<int64_t>(1, static_cast<int64_t>(kChunkBytes / reclen));
  std::string buf;
  int64_t good = 0;
  while (good < n) {
    const int64_t want = std::min<int64_t>(per_chunk, n - good);
    buf.resize(static_cast<size_t>(want) * reclen);
    const size_t got =
        f.ReadAt(static_cast<uint64_t>(L.RecordOffset(first + good)), buf.data(), buf.size());
    for (int64_t i = 0; i < want; ++i) {
      // A record counts only if its last byte was read. With 10-byte records and 25 bytes got, the
      // first two pass (10 and 20) and the third needs 30, so the count stops there.
      if (static_cast<size_t>(i + 1) * reclen > got) return good;
      const char flag = buf[static_cast<size_t>(i) * reclen];
      if (flag != ' ' && flag != '*') return good;
      ++good;
    }
  }
  return good;
}

// The records of `file` laid out as `L`, by number, for the search for
// index files; the reader holds the file open.
xindex::RecordReader RecordsOf(std::shared_ptr<File> file, const DbfLayout& L) {
  // The reader owns a share of the file and its own copy of the layout, so it stays usable after
  // the caller's variables are gone. Numbers are 1-based, hence the `recno - 1`; a number out of
  // range or a short read gives false and not an exception.
  return [file = std::move(file), L](int64_t recno, std::string* out) {
    if (recno < 1 || recno > L.readable_records) return false;
    out->resize(static_cast<size_t>(L.record_length));
    return file->ReadAt(static_cast<uint64_t>(L.RecordOffset(recno - 1)), out->data(),
                        out->size()) == out->size();
  };
}

// What the index code needs of a table laid out as `L`, its index files aside.
xindex::XTable XTableOf(const std::string& dir, const std::string& name,
                        const std::vector<std::string>& dir_files,
                        const std::vector<std::string>& odd_entries, const DbfLayout& L) {
  xindex::XTable xt;
  xt.dir = dir;
  xt.name = name;
  xt.dir_files = dir_files;
  xt.odd_entries = odd_entries;
  xt.version_byte = L.version;
  xt.foxpro = L.foxpro;
  xt.production_flag = (L.table_flags & 0x01) != 0;
  xt.record_size = L.record_length;
  xt.codepage = L.codepage;
  // Every descriptor, _NullFlags too: key expressions need its null bits.
  for (const auto& f : L.fields) {
    xindex::XField x{f.name, f.type, f.length, f.decimals, f.offset};
    x.null_bit = f.null_bit;
    xt.fields.push_back(x);
  }
  return xt;
}

}  // namespace

namespace {

// The index names of the table's own (its structural index, a single-order
// index of its name) taken by something other than a regular file: never
// read, and a step that would rebuild the table's indexes must not leave
// it behind as if it were none.
std::vector<std::string> OddIndexNames(FileSystem& fs, const std::string& dir,
                                       const std::string& name,
                                       const std::vector<std::string>& dir_files,
                                       const std::vector<std::string>& odd_files) {
  // An extension already taken by a regular file is left out, so only names with no regular file
  // behind them are looked up among the odd entries.
  std::vector<std::string> exts;
  for (const char* ext : {".CDX", ".MDX", ".NSX", ".NDX", ".NTX", ".IDX"})
    if (!core::FindIgnoreCase(dir_files, core::StemOf(name) + ext)) exts.push_back(ext);
  std::vector<std::string> out;
  for (auto& odd : core::OddCompanions(fs, dir, name, exts, odd_files))
    out.push_back(odd +
                  ", not an index file: it is not read, and no step rebuilds the table's "
                  "indexes beside it (move it out of the way first)");
  return out;
}

}  // namespace

// Opens and locks the table file first, then takes the directory listing that came with the
// opening, and only then loads: Load needs the lists TakeListing fills to find the memo, code page
// and index files. An error from the opening or the header leaves no object behind.
DbfTable::DbfTable(std::shared_ptr<FileSystem> fs, std::string dir, std::string name,
                   bool exclusive, OpenOptions options, std::shared_ptr<DirectoryListings> listings)
    : fs_(std::move(fs)),
      dir_(std::move(dir)),
      name_(std::move(name)),
      exclusive_(exclusive),
      options_(std::move(options)),
      listings_(std::move(listings)) {
  // The constructor's parameters have been moved from by now, so from here on only the members
  // hold the directory and the name.
  path_ = JoinPath(dir_, name_);
  std::string notice;
  std::shared_ptr<const core::DirListing> listing;
  file_ = core::OpenLockedTableFile(*fs_, dir_, name_, exclusive_, &listing, &notice,
                                    options_.alone, listings_.get());
  TakeListing(*listing);
  Load(/*listed=*/true);
  // Added after Load, which starts from an empty TableStructure and would wipe out a warning put
  // there earlier.
  if (!notice.empty()) st_.warnings.push_back(notice);
}

// Replaces all three file lists together, so they always describe the same listing. Load runs it
// again when the table is reloaded, since files may have come or gone in the directory by then.
void DbfTable::TakeListing(const core::DirListing& listing) {
  core::TableFilesQuery query;
  query.table = name_;
  query.directory_files = {xindex::kSettingsFileName};
  // An index file named after no table may be this one's (xindex/discovery.h).
  query.claimable = [](const std::string& ext) {
    // IndexKindOfName judges a file name, so the extension is given a one-letter stem to be asked
    // about.
    return xindex::IndexKindOfName("X" + ext).has_value();
  };
  core::TableFiles found = core::FindTableFiles(listing, query);
  dir_files_ = std::move(found.files);
  odd_files_ = std::move(found.odd);
  odd_others_ = std::move(found.odd_others);
}

// Builds everything known about the table from the open file, at first opening and again after a
// repair has swapped the file. The order matters: the record count must be settled before the
// index search reads records, the memo reader must exist before text is sampled, and the code page
// must be chosen before field names reach the index code. A bad header throws; a missing memo or
// an unreadable index only adds a warning.
void DbfTable::Load(bool listed) {
  uint64_t size = file_->Size();
  layout_ = ReadDbfHeader(*file_, path_, size, &header_);
  // header_ must end where the records begin: ApplyRepair writes it out and puts the records
  // straight after it, so any surplus bytes would shift every record.
  if (header_.size() > static_cast<size_t>(layout_.header_length))
    header_.resize(layout_.header_length);
  if (!listed) TakeListing(*core::CurrentListing(listings_.get(), *fs_, dir_));

  st_ = TableStructure();
  // -1 stands for "not counted yet". Counting means reading the whole table, so opening does not
  // pay for it.
  st_.live_records = st_.deleted_records = -1;  // until structure() counts them
  counted_ = false;
  st_.format = layout_.Format();
  st_.version = layout_.VersionText();
  st_.version_byte = layout_.version;
  st_.header_records = layout_.header_records;
  uncounted_records_ = 0;
  uncounted_read_ = false;
  // Both sides are unsigned: without this test a file shorter than its header would make the
  // subtraction below wrap round to a huge record count.
  if (size > static_cast<uint64_t>(layout_.header_length)) {
    // Whole records after the counted ones, each beginning with a delete
    // flag (no end-of-file mark where the count ends): a writer that died
    // before it updated the count.  The file shows them to be records, so
    // they are read; when only some of them look like records, none is.
    const int64_t fit = static_cast<int64_t>((size - static_cast<uint64_t>(layout_.header_length)) /
                                             static_cast<uint64_t>(layout_.record_length));
    // With a 97-byte header, 10-byte records and a file of 148 bytes, 51 / 10 gives room for 5
    // records. If the header counts 3, then 2 are extra: both must begin with a flag for
    // readable_records to become 5. If just the first does, uncounted_records_ is 1 and the
    // readable count stays as it was.
    if (fit > layout_.header_records) {
      const int64_t extra = fit - layout_.header_records;
      // header_records used as a 0-based index is the first record past the counted ones.
      uncounted_records_ = RecordsWithFlags(*file_, layout_, layout_.header_records, extra);
      uncounted_read_ = uncounted_records_ == extra;
      if (uncounted_read_) layout_.readable_records = fit;
    }
  }

  st_.record_size = layout_.record_length;
  st_.codepage_byte = layout_.codepage_byte;
  if (layout_.readable_records < layout_.header_records)
    st_.warnings.push_back(
        fmt::format("{}: the header counts {} records, but the file holds only {}", path_,
                    layout_.header_records, layout_.readable_records));
  if (layout_.record_length_from_file) st_.warnings.push_back(RecordLengthText());
  if (uncounted_records_ > 0) st_.warnings.push_back(UncountedText());

  // Memo file.
  memo_.reset();
  memo_name_.clear();
  memo_error_.clear();
  if (layout_.memo_kind != MemoKind::kNone) {
    // No memo problem in this block that is stored in memo_error_ fails the open. The text is kept
    // because ReadMemo and CheckMemo throw it later, for each memo value asked for while memo_ is
    // null, so the other fields can still be read.
    const char* ext = layout_.memo_kind == MemoKind::kFpt ? ".FPT" : ".DBT";
    auto found = core::FindCompanion(dir_files_, name_, ext);
    if (!found) {
      const auto odd = core::OddCompanions(*fs_, dir_, name_, {ext}, odd_files_);
      memo_error_ = odd.empty()
                        ? "Memo file " + JoinPath(dir_, core::StemOf(name_) + ext) + " is missing"
                        : "Memo file " + odd.front() + ", not a memo file";
      st_.warnings.push_back(memo_error_);
    } else {
      memo_name_ = *found;
      // Locked before the reader opens its own: the check for other openers
      // of an exclusive open is quick only while no second open exists.
      locks_.HoldAlso(*fs_, dir_, path_, {memo_name_}, exclusive_);
      // When the reader cannot be made, memo_ stays null but memo_name_ stays set, so MemoPath
      // still names the file that was found.
      try {
        memo_ = std::make_unique<MemoReader>(fs_->Open(JoinPath(dir_, memo_name_), OpenMode::kRead),
                                             layout_.memo_kind);
      } catch (const Error& e) {
        memo_error_ = e.what();
        st_.warnings.push_back(memo_error_);
      }
    }
  }

  cpg_ = ReadCpgFile(*fs_, dir_, dir_files_, name_);
  if (!cpg_.problem.empty()) st_.warnings.push_back(cpg_.problem);
  st_.cpg_file = cpg_.name;
  st_.cpg_codepage = cpg_.codepage;
  // Needs memo_ and cpg_ as set above, and must come before the field list and the index search
  // below, which both use the field names it decodes.
  ChooseTextCodepage();
  for (const auto& f : layout_.fields)
    if (!f.system) st_.fields.push_back(FieldInfoOf(layout_, f));
  // The warning is only for text read by a default: a code page given in the options or by the
  // code page file makes the unknown mark harmless to the reading.
  if (layout_.codepage_defaulted && layout_.codepage_byte != 0 && options_.codepage.empty() &&
      cpg_.codepage.empty())
    st_.warnings.push_back(fmt::format("{}: unknown code page mark {}, text read as {} ({})", path_,
                                       layout_.codepage_byte, layout_.codepage, codepage_.source));

  // Index files: the one list of them, settled here for the whole open.
  index_files_.clear();
  index_blockers_.clear();
  index_notes_.clear();
  missing_production_.clear();
  // For a dBASE II table the four index members stay empty, as cleared above, and no index file is
  // looked for.
  if (!layout_.dbase2) {
    // The reader borrows file_, which outlives the search.
    std::shared_ptr<File> own(file_.get(), [](File*) {});
    // The search gets its own copy of the layout, already with the final record count and code
    // page. The last argument lets it look at other tables of the directory when it has to tell
    // whose an index file is.
    auto found = xindex::DiscoverIndexes(
        *fs_, {XTableOf(dir_, name_, dir_files_, odd_others_, layout_), RecordsOf(own, layout_)},
        options_.index_files, [this](const std::string& other) { return SiblingXTable(other); });
    for (const auto& f : found.files) index_files_.push_back(f.name);
    index_blockers_ = found.blockers;
    // These names count as blockers and not mere notes: while index_blockers_ is not empty,
    // HoldBackWhileIndexesUncertain drops any index rebuild or change of the record count from a
    // repair.
    for (auto& odd : OddIndexNames(*fs_, dir_, name_, dir_files_, odd_files_))
      index_blockers_.push_back(odd);
    index_notes_ = found.warnings;
    index_notes_.insert(index_notes_.end(), index_blockers_.begin(), index_blockers_.end());
    for (const auto& w : index_notes_) st_.warnings.push_back(w);
    // MakeXTable reads index_files_, so it can only be called once the search has filled that
    // list.
    auto xt = MakeXTable(layout_);
    if (auto missing = xindex::MissingProduction(xt)) {
      missing_production_ = *missing;
      st_.warnings.push_back(missing_production_);
    }
    // An index that cannot be read must not keep the records from being read. On an error
    // st_.indexes stays empty and the reason becomes a warning.
    try {
      st_.indexes = xindex::ReadIndexes(*fs_, xt);
    } catch (const Error& e) {
      st_.warnings.push_back(e.what());
    }
  }

  // The memo and index files stay locked as the table file is.
  std::vector<std::string> companions = index_files_;
  companions.push_back(memo_name_);
  // Comes last because only the search above settles which index files belong to the table. The
  // memo file, locked earlier, is listed again so that the list covers all companions.
  locks_.Hold(*fs_, dir_, path_, companions, exclusive_);
}

// Chooses the code page and brings everything that depends on it in line: the codec, the layout's
// code page, the field names and the structure shown to callers.
void DbfTable::ChooseTextCodepage() {
  // On a reload, a page that was detected from the text is kept while neither the header, the code
  // page file nor the options name one. Detecting anew from changed records could give another
  // page, and the same open table would then read its text differently. On the first load codec_
  // is null, so a choice is always made.
  const bool keep = codec_ && codepage_.source == "detected" && MarkedCodepage(layout_).empty() &&
                    cpg_.codepage.empty() && options_.codepage.empty();
  if (!keep)
    codepage_ = ChooseCodepage(layout_, options_, cpg_.codepage,
                               [&] { return SampleText(*file_, layout_, memo_.get()); });
  codec_ = std::make_unique<core::TextCodec>(codepage_.codepage);
  layout_.codepage = codepage_.codepage;
  // Done even when the page is kept, because Load has just replaced the layout. The names are
  // decoded from raw_name and not from the earlier text, so repeating the step cannot decode a
  // name twice.
  for (auto& f : layout_.fields) f.name = FieldNameText(f.raw_name, *codec_);
  st_.codepage = codepage_.codepage;
  st_.codepage_source = codepage_.source;
}

std::string DbfTable::RecordLengthText() const {
  const DbfLayout& L = layout_;
  return fmt::format(
      "{}: the header gives a record length of {}, but the fields need {} and the file's size "
      "shows records of {} bytes; they are read at {}",
      path_, L.header_record_length, L.record_length, L.record_length, L.record_length);
}

// If the header counts 10 and five more records fit, of which the first three begin with a flag,
// the text says 3 more records after the 10 and that none is read. If all five do, it says 5 and
// that they are read too.
std::string DbfTable::UncountedText() const {
  const std::string text =
      fmt::format("{}: the file holds {} more records after the {} of the header's count", path_,
                  uncounted_records_, layout_.header_records);
  if (uncounted_read_) return text + "; they are read too";
  return text + ", and then bytes that are not a record; none of them is read";
}

std::vector<std::string> DbfTable::IndexFiles() const {
  std::vector<std::string> out;
  for (const auto& n : index_files_) out.push_back(JoinPath(dir_, n));
  return out;
}

// Takes the layout as a parameter because ApplyRepair passes the mended one, while the index files
// are always those settled by Load. A name whose kind cannot be told is left out.
xindex::XTable DbfTable::MakeXTable(const DbfLayout& L) const {
  xindex::XTable xt = XTableOf(dir_, name_, dir_files_, odd_others_, L);
  std::vector<xindex::IndexFile> files;
  for (const auto& name : index_files_)
    if (auto kind = xindex::IndexKindOfName(name)) files.push_back({name, *kind});
  xt.index_files = std::move(files);
  xt.work = options_.work;
  return xt;
}

// Describes another table of the same directory for the index search. Only its header is read
// here; records are read when the search asks for them. Unlike this table's own reader, the one
// returned keeps the file open by itself. Errors of opening or of the header go to the caller, and
// a dBASE II table gives no result.
std::optional<xindex::SearchTable> DbfTable::SiblingXTable(const std::string& name) const {
  const std::string path = JoinPath(dir_, name);
  std::shared_ptr<File> f = fs_->Open(path, OpenMode::kRead);
  const uint64_t size = f->Size();
  const DbfLayout L = ReadDbfHeader(*f, path, size);
  if (L.dbase2) return std::nullopt;
  return xindex::SearchTable{XTableOf(dir_, name, dir_files_, {}, L), RecordsOf(f, L)};
}

// The first call reads every record to count the delete marks; later calls return the kept numbers
// until Load clears counted_.
const TableStructure& DbfTable::structure() const {
  if (!counted_) {
    int64_t live = 0, deleted = 0;
    const size_t reclen = static_cast<size_t>(layout_.record_length);
    ScanChunks(*file_, layout_, [&](int64_t, int64_t n, const uint8_t* recs) {
      for (int64_t i = 0; i < n; ++i) deleted += recs[i * reclen] == '*';
      live += n;
    });
    // `live` has summed all records up to here: 100 records with 7 marks give 93. Only '*' means
    // deleted, so a record with a damaged flag byte counts as live, the same rule Recall uses to
    // check its staged file.
    live -= deleted;
    st_.live_records = live;
    st_.deleted_records = deleted;
    counted_ = true;
  }
  return st_;
}

int64_t DbfTable::CountRecords() { return structure().live_records; }

void DbfTable::ScanChunks(File& file, const DbfLayout& L, const ChunkFn& fn) {
  ReadChunks(file, L, 0, L.readable_records, fn);
}

// `first` is a 0-based index, but `fn` gets the 1-based number of the chunk's first record. With
// 100-byte records, 100000 of them from index 0 arrive as (1, 41943), (41944, 41943) and (83887,
// 16114). The buffer is used again for the next chunk, so `fn` must copy whatever it wants to
// keep.
void DbfTable::ReadChunks(File& file, const DbfLayout& L, int64_t first, int64_t n,
                          const ChunkFn& fn) {
  const size_t reclen = static_cast<size_t>(L.record_length);
  const int64_t per_chunk = std::max<int64_t>(1, static_cast<int64_t>(kChunkBytes / reclen));
  std::string buf;
  for (int64_t done = 0; done < n;) {
    const int64_t k = std::min<int64_t>(per_chunk, n - done);
    buf.resize(static_cast<size_t>(k) * reclen);
    auto* recs = reinterpret_cast<uint8_t*>(buf.data());
    ReadRecords(file, L, first + done, k, recs);
    fn(first + done + 1, k, recs);
    done += k;
  }
}

// Fills `out` with all `n` records or throws; `out` must have room for n times the record length.
void DbfTable::ReadRecords(File& file, const DbfLayout& L, int64_t first, int64_t n, uint8_t* out) {
  const size_t reclen = static_cast<size_t>(L.record_length);
  const size_t want = static_cast<size_t>(n) * reclen;
  const size_t got = file.ReadAt(static_cast<uint64_t>(L.RecordOffset(first)), out, want);
  // The message names the first record that is not whole. From index 10 with 100-byte records, 250
  // bytes read hold two whole ones, so it names record 10 + 1 + 2 = 13.
  if (got < want)
    throw Error(ErrorKind::kCorrupt, fmt::format("{}: the file ends inside record {}", file.path(),
                                                 first + 1 + static_cast<int64_t>(got / reclen)));
}

// Both functions hold references, so the file and the layout must outlive the scan; a temporary
// layout would dangle. The first walks the records in order by 1-based number, the second fetches
// a block of them by 0-based index.
xindex::RecordScan DbfTable::IndexScan(File& file, const DbfLayout& L) {
  return xindex::RecordScan(
      [&file, &L](const std::function<bool(int64_t, const uint8_t*)>& fn) { ScanRaw(file, L, fn); },
      [&file, &L](int64_t first, int64_t n, uint8_t* out) { ReadRecords(file, L, first, n, out); });
}

// Hands over one record at a time with its 1-based number until `fn` returns false.
void DbfTable::ScanRaw(File& file, const DbfLayout& L, const RawFn& fn) {
  const size_t reclen = static_cast<size_t>(L.record_length);
  // A chunk callback has no return value to stop by, so a type local to this function is thrown
  // through ReadChunks and caught below. No other code can catch it by name, and real errors, such
  // as those Recall throws from its callback, pass through untouched.
  struct Stop {};
  try {
    ScanChunks(file, L, [&](int64_t first, int64_t n, const uint8_t* recs) {
      for (int64_t i = 0; i < n; ++i)
        if (!fn(first + i, recs + i * reclen)) throw Stop{};
    });
  } catch (const Stop&) {
  }
}

Error DbfTable::TooLarge(int64_t recno, const DbfField& f, uint64_t block) {
  // The value was to be held whole (to show it, or to copy it) and the
  // memory would not hold it: say which, rather than "std::bad_alloc".
  std::string size;
  // The length is only an extra. If looking it up fails in any way, the message goes out without
  // it, so a second error does not replace the report about memory.
  try {
    size = fmt::format(" ({} bytes)", memo_->Check(block).length);
  } catch (...) {
  }
  return Error(ErrorKind::kIO,
               fmt::format("{}: record {}, field {}: the memo value{} does not fit in the "
                           "memory this program may use",
                           path_, recno, f.name, size));
}

// Turns each failure into an Error that names the record and field and keeps the original kind.
// Running out of memory is turned into one too: DecodeRecord catches only Error, so a memo too
// large to hold becomes one unreadable value and the scan goes on.
MemoBlock DbfTable::ReadMemo(int64_t recno, const DbfField& f, uint64_t block) {
  auto where = [&] { return fmt::format(" (record {}, field {})", recno, f.name); };
  if (!memo_) throw Error(ErrorKind::kNotFound, memo_error_ + where());
  try {
    return memo_->Read(block);
  } catch (const Error& e) {
    throw Error(e.kind(), std::string(e.what()) + where());
  } catch (const std::bad_alloc&) {
    throw TooLarge(recno, f, block);
  }
}

// The counterpart of ReadMemo for checking: CheckRecords needs only to know whether the block can
// be read and whether it is unterminated, not the value.
MemoBlock DbfTable::CheckMemo(int64_t recno, const DbfField& f, uint64_t block) {
  auto where = [&] { return fmt::format(" (record {}, field {})", recno, f.name); };
  if (!memo_) throw Error(ErrorKind::kNotFound, memo_error_ + where());
  try {
    return memo_->Check(block);
  } catch (const Error& e) {
    throw Error(e.kind(), std::string(e.what()) + where());
  }
}

// Uses memo_ without a test, so it may only be called while a memo reader exists; CheckRecords
// calls it after CheckMemo has returned.
std::string DbfTable::UnterminatedMemoText(int64_t recno, const DbfField& f, uint64_t block) const {
  return fmt::format("{}: memo block {} has no end mark (record {}, field {})", memo_->path(),
                     block, recno, f.name);
}

// Gives one value for each field that is not a system field, in the order of st_.fields. Both skip
// the same fields, so a position in `values`, which is also what `unreadable` records, finds its
// field there.
Record DbfTable::DecodeRecord(int64_t recno, const uint8_t* rec) {
  Record r;
  r.recno = recno;
  r.deleted = rec[0] == '*';
  r.values.reserve(layout_.fields.size());
  for (const auto& f : layout_.fields) {
    if (f.system) continue;
    // On this path a value that does not follow its type is not listed as unreadable; only
    // exact_values asks DecodeField for the problem.
    if (!f.memo && !options_.exact_values) {
      r.values.push_back(DecodeField(layout_, f, rec, *codec_));
      continue;
    }
    if (!f.memo) {
      // A reader that carries the values elsewhere gets every digit, and a
      // value that does not follow its type as null, listed.
      std::string problem;
      r.values.push_back(DecodeField(layout_, f, rec, *codec_, &problem, true));
      if (!problem.empty()) {
        // Whatever was decoded is dropped, so a carried value is either exact or null with a
        // reason in `unreadable`.
        r.values.back() = Value();
        r.unreadable.push_back(
            {r.values.size() - 1, path_,
             fmt::format("{}: record {}, field {}: {}", path_, recno, f.name, problem)});
      }
      continue;
    }
    uint64_t block = 0;
    std::string problem;
    // The null value goes in first: if the memo cannot be read, it stays as the placeholder and
    // the later fields keep their positions.
    r.values.emplace_back();
    // Three outcomes: true means there is a block to read, false with a problem means a bad
    // pointer, and false without one means the field points to no memo and stays null without a
    // report.
    if (MemoPointer(layout_, f, rec, &block, &problem)) {
      try {
        r.values.back() = MemoValue(layout_, f, ReadMemo(recno, f, block).data, *codec_);
      } catch (const Error& e) {
        r.unreadable.push_back({r.values.size() - 1, MemoPath(), e.what()});
      }
    } else if (!problem.empty()) {
      r.unreadable.push_back(
          {r.values.size() - 1, MemoPath(),
           fmt::format("{}: {} (record {}, field {})", path_, problem, recno, f.name)});
    }
  }
  return r;
}

// Gives a path even when no memo file was found, so that a finding about the missing file has
// something to name.
std::string DbfTable::MemoPath() const {
  if (!memo_name_.empty()) return JoinPath(dir_, memo_name_);
  return JoinPath(dir_,
                  core::StemOf(name_) + (layout_.memo_kind == MemoKind::kFpt ? ".FPT" : ".DBT"));
}

void DbfTable::ScanRecords(const std::function<bool(const Record&)>& fn) {
  // A reader of every record in order reads the memos, mostly ascending
  // through their file, through a window, as pack does.
  struct WindowScope {
    MemoReader* m;
    // Runs also when `fn` or a read throws or the scan stops early, so the window is not left on
    // for later single reads.
    ~WindowScope() {
      if (m) m->SetReadWindow(0);
    }
  } window{options_.sequential ? memo_.get() : nullptr};
  if (window.m) window.m->SetReadWindow(kSequentialMemoWindow);
  ScanRaw(*file_, layout_,
          [&](int64_t recno, const uint8_t* rec) { return fn(DecodeRecord(recno, rec)); });
}

// `first` is a 1-based record number, while ReadChunks takes an index: a request from record 5
// reads from index 4, and `at` comes back as 5. Returning false from `fn` ends the reading, by the
// same local exception as in ScanRaw.
void DbfTable::ReadRecords(int64_t first, int64_t count,
                           const std::function<bool(const Record&)>& fn) {
  const int64_t n = core::RecordsInRange(path_, first, count, layout_.readable_records);
  const size_t reclen = static_cast<size_t>(layout_.record_length);
  struct Stop {};
  try {
    ReadChunks(*file_, layout_, first - 1, n, [&](int64_t at, int64_t k, const uint8_t* recs) {
      for (int64_t i = 0; i < k; ++i)
        if (!fn(DecodeRecord(at + i, recs + static_cast<size_t>(i) * reclen))) throw Stop{};
    });
  } catch (const Stop&) {
  }
}

// Element 0 belongs to record `first`, so from record 11 on, element 2 is record 13. Whole records
// are read although one byte of each is used.
std::vector<bool> DbfTable::ReadDeleteMarks(int64_t first, int64_t count) {
  const int64_t n = core::RecordsInRange(path_, first, count, layout_.readable_records);
  const size_t reclen = static_cast<size_t>(layout_.record_length);
  std::vector<bool> marks;
  marks.reserve(static_cast<size_t>(n));
  ReadChunks(*file_, layout_, first - 1, n, [&](int64_t, int64_t k, const uint8_t* recs) {
    for (int64_t i = 0; i < k; ++i) marks.push_back(recs[static_cast<size_t>(i) * reclen] == '*');
  });
  return marks;
}

// Describes what follows the first `records` records. The count is a parameter because ApplyRepair
// asks about the mended count, FileFlaws about the readable one.
DbfTable::Tail DbfTable::TailAfter(int64_t records) const {
  Tail t;
  t.at = static_cast<uint64_t>(layout_.RecordOffset(records));
  const uint64_t size = file_->Size();
  // A file that ends before that place has no tail; the test keeps the unsigned subtraction from
  // wrapping.
  t.bytes = size > t.at ? size - t.at : 0;
  if (t.bytes == 0) return t;
  std::string b(static_cast<size_t>(std::min<uint64_t>(t.bytes, 4096)), '\0');
  b.resize(file_->ReadAt(t.at, b.data(), b.size()));
  t.mark = !b.empty() && b[0] == '\x1A';
  // At most 4096 bytes are looked at, so a longer tail never counts as only marks. Three bytes 1A
  // 1A 1A set both `mark` and `only_marks`; 1A followed by a letter sets just `mark`.
  t.only_marks = b.size() == t.bytes && b.find_first_not_of('\x1A') == std::string::npos;
  return t;
}

bool DbfTable::HeaderLengthOneShort() const {
  // A field list without its end mark is read as it stands, but where the
  // mark is the first byte after the header, the header length is one short
  // and every record is read one byte off.
  if (!layout_.terminator_missing || layout_.readable_records == 0) return false;
  // With a header length of 96, the byte at offset 96 should be the first record's delete flag; if
  // it is 0x0D, the field list really ends there. Repair mends nothing once this holds.
  uint8_t first = 0;
  return file_->ReadAt(static_cast<uint64_t>(layout_.header_length), &first, 1) == 1 &&
         first == 0x0D;
}

// The two kinds named here are those for which PlanHeaderRepair changes the record count.
FindingCode DbfTable::Flaw::code() const {
  return kind == FlawKind::kCountTooHigh || kind == FlawKind::kUncountedRead
             ? FindingCode::kRecordCount
             : FindingCode::kOther;
}

// The one list of flaws in the table file, shared by Verify, which reports them, and Repair, which
// decides by their kind what to mend and what to leave. A new kind falls into Repair's default
// case and is left, with its text, until it is handled there.
std::vector<DbfTable::Flaw> DbfTable::FileFlaws() const {
  const DbfLayout& L = layout_;
  std::vector<Flaw> out;
  auto add = [&](FlawKind k, Severity s, std::string text, std::string file = std::string()) {
    out.push_back({k, s, file.empty() ? path_ : std::move(file), std::move(text)});
  };
  // Records lost, or hidden from or misread by the programs that follow the
  // header.
  if (HeaderLengthOneShort())
    add(FlawKind::kHeaderLengthOneShort, Severity::kDamage,
        path_ +
            ": the header length ends one byte before the field list's end mark, so every "
            "record is read one byte off");
  if (L.readable_records < L.header_records)
    add(FlawKind::kCountTooHigh, Severity::kDamage,
        fmt::format("{}: the header counts {} records, the file holds only {}", path_,
                    L.header_records, L.readable_records));
  if (L.record_length_from_file)
    add(FlawKind::kRecordLength, Severity::kDamage, RecordLengthText());
  if (uncounted_records_ > 0)
    add(uncounted_read_ ? FlawKind::kUncountedRead : FlawKind::kUncountedUnread, Severity::kDamage,
        UncountedText());
  // memo_error_ was set by Load whenever the memo reader could not be made. The finding is filed
  // under the memo file's path, not the table's.
  if (L.has_memo_fields && !memo_)
    add(FlawKind::kMemoFile, Severity::kDamage, memo_error_, MemoPath());
  // Every record survives these, but other programs may trip over them.
  if (L.terminator_missing)
    add(FlawKind::kNoTerminator, Severity::kHazard,
        path_ + ": the field list has no 0x0D terminator");
  if (L.fields_length != L.record_length)
    add(FlawKind::kSlack, Severity::kHazard,
        fmt::format("{}: the header gives a record length of {}, the fields add up to {}", path_,
                    L.record_length, L.fields_length));
  // Text that every program honouring the mark misreads.
  const std::string disagreement =
      CodepageDisagreement(L, [&] { return SampleText(*file_, L, memo_.get()); });
  if (!disagreement.empty())
    add(FlawKind::kCodepage, Severity::kHazard, path_ + ": " + disagreement);
  for (const auto& f : L.fields)
    if (codec_->IsUtf8() && core::Utf8CutTail(f.raw_name) > 0)
      add(FlawKind::kCutName, Severity::kNote,
          path_ + ": the field name " + f.name +
              " ends inside a character (the name's bytes end before the UTF-8 character "
              "does); it is shown without that end");
  const std::string marked = MarkedCodepage(L);
  if (!cpg_.codepage.empty() && !marked.empty() && marked != cpg_.codepage)
    add(FlawKind::kCpgDisagrees, Severity::kNote,
        JoinPath(dir_, cpg_.name) + " names the code page " + cpg_.codepage +
            ", the header marks " + marked +
            ": programs that read only the header read the text as " + marked);
  // What follows the last record: the end-of-file mark, or else.
  if (!(uncounted_records_ > 0 && !uncounted_read_)) {
    // Measured after the readable records, so uncounted records that are read are not taken for
    // stray bytes. An empty tail lacks its mark; a single 1A is right and matches no branch; 1A 1A
    // is one mark too many; 1A and nine other bytes are reported as 9 bytes; anything not starting
    // with 1A is reported in full. The order of the tests matters, since several marks also
    // satisfy the third one.
    const Tail t = TailAfter(L.readable_records);
    if (t.bytes == 0)
      add(FlawKind::kNoEofMark, Severity::kNote,
          path_ + ": the end-of-file mark (0x1A) after the last record is missing");
    else if (t.only_marks && t.bytes > 1)
      add(FlawKind::kExtraEofMarks, Severity::kNote,
          fmt::format("{}: {} end-of-file marks follow the last record where one belongs", path_,
                      t.bytes));
    else if (t.mark && t.bytes > 1)
      add(FlawKind::kBytesAfterEofMark, Severity::kNote,
          fmt::format("{}: {} bytes after the end-of-file mark (left by an earlier, longer table)",
                      path_, t.bytes - 1));
    else if (!t.mark)
      add(FlawKind::kBytesAfterRecords, Severity::kNote,
          fmt::format("{}: {} bytes after the last record that are not a record, and no "
                      "end-of-file mark",
                      path_, t.bytes));
  }
  return out;
}

void DbfTable::CheckRecords(const core::Findings& out) {
  const DbfLayout& L = layout_;
  core::CappedFindings values(out);
  // Findings about blocks that cannot be read or have no end go under the memo file, while a bad
  // pointer is the table's own and goes to `values`.
  core::CappedFindings memos(out.For(MemoPath()));
  ScanRaw(*file_, L, [&](int64_t recno, const uint8_t* rec) {
    // Made only for a finding: most records have none.
    auto at = [&] { return fmt::format("{}: record {}", path_, recno); };
    // The record's fields are still checked after a bad flag, since the other readers here treat
    // such a record as one that is not deleted.
    if (rec[0] != ' ' && rec[0] != '*')
      values.At("bad delete flags", Severity::kHazard, recno, std::string(),
                fmt::format("{} has the delete flag byte {}", at(), static_cast<int>(rec[0])));
    for (const auto& f : L.fields) {
      if (f.system) continue;
      std::string problem;
      if (f.memo) {
        uint64_t block = 0;
        if (MemoPointer(L, f, rec, &block, &problem)) {
          try {
            if (CheckMemo(recno, f, block).unterminated)
              memos.At("memo pointers", Severity::kDamage, recno, f.name,
                       UnterminatedMemoText(recno, f, block));
          } catch (const Error& e) {
            memos.At("memo values that cannot be read", Severity::kDamage, recno, f.name, e.what());
          }
        } else if (!problem.empty()) {
          values.At("memo pointers", Severity::kDamage, recno, f.name,
                    at() + ", field " + f.name + ": " + problem);
        }
        continue;
      }
      FieldProblem(L, f, rec, *codec_, &problem);
      if (!problem.empty())
        values.At("values", Severity::kDamage, recno, f.name,
                  at() + ", field " + f.name + ": " + problem);
      if (const size_t cut = CutCharacterBytes(L, f, rec, *codec_))
        values.At("values cut inside a character", Severity::kNote, recno, f.name,
                  at() + ", field " + f.name + ": the value ends inside a character (its last " +
                      (cut == 1 ? std::string("byte begins") : fmt::format("{} bytes begin", cut)) +
                      " a UTF-8 character the field has no room to finish); it is shown without " +
                      (cut == 1 ? "it" : "them"));
    }
    return true;
  });
  values.Finish();
  memos.Finish();
}

// Flaws of the table file come first, then the records' findings, then those of the indexes,
// whichever check ends sooner.
VerifyReport DbfTable::Verify() {
  VerifyReport rep;
  const core::Findings out(rep, path_, Severity::kDamage);
  for (auto& f : FileFlaws()) out.For(f.file).Coded(f.code()).Add(f.severity, std::move(f.text));
  // The records' values and the index files are checked side by side; the
  // findings of the records come first.
  VerifyReport indexes;
  // The two checks may run at the same time, so each writes to a report of its own: the records to
  // `rep` through `out`, the indexes to `indexes`. They are joined only after both have ended.
  core::SideBySide(
      core::WorkThreads(options_.work), [&] { CheckRecords(out); },
      [&] { CheckIndexes(&indexes); });
  for (auto& f : indexes.findings) rep.findings.push_back(std::move(f));
  return rep;
}

// Called before a step that changes files, as in Recall and Repair, so a table opened for shared
// use is refused before anything is staged. A dry run of Repair skips it, as it writes nothing.
void DbfTable::RequireExclusive(const char* what) const {
  if (!exclusive_)
    throw Error(ErrorKind::kInvalid,
                std::string(what) + " needs the table open for exclusive use: " + path_);
}

}  // namespace engine::dbf

namespace engine::drivers {

// The constructor does the opening, locking and loading, so the caller gets a table that is ready
// for use or an exception.
std::unique_ptr<TableHandle> OpenDbfTable(std::shared_ptr<FileSystem> fs, const std::string& dir,
                                          const std::string& name, bool exclusive,
                                          const OpenOptions& options,
                                          std::shared_ptr<DirectoryListings> listings) {
  return std::make_unique<dbf::DbfTable>(std::move(fs), dir, name, exclusive, options,
                                         std::move(listings));
}

}  // namespace engine::drivers
