// Paradox header, block and value layout (see px_format.h and
// docs/formats/paradox.md for the byte tables).
#include "paradox/px_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/byte_order.h"
#include "core/calendar.h"
#include "core/corrupt.h"
#include "engine/error.h"
#include "paradox/px_scramble.h"

namespace engine::paradox {
namespace {

bool HasNames(int type) {
  return type == kKeyedDb || type == kUnkeyedDb || type == kSecondaryX || type == kSecondaryXInc ||
         type == kSecondaryXG || type == kSecondaryXGInc;
}

// Reads a NUL-terminated string at `off`; the terminator must lie inside `end`.
std::string CString(const std::vector<uint8_t>& b, size_t off, size_t end, const std::string& path,
                    const char* what) {
  if (off >= end) throw core::CorruptFile(path, std::string("the header ends before the ") + what);
  const void* z = std::memchr(b.data() + off, 0, end - off);
  if (!z)
    throw core::CorruptFile(path, std::string("the ") + what + " in the header is not terminated");
  return std::string(reinterpret_cast<const char*>(b.data() + off),
                     static_cast<const uint8_t*>(z) - (b.data() + off));
}

}  // namespace

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(core::Le16(p)); }
uint32_t Get32(const uint8_t* p) { return core::Le32(p); }
void Put16(uint8_t* p, uint16_t v) { core::PutLe16(p, v); }
void Put32(uint8_t* p, uint32_t v) { core::PutLe32(p, v); }

bool IsBlobType(uint8_t t) {
  return t == kMemo || t == kBinary || t == kFmtMemo || t == kOle || t == kGraphic;
}

bool IsKnownType(uint8_t t) { return TypeLetter(t) != '?'; }

char TypeLetter(uint8_t t) {
  switch (t) {
    case kAlpha:
      return 'A';
    case kDate:
      return 'D';
    case kShort:
      return 'S';
    case kLong:
      return 'I';
    case kMoney:
      return '$';
    case kNumber:
      return 'N';
    case kLogical:
      return 'L';
    case kMemo:
      return 'M';
    case kBinary:
      return 'B';
    case kFmtMemo:
      return 'F';
    case kOle:
      return 'O';
    case kGraphic:
      return 'G';
    case kTime:
      return 'T';
    case kTimestamp:
      return '@';
    case kAutoInc:
      return '+';
    case kBcd:
      return '#';
    case kBytes:
      return 'Y';
    default:
      return '?';
  }
}

int RecordBytes(uint8_t t, int size_byte) {
  switch (t) {
    case kAlpha:
    case kBytes:
      return size_byte;
    case kDate:
    case kLong:
    case kTime:
    case kAutoInc:
      return 4;
    case kShort:
      return 2;
    case kMoney:
    case kNumber:
    case kTimestamp:
      return 8;
    case kLogical:
      return 1;
    case kBcd:
      return 17;
    case kMemo:
    case kBinary:
    case kFmtMemo:
    case kOle:
    case kGraphic:
      return size_byte;
    default:
      return -1;
  }
}

bool Header::encrypted() const { return HeaderKey(raw) != 0; }

bool Header::is_index_file() const {
  return file_type == kPrimaryIndex || file_type == kSecondaryY || file_type == kSecondaryYG;
}

std::string VersionText(int v) {
  if (v == 3) return "Paradox 3.0";
  if (v == 4) return "Paradox 3.5";
  if (v >= 5 && v <= 9) return "Paradox 4";
  if (v == 10 || v == 11) return "Paradox 5";
  if (v == 12) return "Paradox 7";
  return fmt::format("Paradox (version byte {})", v);
}

namespace {

// The code page numbers a Paradox header's field is read as.
constexpr int kCodepageNumbers[] = {437,  737,  850,  852,  857,  860,  861, 863,
                                    865,  866,  874,  932,  936,  949,  950, 1250,
                                    1251, 1252, 1253, 1254, 1255, 1256, 1257};

bool KnownCodepageNumber(int n) {
  for (int k : kCodepageNumbers)
    if (k == n) return true;
  return false;
}

}  // namespace

