// The dBASE-family table driver: opening, structure, record reading and
// checking.  Maintenance (zap, pack, reindex) lives in dbf_maintain.cpp.
#include "dbf/dbf_table.h"

#include <algorithm>
#include <cstring>

#include "core/names.h"
#include "core/table_file.h"
#include "dbf/dbf_values.h"
#include "drivers.h"
#include "engine/error.h"

namespace engine::dbf {
namespace {

constexpr size_t kChunkBytes = 4u << 20;
constexpr size_t kMaxProblemsPerKind = 20;

std::string ReadHeaderBytes(File& f, uint64_t size) {
  std::string b(std::min<uint64_t>(size, 521 > kDbfMinHeader ? 521 : kDbfMinHeader), '\0');
  b.resize(f.ReadAt(0, b.data(), b.size()));
  size_t want = AnnouncedHeaderLength(b);
  if (want > b.size() && want <= size) {
    b.resize(want);
    b.resize(f.ReadAt(0, b.data(), b.size()));
  }
  return b;
}

// Collects problems of one kind, listing the first few and counting the rest.
class ProblemList {
 public:
  explicit ProblemList(std::vector<std::string>* out) : out_(out) {}
  void Add(const std::string& kind, const std::string& text) {
    size_t* n = nullptr;
    for (auto& p : counts_)
      if (p.first == kind) n = &p.second;
    if (!n) {
      counts_.emplace_back(kind, 0);
      n = &counts_.back().second;
    }
    if ((*n)++ < kMaxProblemsPerKind) out_->push_back(text);
  }
  void Finish() {
    for (auto& [kind, n] : counts_)
      if (n > kMaxProblemsPerKind)
        out_->push_back("... and " + std::to_string(n - kMaxProblemsPerKind) + " more: " + kind);
  }

