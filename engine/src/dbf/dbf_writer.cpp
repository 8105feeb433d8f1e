// The dBASE-family table writer; see engine/dbf_writer.h for the contract.
#include "engine/dbf_writer.h"

#include <fmt/format.h>

#include <cstring>
#include <ctime>

#include "core/byte_order.h"
#include "core/codec.h"
#include "core/locked_open.h"
#include "core/names.h"
#include "dbf/dbf_format.h"
#include "dbf/dbf_memo.h"
#include "dbf/dbf_values.h"
#include "engine/error.h"

namespace engine {
using dbf::DbfLayout;

struct DbfWriter::Impl {
  FileSystem& fs;
  std::string path;
  std::unique_ptr<File> table;
  std::unique_ptr<File> memo_file;
  std::unique_ptr<dbf::MemoWriter> memo;
  std::unique_ptr<dbf::SeqWriter> out;
  std::unique_ptr<core::TextCodec> codec;
  DbfLayout layout;
  std::string header;
  int64_t count = 0;
  bool closed = false;
  explicit Impl(FileSystem& f) : fs(f) {}
};

namespace {

bool IsMemoType(char t, bool vfp) { return t == 'M' || t == 'G' || t == 'P' || (t == 'B' && !vfp); }

}  // namespace

DbfWriter::DbfWriter(FileSystem& fs, const std::string& path,
                     const std::vector<DbfFieldSpec>& fields_in, const DbfCreateOptions& opt)
    : impl_(std::make_unique<Impl>(fs)) {
  Impl& I = *impl_;
  I.path = path;
  std::vector<DbfFieldSpec> fields = fields_in;
  bool any_memo = false;
  int version = opt.version;
  bool vfp = version == 0x30;
  for (auto& f : fields) any_memo = any_memo || IsMemoType(f.type, vfp);
  if (version == 0) version = any_memo ? 0x83 : 0x03;
  vfp = version == 0x30;
  bool fox = vfp || version == 0xF5;
  if (version != 0x03 && version != 0x83 && version != 0x8B && version != 0xF5 && version != 0x30)
    throw Error(ErrorKind::kUnsupported,
                fmt::format("The table writer cannot write version {}", version));
  if (any_memo && version == 0x03)
    throw Error(ErrorKind::kInvalid, "Version 0x03 tables have no memo fields");
  if (fields.empty()) throw Error(ErrorKind::kInvalid, "A table needs at least one field");
  std::string text_codepage = opt.codepage;
  if (text_codepage.empty()) text_codepage = dbf::CodepageOfByte(opt.codepage_byte);
  if (text_codepage.empty()) text_codepage = dbf::kDefaultCodepage;
  core::TextCodec name_codec(text_codepage);
  int reclen = 1;
  for (auto& f : fields) {
    f.name = name_codec.FromUtf8(f.name);
    if (f.name.empty() || f.name.size() > 10)
      throw Error(ErrorKind::kInvalid, "Bad field name \"" + f.name + "\"");
    switch (f.type) {
      case 'C':
        if (f.length < 1 || f.length > 254)
          throw Error(ErrorKind::kInvalid, "Bad length for " + f.name);
        f.decimals = 0;
        break;
      case 'N':
      case 'F':
        if (f.length < 1 || f.length > 20 || f.decimals < 0 ||
            f.decimals > f.length - 1 + (f.decimals == 0))
          throw Error(ErrorKind::kInvalid, "Bad size for " + f.name);
        break;
      case 'D':
        f.length = 8;
        f.decimals = 0;
        break;
      case 'L':
        f.length = 1;
        f.decimals = 0;
        break;
      case 'M':
      case 'G':
      case 'P':
        f.length = vfp ? 4 : 10;
        f.decimals = 0;
        break;
      case 'I':
      case 'B':
      case 'Y':
      case 'T':
        if (!vfp)
          throw Error(ErrorKind::kInvalid,
                      "Type " + std::string(1, f.type) + " needs a Visual FoxPro table");
        f.length = f.type == 'I' ? 4 : 8;
        if (f.type != 'B') f.decimals = 0;
        break;
      default:
        throw Error(ErrorKind::kUnsupported,
                    "The table writer cannot write fields of type " + std::string(1, f.type));
    }
    reclen += f.length;
  }
  if (reclen > 65535) throw Error(ErrorKind::kInvalid, "Records would be too long");

  int hdrlen = 32 + 32 * static_cast<int>(fields.size()) + 1 + (vfp ? 263 : 0);
  std::string& h = I.header;
  h.assign(static_cast<size_t>(hdrlen), '\0');
  h[0] = static_cast<char>(version);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  h[1] = static_cast<char>(fox ? (tm.tm_year + 1900) % 100 : tm.tm_year);
  h[2] = static_cast<char>(tm.tm_mon + 1);
  h[3] = static_cast<char>(tm.tm_mday);
  core::PutLe16(h, 8, static_cast<uint32_t>(hdrlen));
  core::PutLe16(h, 10, static_cast<uint32_t>(reclen));
  h[28] = static_cast<char>(vfp && any_memo ? 0x02 : 0x00);
  h[29] = static_cast<char>(opt.codepage_byte);
  int offset = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    size_t d = 32 + 32 * i;
    std::memcpy(h.data() + d, f.name.data(), f.name.size());
    h[d + 11] = f.type;
    if (fox) core::PutLe32(h, d + 12, static_cast<uint32_t>(offset));
    h[d + 16] = static_cast<char>(f.length);
    h[d + 17] = static_cast<char>(f.decimals);
    if (vfp && (f.type == 'M' || f.type == 'G')) h[d + 18] = 0;
    offset += f.length;
  }
  h[32 + 32 * fields.size()] = 0x0D;
  I.layout = dbf::ParseDbfHeader(path, h, static_cast<uint64_t>(hdrlen));
  I.layout.codepage = text_codepage;
  I.codec = std::make_unique<core::TextCodec>(I.layout.codepage);