int CodepageNumber(const std::string& codepage) {
  int n = 0;
  if (codepage == "GBK")
    n = 936;
  else if (codepage == "BIG5")
    n = 950;
  else if (codepage.size() > 2 && codepage.compare(0, 2, "CP") == 0 &&
           codepage.find_first_not_of("0123456789", 2) == std::string::npos && codepage.size() <= 7)
    n = std::stoi(codepage.substr(2));
  return KnownCodepageNumber(n) ? n : 0;
}

std::string CodepageName(const Header& h) {
  if (KnownCodepageNumber(h.code_page)) return fmt::format("CP{}", h.code_page);
  // No (or an unknown) code page: the sort order's name tells the family.
  std::string s = h.sort_name;
  if (s.rfind("BLROM", 0) == 0) return "HP-ROMAN8";
  if (s.rfind("DBWIN", 0) == 0 || s.rfind("ANSI", 0) == 0) return "CP1252";
  return "CP437";  // the DOS default of Paradox 3 and 4
}

Header ParseHeader(const std::vector<uint8_t>& b, uint64_t file_size, const std::string& path) {
  if (b.size() < 0x58) throw core::CorruptFile(path, "the file is too short for a Paradox header");
  Header h;
  const uint8_t* p = b.data();
  h.record_size = Get16(p + 0x00);
  h.header_size = Get16(p + 0x02);
  h.file_type = p[0x04];
  h.block_kib = p[0x05];
  h.num_records = Get32(p + 0x06);
  h.next_block = Get16(p + 0x0A);
  h.file_blocks = Get16(p + 0x0C);
  h.first_block = Get16(p + 0x0E);
  h.last_block = Get16(p + 0x10);
  h.index_field_number = p[0x15];
  h.index_root = Get16(p + 0x1E);
  h.index_levels = p[0x20];
  h.num_fields = Get16(p + 0x21);
  h.key_fields = Get16(p + 0x23);
  h.encryption1 = Get32(p + 0x25);
  h.sort_order = p[0x29];
  h.version = p[0x39];
  h.autoinc = Get32(p + 0x49);
  h.index_flags = p[0x55];

  if (h.file_type > 8)
    throw core::CorruptFile(path, fmt::format("unknown Paradox file type {}", h.file_type));
  if (h.version < 3 || h.version > 12)
    throw Error(ErrorKind::kUnsupported,
                fmt::format("{}: unknown Paradox file version byte {}", path, h.version));
  if (h.block_kib < 1 || h.block_kib > 32)
    throw core::CorruptFile(path, fmt::format("bad block size {} KiB", h.block_kib));
  h.block_size = h.block_kib * 1024;
  if (h.header_size < 0x58)
    throw core::CorruptFile(path, fmt::format("header size {} is too small", h.header_size));
  if (static_cast<uint64_t>(h.header_size) > file_size)
    throw core::CorruptFile(
        path, fmt::format("the header ({} bytes) does not fit the file ({} bytes)", h.header_size,
                          file_size));
  if (b.size() < static_cast<size_t>(h.header_size))
    throw core::CorruptFile(path, "the header is cut short");
  if (h.num_fields < 1 || h.num_fields > 1024)
    throw core::CorruptFile(path, fmt::format("bad field count {}", h.num_fields));
  if (h.record_size < 1 || h.record_size > h.block_size - 6)
    throw core::CorruptFile(path,
                            fmt::format("record size {} does not fit a block", h.record_size));
  if (h.key_fields > h.num_fields) throw core::CorruptFile(path, "more key fields than fields");

  h.has_names = HasNames(h.file_type);
  h.has_data_header = h.has_names && h.version >= 5;
  const size_t end = static_cast<size_t>(h.header_size);
  const size_t base = h.has_data_header ? 0x78 : 0x58;
  if (h.has_data_header) {
    if (end < 0x78) throw core::CorruptFile(path, "the header is too short for its data header");
    h.encryption2 = Get32(p + 0x5C);
    h.code_page = Get16(p + 0x6A);
  }
  const size_t nf = static_cast<size_t>(h.num_fields);
  size_t off = base;
  if (off + 2 * nf + 4 > end)
    throw core::CorruptFile(path, "the field list does not fit the header");
  int offset = 0;
  for (size_t i = 0; i < nf; ++i) {
    FieldDesc f;
    f.type = p[off + 2 * i];
    f.size_byte = p[off + 2 * i + 1];
    f.size = RecordBytes(f.type, f.size_byte);
    if (f.size < 0)
      throw core::CorruptFile(
          path, fmt::format("field {} has the unknown type 0x{:02X}", i + 1, unsigned{f.type}));
    if (f.size == 0) throw core::CorruptFile(path, fmt::format("field {} has size 0", i + 1));
    if (f.type == kBcd && f.size_byte > 32)
      throw core::CorruptFile(path, "BCD field with scale over 32");
    if (IsBlobType(f.type) && f.size < 10)
      throw core::CorruptFile(path, "blob field shorter than its pointer");
    f.offset = offset;
    offset += f.size;
    h.fields.push_back(f);
  }
  int expected = offset + (h.is_index_file() ? 6 : 0);
  if (expected != h.record_size)
    throw core::CorruptFile(
        path, fmt::format("record size {} differs from the fields' {}", h.record_size, expected));
  off += 2 * nf + 4;
  if (h.has_names) off += 4 * nf;
  const size_t tn_len = h.version >= 12 ? 261 : 79;
  if (off + tn_len > end) {
    // 3.0 files store the exact used size; the table name must still fit.
    throw core::CorruptFile(path, "the table name does not fit the header");
  }
  {
    const uint8_t* t = p + off;
    const void* z = std::memchr(t, 0, tn_len);
    h.table_name.assign(reinterpret_cast<const char*>(t),
                        z ? static_cast<const uint8_t*>(z) - t : tn_len);
  }
  off += tn_len;
  if (h.has_names) {
    for (size_t i = 0; i < nf; ++i) {
      h.name_offsets.push_back(off);
      h.fields[i].raw_name = CString(b, off, end, path, "field names");
      off += h.fields[i].raw_name.size() + 1;
    }
  }
  if (h.has_data_header) {
    size_t fn_off = 0x58 + Get16(p + 0x66);
    if (fn_off < off || fn_off + 2 * nf > end)
      fn_off = off;  // stored offset unusable: the sequence
    if (fn_off + 2 * nf > end)
      throw core::CorruptFile(path, "the field numbers do not fit the header");
    for (size_t i = 0; i < nf; ++i) h.field_numbers.push_back(Get16(p + fn_off + 2 * i));
    size_t so = 0x58 + Get16(p + 0x6E);
    if (Get16(p + 0x6E) != 0) h.sort_name = CString(b, so, end, path, "sort order name");
    if (Get16(p + 0x68) != 0) {
      h.index_name_offset = 0x58 + Get16(p + 0x68);
      h.index_name = CString(b, h.index_name_offset, end, path, "index name");
    }
  }
  h.raw.assign(b.begin(), b.begin() + h.header_size);
  return h;
}

