// The Paradox table driver (px_table.h): opening, the structure, record
// reading and the helpers the other parts share.  Maintenance lives in
// px_maintain.cpp, the check in px_verify.cpp, repair in px_repair.cpp.
#include "paradox/px_table.h"

#include <algorithm>
#include <cstring>

#include "core/listing_cache.h"
#include "core/locked_open.h"
#include "core/names.h"
#include "core/odd_files.h"
#include "core/record_range.h"
#include "drivers.h"
#include "engine/error.h"
#include "paradox/px_blob.h"
#include "paradox/px_lock.h"
#include "paradox/px_scramble.h"

namespace engine::paradox {
namespace {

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

}  // namespace

ParadoxTable::ParadoxTable(std::shared_ptr<FileSystem> fs, std::string dir, std::string name,
                           bool exclusive, std::unique_ptr<File> file,
                           const core::DirListing& listing, const std::string& notice,
                           const OpenOptions& options, std::shared_ptr<DirectoryListings> listings)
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

void ParadoxTable::ScanRecords(const std::function<bool(const Record&)>& fn) {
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
void ParadoxTable::ReadRecords(int64_t first, int64_t count,
                               const std::function<bool(const Record&)>& fn) {
  const int64_t n = core::RecordsInRange(path_, first, count, StoredRecords());
  if (n == 0) return;
  BlockFile blocks(*file_, h_, path_);
  auto mb = OpenMb();
  std::vector<uint8_t> buf;
  const int64_t last = first + n - 1;
  int64_t recno = first;
  auto b = static_cast<size_t>(std::upper_bound(chain_starts_.begin(), chain_starts_.end(), first) -
                               chain_starts_.begin() - 1);
  for (; b < chain_.size() && recno <= last; ++b) {
    blocks.Read(chain_[b].number, &buf);
    for (auto i = recno - chain_starts_[b]; i < chain_[b].records && recno <= last; ++i)
      if (!fn(Decode(&buf[6 + static_cast<size_t>(i) * h_.record_size], recno++, mb.get()))) return;
  }
}

std::vector<bool> ParadoxTable::ReadDeleteMarks(int64_t first, int64_t count) {
  return std::vector<bool>(
      static_cast<size_t>(core::RecordsInRange(path_, first, count, StoredRecords())), false);
}

void ParadoxTable::MarkCodepage(const std::string&) {
  throw Error(ErrorKind::kUnsupported,
              path_ +
                  ": a Paradox table keeps its code page in its header as written; only "
                  "dBASE-family tables can be marked");
}

// The password as the table's code page has it (a character it cannot
// hold is no character of the table's password); its copy is wiped.
bool ParadoxTable::CheckPassword(const std::string& password) {
  const uint32_t stored = HeaderKey(h_.raw);
  if (stored == 0) return TableHandle::CheckPassword(password);
  std::string bytes = codec_->FromUtf8(password);
  const bool match = bytes.size() <= kMaxPasswordBytes && PasswordChecksum(bytes) == stored;
  WipeSecret(bytes.data(), bytes.size());
  return match;
}

SalvageSummary ParadoxTable::SalvageDeleted(const std::function<bool(const Remain&)>& fn) {
  auto mb = OpenMb();
  return ScanRemains(RemainsOf(mb.get()), [&](const FoundRemain& f) { return fn(f.remain); });
}

void ParadoxTable::TakeListing(const core::DirListing& listing) {
  core::TableFiles found = core::FindTableFiles(listing, TableFilesOf(name_));
  files_ = std::move(found.files);
  odd_files_ = std::move(found.odd);
}

void ParadoxTable::Load(bool listed) {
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

void ParadoxTable::RequireExclusive(const char* what) const {
  if (!exclusive_)
    throw Error(ErrorKind::kInvalid,
                std::string("To ") + what + " " + path_ + " it must be opened exclusively");
}

bool ParadoxTable::HasBlobFields() const {
  for (const auto& f : h_.fields)
    if (IsBlobType(f.type)) return true;
  return false;
}

std::string ParadoxTable::MbPath() const {
  return JoinPath(dir_, mb_file_.empty() ? core::StemOf(name_) + ".MB" : mb_file_);
}

std::string ParadoxTable::MissingMbText() const {
  const auto odd = core::OddCompanions(*fs_, dir_, name_, {".MB"}, odd_files_);
  return "Blob file " +
         (odd.empty() ? MbPath() + " is missing" : odd.front() + ", not a blob file") +
         ": the blob values stored in it are given as null";
}

std::unique_ptr<File> ParadoxTable::OpenMb() const {
  if (mb_file_.empty()) return nullptr;
  auto f = fs_->Open(JoinPath(dir_, mb_file_), OpenMode::kRead);
  const uint32_t key = HeaderKey(h_.raw);
  if (key && BlobFileIsScrambled(*f, key)) return UnscrambledReader(std::move(f), key);
  return f;
}

RemainsInput ParadoxTable::RemainsOf(File* mb) const {
  return RemainsInput{
      *file_,   h_,      path_,  mb,
      MbPath(), *codec_, names_, [this, mb](const uint8_t* rec) {
                        return Decode(rec, 0, mb); }};
}

Record ParadoxTable::Decode(const uint8_t* rec, int64_t recno, File* mb) const {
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

std::vector<std::string> ParadoxTable::IndexFiles() const {
  std::vector<std::string> out;
  if (h_.file_type == kKeyedDb) out.push_back(JoinPath(dir_, PxTarget()));
  for (const auto& ix : sec_) {
    out.push_back(JoinPath(dir_, ix.x_file));
    out.push_back(JoinPath(dir_, YTarget(ix)));
  }
  return out;
}

int ParadoxTable::KeySize() const {
  int s = 0;
  for (int i = 0; i < h_.key_fields; ++i) s += h_.fields[i].size;
  return s;
}

std::string ParadoxTable::PxTarget() const {
  return px_file_.empty() ? core::StemOf(name_) + ".PX" : px_file_;
}

std::string ParadoxTable::YTarget(const SecondaryIndex& ix) const {
  if (!ix.y_file.empty()) return ix.y_file;
  std::string ext = core::ExtensionOf(ix.x_file);
  return core::StemOf(ix.x_file) + ext.substr(0, 1) + (ext[1] == 'x' ? "y" : "Y") + ext.substr(2);
}

bool ParadoxTable::ByteOrderIsCollation(int nkey) const {
  bool alpha = false;
  for (int i = 0; i < nkey; ++i) alpha = alpha || h_.fields[i].type == kAlpha;
  return !alpha || h_.sort_name.empty() || h_.sort_name == "ascii";
}

bool ParadoxTable::ByteOrderIsCollationFor(const SecondaryIndex& ix) const {
  bool alpha = false;
  for (int f : ix.db_fields) alpha = alpha || h_.fields[f].type == kAlpha;
  if (h_.file_type == kKeyedDb)
    for (int i = 0; i < h_.key_fields; ++i) alpha = alpha || h_.fields[i].type == kAlpha;
  return !alpha || h_.sort_name.empty() || h_.sort_name == "ascii";
}

bool ParadoxTable::PlainAlphaRecord(const std::vector<KeyPart>& parts, const uint8_t* r) {
  for (const auto& k : parts) {
    if (k.type != kAlpha) continue;
    for (int i = 0; i < k.size; ++i) {
      uint8_t c = r[k.offset + i];
      if (!(c == 0 || c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
  }
  return true;
}

}  // namespace engine::paradox

namespace engine::drivers {

std::unique_ptr<TableHandle> OpenParadoxTable(std::shared_ptr<FileSystem> fs,
                                              const std::string& dir, const std::string& name,
                                              bool exclusive,
                                              const OpenOptions& options,  // its code page
                                              std::shared_ptr<DirectoryListings> listings) {
  core::CheckPlainName(name);
  if (exclusive) {
    const auto listing = core::CurrentListing(listings.get(), *fs, dir);
    const auto files = core::FindTableFiles(*listing, paradox::TableFilesOf(name)).files;
    if (auto holder = paradox::FindForeignHolder(*fs, dir, files, name))
      throw BusyError(JoinPath(dir, name) + " is " + *holder);
  }
  std::shared_ptr<const core::DirListing> listing;
  std::string notice;
  auto file = core::OpenLockedTableFile(*fs, dir, name, exclusive, &listing, &notice, options.alone,
                                        listings.get());
  return std::make_unique<paradox::ParadoxTable>(fs, dir, name, exclusive, std::move(file),
                                                 *listing, notice, options, std::move(listings));
}

}  // namespace engine::drivers