 private:
  std::vector<std::string>* out_;
  std::vector<std::pair<std::string, size_t>> counts_;
};

}  // namespace

DbfTable::DbfTable(std::shared_ptr<FileSystem> fs, std::string dir, std::string name,
                   bool exclusive)
    : fs_(std::move(fs)), dir_(std::move(dir)), name_(std::move(name)), exclusive_(exclusive) {
  path_ = JoinPath(dir_, name_);
  file_ = core::OpenLockedTableFile(*fs_, dir_, name_, exclusive_, &dir_files_);
  Load(/*listed=*/true);
}

void DbfTable::Load(bool listed) {
  uint64_t size = file_->Size();
  header_ = ReadHeaderBytes(*file_, size);
  layout_ = ParseDbfHeader(path_, header_, size);
  if (header_.size() > static_cast<size_t>(layout_.header_length))
    header_.resize(layout_.header_length);
  codec_ = std::make_unique<core::TextCodec>(layout_.codepage);
  if (!listed) dir_files_ = core::ListFiles(*fs_, dir_);

  st_ = TableStructure();
  counted_ = false;
  st_.format = layout_.Format();
  st_.version = layout_.VersionText();
  st_.version_byte = layout_.version;
  st_.header_records = layout_.header_records;
  st_.record_size = layout_.record_length;
  st_.codepage = layout_.codepage;
  st_.codepage_byte = layout_.codepage_byte;
  for (const auto& f : layout_.fields)
    if (!f.system) st_.fields.push_back(FieldInfoOf(layout_, f));
  if (layout_.readable_records < layout_.header_records)
    st_.warnings.push_back(path_ + ": the header counts " + std::to_string(layout_.header_records) +
                           " records, but the file holds only " +
                           std::to_string(layout_.readable_records));
  uncounted_records_ = 0;
  if (layout_.record_length > 0 && size > static_cast<uint64_t>(layout_.header_length)) {
    const int64_t fit = static_cast<int64_t>((size - static_cast<uint64_t>(layout_.header_length)) /
                                             static_cast<uint64_t>(layout_.record_length));
    uint8_t flag = 0;
    if (fit > layout_.header_records &&
        file_->ReadAt(static_cast<uint64_t>(layout_.RecordOffset(layout_.header_records)), &flag,
                      1) == 1 &&
        (flag == ' ' || flag == '*')) {
      uncounted_records_ = fit - layout_.header_records;
      st_.warnings.push_back(path_ + ": the file holds " + std::to_string(uncounted_records_) +
                             " more records after the " + std::to_string(layout_.header_records) +
                             " of the header's count");
    }
  }
  if (layout_.codepage_defaulted && layout_.codepage_byte != 0)
    st_.warnings.push_back(path_ + ": unknown code page mark " +
                           std::to_string(layout_.codepage_byte) + ", text read as " +
                           layout_.codepage);

  // Memo file.
  memo_.reset();
  memo_name_.clear();
  memo_error_.clear();
  if (layout_.memo_kind != MemoKind::kNone) {
    const char* ext = layout_.memo_kind == MemoKind::kFpt ? ".FPT" : ".DBT";
    auto found = core::FindCompanion(dir_files_, name_, ext);
    if (!found) {
      memo_error_ = "Memo file " + JoinPath(dir_, core::StemOf(name_) + ext) + " is missing";
      st_.warnings.push_back(memo_error_);
    } else {
      memo_name_ = *found;  // opened once the locks are held (below)
    }
  }

  // Index files.
  index_files_.clear();
  missing_production_.clear();
  if (!layout_.dbase2) {
    auto xt = MakeXTable(layout_);
    bool production = false;
    for (auto& f : xindex::ListIndexFiles(xt)) {
      index_files_.push_back(f.name);
      production =
          production || f.kind == xindex::IndexFile::kMdx || f.kind == xindex::IndexFile::kCdx;
    }
    if (xt.production_flag && !production)
      missing_production_ =
          JoinPath(dir_, core::StemOf(name_) + (layout_.foxpro ? ".CDX" : ".MDX"));
    try {
      st_.indexes = xindex::ReadIndexes(*fs_, xt);
      if (!missing_production_.empty())
        st_.warnings.push_back("The production index " + missing_production_ +
                               " that the table header names is missing");
    } catch (const Error& e) {
      st_.warnings.push_back(e.what());
    }
  }

  // The memo and index files stay locked as the table file is.  (Before
  // the memo reader opens its own: the check for other openers of an
  // exclusive open is quick only while no second open exists.)
  std::vector<std::string> companions = index_files_;
  companions.push_back(memo_name_);
  locks_.Hold(*fs_, dir_, path_, companions, exclusive_);
  if (!memo_name_.empty()) {
    try {
      memo_ = std::make_unique<MemoReader>(fs_->Open(JoinPath(dir_, memo_name_), OpenMode::kRead),
                                           layout_.memo_kind);
    } catch (const Error& e) {
      memo_error_ = e.what();
      st_.warnings.push_back(memo_error_);
    }
  }
}

xindex::XTable DbfTable::MakeXTable(const DbfLayout& L) const {
  xindex::XTable xt;
  xt.dir = dir_;
  xt.name = name_;
  xt.dir_files = dir_files_;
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

const TableStructure& DbfTable::structure() const {
  if (!counted_) {
    int64_t live = 0, deleted = 0;
    const size_t reclen = static_cast<size_t>(layout_.record_length);
    ScanChunks(*file_, layout_, [&](int64_t, int64_t n, const uint8_t* recs) {
      for (int64_t i = 0; i < n; ++i) deleted += recs[i * reclen] == '*';
      live += n;
    });
    live -= deleted;
    st_.live_records = live;
    st_.deleted_records = deleted;
    counted_ = true;
  }
  return st_;
}

int64_t DbfTable::CountRecords() { return structure().live_records; }

void DbfTable::ScanChunks(File& file, const DbfLayout& L, const ChunkFn& fn) {
  const int64_t total = L.readable_records;
  const size_t reclen = static_cast<size_t>(L.record_length);
  const int64_t per_chunk = std::max<int64_t>(1, static_cast<int64_t>(kChunkBytes / reclen));
  std::string buf;
  for (int64_t first = 0; first < total; first += per_chunk) {
    int64_t n = std::min<int64_t>(per_chunk, total - first);
    buf.resize(static_cast<size_t>(n) * reclen);
    size_t got = file.ReadAt(static_cast<uint64_t>(L.RecordOffset(first)), buf.data(), buf.size());
    if (got < buf.size())
      throw Error(ErrorKind::kCorrupt, file.path() + ": the file ends inside record " +
                                           std::to_string(first + 1 + got / reclen));
    fn(first + 1, n, reinterpret_cast<const uint8_t*>(buf.data()));
  }
}

void DbfTable::ScanRaw(File& file, const DbfLayout& L, const RawFn& fn) {
  const size_t reclen = static_cast<size_t>(L.record_length);
  struct Stop {};
  try {
    ScanChunks(file, L, [&](int64_t first, int64_t n, const uint8_t* recs) {
      for (int64_t i = 0; i < n; ++i)
        if (!fn(first + i, recs + i * reclen)) throw Stop{};
    });
  } catch (const Stop&) {
  }
}

MemoBlock DbfTable::ReadMemo(int64_t recno, const DbfField& f, uint64_t block) {
  auto where = [&] { return " (record " + std::to_string(recno) + ", field " + f.name + ")"; };
  if (!memo_) throw Error(ErrorKind::kNotFound, memo_error_ + where());
  try {
    return memo_->Read(block);
  } catch (const Error& e) {
    throw Error(e.kind(), std::string(e.what()) + where());
  }
}

MemoBlock DbfTable::ReadStoredMemo(int64_t recno, const DbfField& f, uint64_t block,
                                   uint64_t end_block) {
  auto where = [&] { return " (record " + std::to_string(recno) + ", field " + f.name + ")"; };
  if (!memo_) throw Error(ErrorKind::kNotFound, memo_error_ + where());
  try {
    return memo_->ReadStored(block, end_block);
  } catch (const Error& e) {
    throw Error(e.kind(), std::string(e.what()) + where());
  }
}

Record DbfTable::DecodeRecord(int64_t recno, const uint8_t* rec) {
  Record r;
  r.recno = recno;
  r.deleted = rec[0] == '*';
  for (const auto& f : layout_.fields) {
    if (f.system) continue;
    if (f.memo) {
      uint64_t block = 0;
      std::string problem;
      if (MemoPointer(layout_, f, rec, &block, &problem)) {
        r.values.push_back(MemoValue(layout_, f, ReadMemo(recno, f, block).data, *codec_));
      } else if (!problem.empty()) {
        throw Error(ErrorKind::kCorrupt, path_ + ": " + problem + " (record " +
                                             std::to_string(recno) + ", field " + f.name + ")");
      } else {
        r.values.emplace_back();
      }
      continue;
    }
    r.values.push_back(DecodeField(layout_, f, rec, *codec_));
  }
  return r;
}

void DbfTable::ScanRecords(const std::function<bool(const Record&)>& fn) {
  ScanRaw(*file_, layout_,
          [&](int64_t recno, const uint8_t* rec) { return fn(DecodeRecord(recno, rec)); });
}

VerifyReport DbfTable::Verify() {
  VerifyReport rep;
  auto& P = rep.problems;
  const DbfLayout& L = layout_;
  if (L.terminator_missing) P.push_back(path_ + ": the field list has no 0x0D terminator");
  if (L.fields_length != L.record_length)
    P.push_back(path_ + ": the header gives a record length of " + std::to_string(L.record_length) +
                ", the fields add up to " + std::to_string(L.fields_length));
  if (L.readable_records < L.header_records)
    P.push_back(path_ + ": the header counts " + std::to_string(L.header_records) +
                " records, the file holds only " + std::to_string(L.readable_records));
  if (L.has_memo_fields && !memo_) P.push_back(memo_error_);
  for (const auto& w : st_.warnings)
    if (std::find(P.begin(), P.end(), w) == P.end() && w.find("code page") == std::string::npos &&
        w.find("header counts") == std::string::npos)
      P.push_back(w);

  ProblemList list(&P);
  ScanRaw(*file_, L, [&](int64_t recno, const uint8_t* rec) {
    const std::string at = path_ + ": record " + std::to_string(recno);
    if (rec[0] != ' ' && rec[0] != '*')
      list.Add("bad delete flags", at + " has the delete flag byte " + std::to_string(rec[0]));
    for (const auto& f : L.fields) {
      if (f.system) continue;
      std::string problem;
      if (f.memo) {
        uint64_t block = 0;
        if (MemoPointer(L, f, rec, &block, &problem)) {
          if (memo_) {
            try {
              if (memo_->Read(block).unterminated)
                list.Add("memo pointers", memo_->path() + ": memo block " + std::to_string(block) +
                                              " has no end mark (record " + std::to_string(recno) +
                                              ", field " + f.name + ")");
            } catch (const Error& e) {
              list.Add("memo pointers", std::string(e.what()) + " (record " +
                                            std::to_string(recno) + ", field " + f.name + ")");
            }
          }
        } else if (!problem.empty()) {
          list.Add("memo pointers", at + ", field " + f.name + ": " + problem);
        }
        continue;
      }
      DecodeField(L, f, rec, *codec_, &problem);
      if (!problem.empty()) list.Add("values", at + ", field " + f.name + ": " + problem);
    }
    return true;
  });
  list.Finish();

  if (!L.dbase2) {
    auto xt = MakeXTable(L);
    xindex::RecordScan scan = [this](const std::function<bool(int64_t, const uint8_t*)>& fn) {
      ScanRaw(*file_, layout_, fn);
    };
    try {
      xindex::VerifyIndexes(*fs_, xt, L.readable_records, scan, &P);
    } catch (const Error& e) {
      P.push_back(e.what());
    }
  }
  // The index check may name what the open already noticed.
  std::vector<std::string> unique;
  for (auto& p : P)
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(std::move(p));
  P = std::move(unique);
  return rep;
}

void DbfTable::RequireExclusive(const char* what) const {
  if (!exclusive_)
    throw Error(ErrorKind::kInvalid,
                std::string(what) + " needs the table open for exclusive use: " + path_);
}

}  // namespace engine::dbf

namespace engine::drivers {

std::unique_ptr<Table> OpenDbfTable(std::shared_ptr<FileSystem> fs, const std::string& dir,
                                    const std::string& name, bool exclusive) {
  return std::make_unique<dbf::DbfTable>(std::move(fs), dir, name, exclusive);
}

}  // namespace engine::drivers