Header ReadHeader(File& f, const std::string& path) {
  uint64_t size = f.Size();
  std::vector<uint8_t> first(0x58, 0);
  if (f.ReadAt(0, first.data(), first.size()) < first.size())
    throw core::CorruptFile(path, "the file is too short for a Paradox header");
  size_t hs = Get16(first.data() + 2);
  std::vector<uint8_t> all(std::max<size_t>(hs, 0x58), 0);
  size_t got = f.ReadAt(0, all.data(), all.size());
  all.resize(std::max<size_t>(got, 0x58));
  return ParseHeader(all, size, path);
}

BlockFile::BlockFile(File& f, const Header& h, std::string path)
    : f_(f), h_(h), path_(std::move(path)), size_(f.Size()), key_(HeaderKey(h.raw)) {
  uint64_t body = size_ > static_cast<uint64_t>(h.header_size) ? size_ - h.header_size : 0;
  uint64_t in_file = (body + h.block_size - 1) / h.block_size;
  blocks_ = static_cast<int>(std::min<uint64_t>(in_file, 65535));
}

void BlockFile::Read(int n, std::vector<uint8_t>* out) {
  if (n < 1 || n > blocks_)
    throw core::CorruptFile(
        path_, fmt::format("block {} lies past the end of the file ({} blocks)", n, blocks_));
  out->assign(h_.block_size, 0);
  uint64_t off =
      static_cast<uint64_t>(h_.header_size) + static_cast<uint64_t>(n - 1) * h_.block_size;
  f_.ReadAt(off, out->data(), out->size());  // a short last block reads as zero
  if (key_) UnscrambleBlock(key_, n, out->data(), out->size());
}