  I.table = fs.Open(path, OpenMode::kCreateNew);
  I.out = std::make_unique<dbf::SeqWriter>(*I.table);
  I.out->Write(h);
  if (any_memo) {
    std::string name = BaseName(path);
    std::string ext = core::ExtensionOf(name);
    bool lower = ext.size() > 1 && ext[1] >= 'a' && ext[1] <= 'z';
    std::string mext = fox ? ".FPT" : ".DBT";
    if (lower) mext = fox ? ".fpt" : ".dbt";
    std::string mpath = JoinPath(DirName(path), core::StemOf(name) + mext);
    uint32_t bs = opt.memo_block_size ? opt.memo_block_size : (fox ? 64 : 512);
    if (version == 0x83) bs = 512;
    I.memo_file = fs.Open(mpath, OpenMode::kCreateNew);
    I.memo = std::make_unique<dbf::MemoWriter>(*I.memo_file, I.layout.memo_kind, bs, std::string(),
                                               core::StemOf(name));
  }
}

DbfWriter::~DbfWriter() = default;

int64_t DbfWriter::records() const { return impl_->count; }

void DbfWriter::Append(const std::vector<Value>& values, bool deleted) {
  Impl& I = *impl_;
  if (I.closed) throw Error(ErrorKind::kInvalid, "The table writer is closed");
  const auto& fields = I.layout.fields;
  if (values.size() != fields.size())
    throw Error(ErrorKind::kInvalid,
                fmt::format("Record has {} values for {} fields", values.size(), fields.size()));
  std::string rec(static_cast<size_t>(I.layout.record_length), ' ');
  rec[0] = deleted ? '*' : ' ';
  auto* r = reinterpret_cast<uint8_t*>(rec.data());
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    const Value& v = values[i];
    if (f.memo) {
      uint64_t block = 0;
      if (v.kind != Value::kNull && !v.s.empty()) {
        std::string data = v.kind == Value::kText && f.type == 'M' ? I.codec->FromUtf8(v.s) : v.s;
        block = I.memo->Append(data, f.type == 'M' ? 1 : 2);
      }
      dbf::SetMemoPointer(I.layout, f, r, block, false);
      continue;
    }
    dbf::EncodeField(I.layout, f, v, r, *I.codec);
  }
  I.out->Write(rec);
  ++I.count;
}

void DbfWriter::MarkDeleted(int64_t recno, bool deleted) {
  Impl& I = *impl_;
  if (recno < 1 || recno > I.count)
    throw Error(ErrorKind::kInvalid, fmt::format("No record {}", recno));
  I.out->Flush();
  char c = deleted ? '*' : ' ';
  I.table->WriteAt(static_cast<uint64_t>(I.layout.RecordOffset(recno - 1)), &c, 1);
}

void DbfWriter::Close() {
  Impl& I = *impl_;
  if (I.closed) return;
  I.out->Write("\x1A", 1);
  I.out->Flush();
  std::string h = I.header;
  core::PutLe32(h, 4, static_cast<uint32_t>(I.count));
  I.table->WriteAt(0, h.data(), 8);
  if (I.memo) {
    I.memo->Finish();
    I.memo_file->Sync();
  }
  I.table->Sync();
  I.closed = true;
}

void DbfMarkDeleted(std::shared_ptr<FileSystem> fs, const std::string& path,
                    const std::vector<int64_t>& recnos, bool deleted) {
  if (!fs) fs = DefaultFileSystem();
  std::string dir = DirName(path), name = BaseName(path);
  auto file = core::OpenLockedTableFile(*fs, dir, name, true);
  DbfLayout L = dbf::ReadDbfHeader(*file, path, file->Size());
  char c = deleted ? '*' : ' ';
  for (int64_t r : recnos)
    if (r < 1 || r > L.readable_records)
      throw Error(ErrorKind::kInvalid, fmt::format("{}: no record {}", path, r));
  for (int64_t r : recnos) file->WriteAt(static_cast<uint64_t>(L.RecordOffset(r - 1)), &c, 1);
  file->Sync();
}

Value TextValue(const std::string& s) {
  Value v;
  v.kind = Value::kText;
  v.s = s;
  return v;
}
Value IntValue(int64_t i) {
  Value v;
  v.kind = Value::kInt;
  v.i = i;
  return v;
}
Value DoubleValue(double d) {
  Value v;
  v.kind = Value::kDouble;
  v.d = d;
  return v;
}
Value BoolValue(bool b) {
  Value v;
  v.kind = Value::kBool;
  v.b = b;
  return v;
}
Value DateValue(int y, int m, int d) {
  Value v;
  v.kind = Value::kDate;
  v.y = y;
  v.m = m;
  v.day = d;
  return v;
}

}  // namespace engine