void BlockFile::ReadBlockHeader(int n, uint8_t out[6]) {
  if (n < 1 || n > blocks_)
    throw core::CorruptFile(
        path_, fmt::format("block {} lies past the end of the file ({} blocks)", n, blocks_));
  const uint64_t at =
      static_cast<uint64_t>(h_.header_size) + static_cast<uint64_t>(n - 1) * h_.block_size;
  if (!key_) {
    std::memset(out, 0, 6);
    f_.ReadAt(at, out, 6);
    return;
  }
  // The block header lies scrambled within the block's first piece.
  uint8_t piece[kScrambleChunk] = {0};
  f_.ReadAt(at, piece, sizeof piece);
  UnscrambleBlock(key_, n, piece, sizeof piece);
  std::memcpy(out, piece, 6);
}

std::vector<ChainBlock> WalkChain(BlockFile& blocks, const Header& h, const std::string& path,
                                  std::vector<std::string>* problems) {
  std::vector<ChainBlock> chain;
  uint8_t buf[6];
  std::vector<bool> seen(65536, false);
  int n = h.first_block;
  int prev = 0;
  const int cap = h.capacity();
  while (n != 0) {
    if (seen[n])
      throw core::CorruptFile(path, fmt::format("the block chain loops back to block {}", n));
    seen[n] = true;
    blocks.ReadBlockHeader(n, buf);
    int next = Get16(buf);
    int back = Get16(buf + 2);
    int add = static_cast<int16_t>(Get16(buf + 4));
    if (problems && back != prev)
      problems->push_back(fmt::format(
          "{}: block {} links back to block {}, but block {} precedes it", path, n, back, prev));
    if (add < -h.record_size || (add + h.record_size) % h.record_size != 0)
      throw core::CorruptFile(path, fmt::format("block {} has a bad record count ({})", n, add));
    int recs = add / h.record_size + 1;
    if (recs > cap)
      throw core::CorruptFile(
          path, fmt::format("block {} claims {} records, more than fit ({})", n, recs, cap));
    chain.push_back({n, recs});
    prev = n;
    n = next;
  }
  return chain;
}

bool IsBlank(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

int64_t DecodeInt(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | (i == 0 ? (p[0] ^ 0x80) : p[i]);
  // Sign-extend from n bytes.
  int shift = 64 - 8 * n;
  return static_cast<int64_t>(v << shift) >> shift;
}

void EncodeInt(int64_t v, uint8_t* p, int n) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = n - 1; i >= 0; --i) {
    p[i] = u & 0xFF;
    u >>= 8;
  }
  p[0] ^= 0x80;
}

double DecodeDouble(const uint8_t* p) {
  uint8_t b[8];
  if (p[0] & 0x80) {
    std::memcpy(b, p, 8);
    b[0] &= 0x7F;
  } else {
    for (int i = 0; i < 8; ++i) b[i] = ~p[i];
  }
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = (u << 8) | b[i];
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

void EncodeDouble(double d, uint8_t* p) {
  if (d == 0) d = 0;  // -0.0 is stored as +0.0
  uint64_t u;
  std::memcpy(&u, &d, 8);
  for (int i = 7; i >= 0; --i) {
    p[i] = u & 0xFF;
    u >>= 8;
  }
  if (p[0] & 0x80) {
    for (int i = 0; i < 8; ++i) p[i] = ~p[i];
  } else {
    p[0] |= 0x80;
  }
}

std::string DecodeBcd(const uint8_t* p) {
  bool positive = p[0] & 0x80;
  int scale = p[0] & 0x3F;
  if (scale > 32) scale = 32;
  std::string digits;
  bool stopped = false;
  for (int i = 0; i < 32; ++i) {
    int nib = (i % 2 == 0) ? p[1 + i / 2] >> 4 : p[1 + i / 2] & 0x0F;
    if (!positive) nib = 15 - nib;
    if (nib > 9) stopped = true;  // past the precision the writer kept
    digits.push_back(stopped ? '0' : static_cast<char>('0' + nib));
  }
  std::string ip = digits.substr(0, 32 - scale), fp = digits.substr(32 - scale);
  size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "0" : ip.substr(nz);
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  std::string out = ip;
  if (!fp.empty()) out += "." + fp;
  if (!positive && out != "0") out = "-" + out;
  return out;
}

void EncodeBcd(const std::string& text, int scale, uint8_t* p) {
  std::memset(p, 0, 17);
  std::string s = text;
  bool negative = !s.empty() && s[0] == '-';
  if (negative || (!s.empty() && s[0] == '+')) s = s.substr(1);
  std::string ip = s, fp;
  auto dot = s.find('.');
  if (dot != std::string::npos) {
    ip = s.substr(0, dot);
    fp = s.substr(dot + 1);
  }
  for (char c : ip + fp)
    if (c < '0' || c > '9') throw Error(ErrorKind::kInvalid, "Not a decimal number: " + text);
  if (static_cast<int>(fp.size()) > scale) fp.resize(scale);
  while (static_cast<int>(fp.size()) < scale) fp.push_back('0');
  size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "" : ip.substr(nz);
  if (static_cast<int>(ip.size()) > 32 - scale)
    throw Error(ErrorKind::kInvalid, "Too many digits for a BCD field: " + text);
  std::string digits = std::string(32 - scale - ip.size(), '0') + ip + fp;
  bool zero = digits.find_first_not_of('0') == std::string::npos;
  if (zero) negative = false;
  p[0] = static_cast<uint8_t>((negative ? 0x40 : 0xC0) | scale);
  for (int i = 0; i < 32; ++i) {
    int d = digits[i] - '0';
    if (negative) d = 15 - d;
    p[1 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
}

Value DecodeScalar(const FieldDesc& f, const uint8_t* p, const core::TextCodec& codec) {
  Value v;
  if (IsBlank(p, f.size)) return v;
  switch (f.type) {
    case kAlpha: {
      const void* z = std::memchr(p, 0, f.size);
      size_t n = z ? static_cast<const uint8_t*>(z) - p : f.size;
      v.kind = Value::kText;
      v.s = codec.ToUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
      break;
    }
    case kShort:
    case kLong:
    case kAutoInc:
      v.kind = Value::kInt;
      v.i = DecodeInt(p, f.size);
      break;
    case kMoney:
    case kNumber:
      v.kind = Value::kDouble;
      v.d = DecodeDouble(p);
      break;
    case kLogical:
      v.kind = Value::kBool;
      v.b = p[0] != 0x80;
      break;
    case kDate: {
      v.kind = Value::kDate;
      core::CivilFromDayNumber(DecodeInt(p, 4), &v.y, &v.m, &v.day);
      break;
    }
    case kTime: {
      int64_t ms = DecodeInt(p, 4);
      v.kind = Value::kTime;
      if (ms < 0) ms = 0;
      v.h = static_cast<int>(ms / 3600000);
      v.mi = static_cast<int>(ms / 60000 % 60);
      v.sec = static_cast<int>(ms / 1000 % 60);
      v.ms = static_cast<int>(ms % 1000);
      break;
    }
    case kTimestamp: {
      double total = DecodeDouble(p);
      if (!std::isfinite(total) || std::fabs(total) > 1e17) {
        v.kind = Value::kDouble;  // not a representable moment: the raw number
        v.d = total;
        break;
      }
      int64_t ms = static_cast<int64_t>(std::llround(total));
      int64_t days = ms / 86400000;
      int64_t rest = ms % 86400000;
      if (rest < 0) {
        rest += 86400000;
        --days;
      }
      v.kind = Value::kDateTime;
      core::CivilFromDayNumber(days, &v.y, &v.m, &v.day);
      v.h = static_cast<int>(rest / 3600000);
      v.mi = static_cast<int>(rest / 60000 % 60);
      v.sec = static_cast<int>(rest / 1000 % 60);
      v.ms = static_cast<int>(rest % 1000);
      break;
    }
    case kBcd:
      v.kind = Value::kDecimal;
      v.s = DecodeBcd(p);
      break;
    case kBytes:
      v.kind = Value::kBinary;
      v.s.assign(reinterpret_cast<const char*>(p), f.size);
      break;
    default:
      break;
  }
  return v;
}

void EncodeScalar(const FieldDesc& f, const Value& v, uint8_t* out, const core::TextCodec& codec) {
  std::memset(out, 0, f.size);
  if (v.kind == Value::kNull) return;
  auto as_int = [&]() -> int64_t {
    if (v.kind == Value::kDouble) return static_cast<int64_t>(std::llround(v.d));
    if (v.kind == Value::kBool) return v.b;
    return v.i;
  };
  auto as_double = [&]() -> double {
    if (v.kind == Value::kInt) return static_cast<double>(v.i);
    if (v.kind == Value::kDecimal) return std::strtod(v.s.c_str(), nullptr);
    return v.d;
  };
  switch (f.type) {
    case kAlpha: {
      std::string bytes = v.kind == Value::kText ? codec.FromUtf8(v.s) : v.s;
      std::memcpy(out, bytes.data(), std::min<size_t>(bytes.size(), f.size));
      break;
    }
    case kShort:
    case kLong:
    case kAutoInc:
      EncodeInt(as_int(), out, f.size);
      break;
    case kMoney:
    case kNumber:
      EncodeDouble(as_double(), out);
      break;
    case kLogical:
      out[0] = (v.kind == Value::kBool ? v.b : as_int() != 0) ? 0x81 : 0x80;
      break;
    case kDate:
      EncodeInt(core::DayNumber(v.y, v.m, v.day), out, 4);
      break;
    case kTime:
      EncodeInt(((v.h * 60 + v.mi) * 60 + v.sec) * 1000 + v.ms, out, 4);
      break;
    case kTimestamp: {
      double ms = static_cast<double>(core::DayNumber(v.y, v.m, v.day)) * 86400000.0 +
                  (((v.h * 60.0 + v.mi) * 60 + v.sec) * 1000 + v.ms);
      EncodeDouble(ms, out);
      break;
    }
    case kBcd:
      EncodeBcd(
          v.kind == Value::kDecimal || v.kind == Value::kText ? v.s : std::to_string(as_double()),
          f.size_byte, out);
      break;
    case kBytes:
      std::memcpy(out, v.s.data(), std::min<size_t>(v.s.size(), f.size));
      break;
    default:
      break;
  }
}

std::vector<uint8_t> BuildHeader(const HeaderSpec& s) {
  const bool names = HasNames(s.file_type);
  const bool data_header = names && s.version >= 5;
  const bool index_file =
      s.file_type == kPrimaryIndex || s.file_type == kSecondaryY || s.file_type == kSecondaryYG;
  const size_t nf = s.fields.size();
  const size_t tn_len = s.version >= 12 ? 261 : 79;
  std::vector<uint8_t> v(0x58 + (data_header ? 0x20 : 0), 0);
  int rs = index_file ? 6 : 0;
  for (auto& f : s.fields) rs += RecordBytes(f.type, f.size_byte);
  Put16(&v[0x00], static_cast<uint16_t>(rs));
  v[0x04] = static_cast<uint8_t>(s.file_type);
  v[0x05] = static_cast<uint8_t>(s.block_kib);
  Put16(&v[0x12], index_file ? 17 : 12);
  v[0x15] = static_cast<uint8_t>(s.index_field_number);
  if (index_file) Put16(&v[0x1E], 1);
  Put16(&v[0x21], static_cast<uint16_t>(nf));
  Put16(&v[0x23], static_cast<uint16_t>(s.key_fields));
  Put32(&v[0x25], names && s.version >= 5 ? 0xFF00FF00u : 0);
  v[0x29] = static_cast<uint8_t>(s.sort_order);
  v[0x2C] = names ? 0xFF : 0;
  v[0x39] = static_cast<uint8_t>(s.version);
  if (names) {
    v[0x3E] = 0x1F;
    v[0x3F] = 0x0F;
  }
  if (names && s.version >= 5) v[0x56] = 0x20;
  v[0x55] = s.index_flags;
  if (data_header) {
    Put16(&v[0x58], static_cast<uint16_t>(0x0100 | s.version));
    Put16(&v[0x5A], static_cast<uint16_t>(0x0100 | s.version));
    Put16(&v[0x64], static_cast<uint16_t>(nf + 1));
    Put16(&v[0x6A], static_cast<uint16_t>(s.code_page));
    v[0x6C] = 1;
    v[0x6D] = 1;
  }
  for (auto& f : s.fields) {
    v.push_back(f.type);
    v.push_back(static_cast<uint8_t>(f.size_byte));
  }
  v.insert(v.end(), 4, 0);                  // table name pointer (runtime)
  if (names) v.insert(v.end(), 4 * nf, 0);  // field name pointers (runtime)
  std::string tn = s.table_name.substr(0, tn_len - 1);
  v.insert(v.end(), tn.begin(), tn.end());
  v.insert(v.end(), tn_len - tn.size(), 0);
  if (names) {
    for (auto& f : s.fields) {
      v.insert(v.end(), f.raw_name.begin(), f.raw_name.end());
      v.push_back(0);
    }
    if (s.version == 4) v.insert(v.end(), 6, 0);
  }
  if (data_header) {
    Put16(&v[0x66], static_cast<uint16_t>(v.size() - 0x58));
    for (size_t i = 0; i < nf; ++i) {
      uint16_t n = i < s.field_numbers.size() ? s.field_numbers[i] : static_cast<uint16_t>(i + 1);
      v.push_back(n & 0xFF);
      v.push_back(n >> 8);
    }
    Put16(&v[0x6E], static_cast<uint16_t>(v.size() - 0x58));
    v.insert(v.end(), s.sort_name.begin(), s.sort_name.end());
    v.push_back(0);
    if (!s.index_name.empty()) {
      Put16(&v[0x68], static_cast<uint16_t>(v.size() - 0x58));
      v.insert(v.end(), s.index_name.begin(), s.index_name.end());
      v.push_back(0);
    }
  }
  if (v.size() > 0xFFFF) throw Error(ErrorKind::kInvalid, "Too many fields for a Paradox header");
  Put16(&v[0x51], static_cast<uint16_t>(v.size()));
  size_t hs = s.version == 3 ? v.size() : (v.size() + 0x7FF) / 0x800 * 0x800;
  v.resize(hs, 0);
  Put16(&v[0x02], static_cast<uint16_t>(hs));
  return v;
}

void PatchCounts(std::vector<uint8_t>* raw, uint32_t records, int blocks, int first, int last,
                 int root, int levels) {
  uint8_t* p = raw->data();
  Put32(p + 0x06, records);
  Put16(p + 0x0A, static_cast<uint16_t>(blocks));
  Put16(p + 0x0C, static_cast<uint16_t>(blocks));
  Put16(p + 0x0E, static_cast<uint16_t>(first));
  Put16(p + 0x10, static_cast<uint16_t>(last));
  Put16(p + 0x3A, static_cast<uint16_t>(blocks));
  Put16(p + 0x4D, 0);  // no free blocks in a file written whole
  int type = p[0x04];
  if (type == kPrimaryIndex || type == kSecondaryY || type == kSecondaryYG) {
    Put16(p + 0x1E, static_cast<uint16_t>(root));
    p[0x20] = static_cast<uint8_t>(levels);
  }
}

}  // namespace engine::paradox
