// Creation of new Paradox tables (engine/paradox_writer.h).  The table file,
// its blob file and empty index files are written first; the indexes are
// then filled by the driver's own reindex, so the writer and the rebuild
// produce the same index files.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/codec.h"
#include "core/names.h"
#include "engine/dbf_writer.h"  // the value helpers
#include "engine/error.h"
#include "engine/paradox_writer.h"
#include "engine/table.h"
#include "paradox/px_blob.h"
#include "paradox/px_format.h"
#include "paradox/px_index.h"

namespace engine {
namespace {

using namespace engine::paradox;

Error Invalid(const std::string& what) { return Error(ErrorKind::kInvalid, what); }

uint8_t TypeCode(char c) {
  switch (c) {
    case 'A':
      return kAlpha;
    case 'D':
      return kDate;
    case 'S':
      return kShort;
    case 'I':
      return kLong;
    case '$':
      return kMoney;
    case 'N':
      return kNumber;
    case 'L':
      return kLogical;
    case 'M':
      return kMemo;
    case 'B':
      return kBinary;
    case 'F':
      return kFmtMemo;
    case 'O':
      return kOle;
    case 'G':
      return kGraphic;
    case 'T':
      return kTime;
    case '@':
      return kTimestamp;
    case '+':
      return kAutoInc;
    case '#':
      return kBcd;
    case 'Y':
      return kBytes;
    default:
      return 0;
  }
}

int SizeByte(uint8_t t, int size) {
  switch (t) {
    case kAlpha:
    case kBytes:
      if (size == 0) size = t == kAlpha ? 20 : 16;
      if (size < 1 || size > 255) throw Invalid("Field size must be 1-255");
      return size;
    case kMemo:
    case kBinary:
    case kFmtMemo:
    case kOle:
    case kGraphic:
      if (size == 0) size = 20;
      if (size < 11 || size > 250) throw Invalid("Blob field size must be 11-250");
      return size;
    case kBcd:
      if (size < 0 || size > 32) throw Invalid("BCD field scale must be 0-32");
      return size;
    default:
      return RecordBytes(t, 0) > 0 ? RecordBytes(t, 0) : 0;
  }
}

void WriteFile(FileSystem& fs, const std::string& path, const std::vector<uint8_t>& bytes) {
  auto f = fs.Open(path, OpenMode::kCreateNew);
  f->WriteAt(0, bytes.data(), bytes.size());
  f->Sync();
}

std::string Hex2(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", n);
  return b;
}

// What the table's definition asks for that no Paradox table can be.
void CheckTableSpec(const std::string& name, const ParadoxTableSpec& table_def) {
  core::CheckPlainName(name);
  if (core::UpperAscii(core::ExtensionOf(name)) != ".DB")
    throw Invalid("A Paradox table's name ends in .DB: " + name);
  if (table_def.version != 0x09 && table_def.version != 0x0B && table_def.version != 0x0C)
    throw Invalid("Paradox file version byte must be 0x09, 0x0B or 0x0C");
  if (table_def.block_kib < 1 || table_def.block_kib > 32) throw Invalid("Bad block size");
  if (table_def.fields.empty()) throw Invalid("A table needs at least one field");
  if (table_def.key_fields < 0 || table_def.key_fields > static_cast<int>(table_def.fields.size()))
    throw Invalid("More key fields than fields");
}

// The fields as the header describes them, at their offsets in the record.
struct RecordLayout {
  std::vector<FieldDesc> fields;
  int size = 0;  // bytes per record
  bool has_blobs = false;
};

RecordLayout LayOutRecord(const ParadoxTableSpec& table_def, const core::TextCodec& codec) {
  RecordLayout layout;
  std::set<std::string> seen;
  int offset = 0;
  for (size_t i = 0; i < table_def.fields.size(); ++i) {
    const auto& s = table_def.fields[i];
    FieldDesc f;
    f.type = TypeCode(s.type);
    if (!f.type) throw Invalid("Unknown Paradox field type '" + std::string(1, s.type) + "'");
    if (table_def.version < 0x0A && std::string("IT@L+#Y").find(s.type) != std::string::npos)
      throw Invalid(std::string("Field type ") + s.type + " needs a version 5 or later table");
    if (s.name.empty() || !seen.insert(core::UpperAscii(s.name)).second)
      throw Invalid("Field names must be present and distinct: \"" + s.name + "\"");
    f.size_byte = SizeByte(f.type, s.size);
    f.size = RecordBytes(f.type, f.size_byte);
    f.offset = offset;
    f.raw_name = codec.FromUtf8(s.name);
    offset += f.size;
    if (IsBlobType(f.type)) {
      layout.has_blobs = true;
      if (static_cast<int>(i) < table_def.key_fields)
        throw Invalid("A blob field cannot be a key field");
    }
    layout.fields.push_back(f);
  }
  layout.size = offset;
  if (layout.size > table_def.block_kib * 1024 - 6)
    throw Invalid("Records do not fit a block of this size");
  return layout;
}

// The records' bytes, one after the other; blob values go to `mb`.
// *autoinc is the highest autoincrement value given.
std::vector<uint8_t> EncodeRecords(const RecordLayout& layout,
                                   const std::vector<std::vector<Value>>& records,
                                   const core::TextCodec& codec, MbWriter& mb, uint32_t* autoinc) {
  const std::vector<FieldDesc>& fields = layout.fields;
  const int rs = layout.size;
  std::vector<uint8_t> data(records.size() * rs, 0);
  for (size_t r = 0; r < records.size(); ++r) {
    if (records[r].size() != fields.size())
      throw Invalid(fmt::format("Record {} has the wrong number of values", r + 1));
    uint8_t* rec = data.data() + r * rs;
    for (size_t i = 0; i < fields.size(); ++i) {
      const FieldDesc& f = fields[i];
      const Value& v = records[r][i];
      if (IsBlobType(f.type)) {
        std::string bytes = (f.type == kMemo && v.kind == Value::kText) ? codec.FromUtf8(v.s) : v.s;
        mb.Put(f, v.kind == Value::kNull ? std::string() : bytes, rec + f.offset);
      } else {
        EncodeScalar(f, v, rec + f.offset, codec);
        if (f.type == kAutoInc && v.kind == Value::kInt && v.i > 0)
          *autoinc = std::max<uint32_t>(*autoinc, static_cast<uint32_t>(v.i));
      }
    }
  }
  return data;
}

std::vector<uint8_t> TableHeader(const ParadoxTableSpec& table_def, const std::string& name,
                                 const RecordLayout& layout, uint32_t autoinc) {
  HeaderSpec hs;
  hs.file_type = table_def.key_fields > 0 ? kKeyedDb : kUnkeyedDb;
  hs.version = table_def.version;
  hs.block_kib = table_def.block_kib;
  hs.key_fields = table_def.key_fields;
  hs.code_page = table_def.code_page;
  hs.table_name = name;
  hs.fields = layout.fields;
  std::vector<uint8_t> header = BuildHeader(hs);
  Put32(&header[0x49], autoinc);
  return header;
}

// A keyed table's records in key order; two with the same key are refused.
void SortByKey(const std::vector<uint8_t>& header, const std::string& path, int key_fields,
               std::vector<const uint8_t*>& recs) {
  Header h = ParseHeader(header, header.size(), path);
  auto parts = LeadingKeyParts(h, key_fields);
  std::stable_sort(recs.begin(), recs.end(), [&](const uint8_t* a, const uint8_t* b) {
    return CompareKeys(parts, a, b) < 0;
  });
  for (size_t i = 1; i < recs.size(); ++i)
    if (CompareKeys(parts, recs[i - 1], recs[i]) == 0)
      throw Invalid("Two records have the same key");
}

// A file to write: its name in the table's directory and its bytes.
using NewFile = std::pair<std::string, std::vector<uint8_t>>;

// The primary index (.PX) of a keyed table, empty.
NewFile EmptyPrimaryIndex(const ParadoxTableSpec& table_def, const std::string& name,
                          const std::string& stem, const std::vector<FieldDesc>& fields) {
  HeaderSpec px;
  px.file_type = kPrimaryIndex;
  px.version = table_def.version;
  px.block_kib = 2;
  px.table_name = name;
  px.fields.assign(fields.begin(), fields.begin() + table_def.key_fields);
  for (auto& f : px.fields) f.raw_name.clear();
  auto raw = BuildHeader(px);
  return {stem + ".PX", BuildTree(raw, 0, 2048, {})};
}

// The table's field numbers (0-based) of a secondary index's fields.
std::vector<int> IndexFieldPositions(const ParadoxIndexSpec& ix, const ParadoxTableSpec& table_def,
                                     const std::vector<FieldDesc>& fields) {
  std::vector<int> pos;
  for (const auto& fn : ix.fields) {
    int found = -1;
    for (size_t i = 0; i < table_def.fields.size(); ++i)
      if (core::EqualsIgnoreCase(table_def.fields[i].name, fn)) found = static_cast<int>(i);
    if (found < 0) throw Invalid("Index field \"" + fn + "\" is not a field of the table");
    if (IsBlobType(fields[found].type)) throw Invalid("A blob field cannot be indexed");
    pos.push_back(found);
  }
  return pos;
}

// The header of a secondary index's data file (.Xnn, .XGn): its own
// fields, then the primary key (keyed table) or the record's place
// (unkeyed), then the block number.
HeaderSpec SecondaryDataHeader(const ParadoxTableSpec& table_def, const ParadoxIndexSpec& ix,
                               const std::string& name, const std::vector<FieldDesc>& fields,
                               const std::vector<int>& pos, bool composite,
                               const core::TextCodec& codec) {
  HeaderSpec x;
  x.file_type = composite ? kSecondaryXGInc : kSecondaryXInc;
  x.version = table_def.version;
  x.block_kib = table_def.block_kib;
  x.code_page = table_def.code_page;
  x.table_name = name;
  x.index_field_number = pos[0] + 1;
  x.index_name =
      composite ? codec.FromUtf8(ix.name.empty() ? table_def.fields[pos[0]].name : ix.name) : "";
  if (table_def.version >= 0x0C)
    x.index_flags = 0x01 | (ix.descending ? 0x10 : 0) | (ix.unique ? 0x20 : 0);
  for (int p : pos) {
    x.fields.push_back(fields[p]);
    x.field_numbers.push_back(static_cast<uint16_t>((p + 1) | (ix.descending ? 0x8000 : 0)));
  }
  auto add = [&](uint8_t type, const std::string& n) {
    FieldDesc f;
    f.type = type;
    f.size_byte = RecordBytes(type, 0);
    f.size = f.size_byte;
    f.raw_name = n;
    x.fields.push_back(f);
    x.field_numbers.push_back(static_cast<uint16_t>(x.fields.size()));
  };
  if (table_def.key_fields > 0) {
    for (int i = 0; i < table_def.key_fields; ++i) {
      x.fields.push_back(fields[i]);
      x.field_numbers.push_back(static_cast<uint16_t>(x.fields.size()));
    }
    add(kShort, "Blk Num");
  } else {
    add(kLong, "Tup No");
    add(kShort, "Blk Num");
    add(kShort, "Tup Offset");
  }
  x.key_fields = static_cast<int>(x.fields.size()) - 1;
  return x;
}

// Every secondary index as its two files, empty: the data file and its
// tree (.Ynn, .YGn).
std::vector<NewFile> EmptySecondaryIndexes(const ParadoxTableSpec& table_def,
                                           const std::string& name, const std::string& stem,
                                           const std::vector<FieldDesc>& fields,
                                           const core::TextCodec& codec) {
  std::vector<NewFile> files;
  int next_group = 0;
  std::set<std::string> index_files;
  for (const auto& ix : table_def.indexes) {
    if (ix.fields.empty()) throw Invalid("An index needs at least one field");
    if ((ix.descending || ix.unique) && table_def.version < 0x0C)
      throw Invalid("Descending and unique indexes need a version 7 table");
    const std::vector<int> pos = IndexFieldPositions(ix, table_def, fields);
    const bool composite = !ix.name.empty() || pos.size() > 1;
    std::string ext = composite ? ".XG" + std::to_string(next_group++) : ".X" + Hex2(pos[0] + 1);
    if (next_group > 10) throw Invalid("At most 10 composite indexes");
    if (!index_files.insert(ext).second) throw Invalid("Two indexes on the same field");
    const HeaderSpec x = SecondaryDataHeader(table_def, ix, name, fields, pos, composite, codec);
    auto xraw = BuildHeader(x);
    HeaderSpec y;
    y.file_type = composite ? kSecondaryYG : kSecondaryY;
    y.version = table_def.version;
    y.block_kib = 2;
    y.table_name = name;
    y.fields.assign(x.fields.begin(), x.fields.end() - 1);
    for (auto& f : y.fields) f.raw_name.clear();
    auto yraw = BuildHeader(y);
    files.push_back({stem + ext, BuildDataFile(xraw, Get16(xraw.data()), table_def.block_kib * 1024,
                                               {}, nullptr)});
    files.push_back({stem + ".Y" + ext.substr(2), BuildTree(yraw, 0, 2048, {})});
  }
  return files;
}

}  // namespace

void WriteParadoxTable(FileSystem& fs, const std::string& path, const ParadoxTableSpec& table_def,
                       const std::vector<std::vector<Value>>& records) {
  const std::string dir = DirName(path), name = BaseName(path);
  CheckTableSpec(name, table_def);
  core::TextCodec codec("CP" + std::to_string(table_def.code_page));
  const std::string stem = core::StemOf(name);
  const RecordLayout layout = LayOutRecord(table_def, codec);
  const int rs = layout.size;

  MbWriter mb;
  uint32_t autoinc = 0;
  const std::vector<uint8_t> data = EncodeRecords(layout, records, codec, mb, &autoinc);
  std::vector<const uint8_t*> recs(records.size());
  for (size_t r = 0; r < records.size(); ++r) recs[r] = data.data() + r * rs;
  std::vector<uint8_t> header = TableHeader(table_def, name, layout, autoinc);
  if (table_def.key_fields > 0) SortByKey(header, path, table_def.key_fields, recs);

  // Index files, empty: the rebuild below fills them.
  std::vector<NewFile> files;
  if (table_def.key_fields > 0)
    files.push_back(EmptyPrimaryIndex(table_def, name, stem, layout.fields));
  for (auto& f : EmptySecondaryIndexes(table_def, name, stem, layout.fields, codec))
    files.push_back(std::move(f));

  // Every file is new: refuse before writing anything when one exists.
  for (const auto& f : files)
    if (fs.Stat(JoinPath(dir, f.first), nullptr))
      throw Invalid("File exists: " + JoinPath(dir, f.first));
  if (layout.has_blobs && fs.Stat(JoinPath(dir, stem + ".MB"), nullptr))
    throw Invalid("File exists: " + JoinPath(dir, stem + ".MB"));
  WriteFile(fs, path, BuildDataFile(header, rs, table_def.block_kib * 1024, recs, nullptr));
  if (layout.has_blobs) WriteFile(fs, JoinPath(dir, stem + ".MB"), mb.bytes());
  for (const auto& f : files) WriteFile(fs, JoinPath(dir, f.first), f.second);
  fs.SyncDirectory(dir);
  if (!files.empty()) {
    std::shared_ptr<FileSystem> unowned(&fs, [](FileSystem*) {});
    Database(unowned, dir).OpenTable(name, true)->Reindex();
  }
}

void WriteParadoxDemoTables(FileSystem& fs, const std::string& dir) {
  ParadoxTableSpec customers;
  customers.fields = {{"CustNo", 'I', 0}, {"Name", 'A', 30},   {"City", 'A', 20},
                      {"Since", 'D', 0},  {"Balance", '$', 0}, {"Notes", 'M', 40}};
  customers.key_fields = 1;
  customers.indexes = {{"", {"City"}, false, false},
                       {"ByNameCity", {"Name", "City"}, false, false}};
  const char* cities[] = {"Lisbon", "Oslo", "Turin", "Leeds", "Ghent"};
  const char* names[] = {"Harbour Supplies", "North Wind Tools", "Castello Foods",
                         "Bright Lamps",     "Canal Books",      "Delta Marine",
                         "Fjord Fisheries",  "Granite Works"};
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 40; ++i) {
    std::string note = i % 3 == 0
                           ? std::string("Long-standing customer; prefers delivery on Mondays. ") +
                                 std::string(static_cast<size_t>(i) * 7, '.')
                           : std::string();
    Value memo = note.empty() ? Value() : TextValue(note);
    rows.push_back({IntValue(1001 + i * 3),
                    TextValue(std::string(names[i % 8]) + " " + std::to_string(i + 1)),
                    TextValue(cities[i % 5]), DateValue(2001 + i % 20, 1 + i % 12, 1 + i % 28),
                    DoubleValue(125.5 * (i % 9)), memo});
  }
  WriteParadoxTable(fs, JoinPath(dir, "CLIENTS.DB"), customers, rows);

  ParadoxTableSpec log;
  log.version = 0x0B;
  log.fields = {{"Entry", '+', 0}, {"When", '@', 0}, {"Text", 'A', 40}, {"Done", 'L', 0}};
  rows.clear();
  for (int i = 0; i < 12; ++i) {
    Value when;
    when.kind = Value::kDateTime;
    when.y = 2024;
    when.m = 3;
    when.day = 1 + i;
    when.h = 8 + i % 9;
    when.mi = (i * 13) % 60;
    Value done;
    done.kind = Value::kBool;
    done.b = i % 2 == 0;
    rows.push_back(
        {IntValue(i + 1), when, TextValue("Checked stock, shelf " + std::to_string(i + 1)), done});
  }
  WriteParadoxTable(fs, JoinPath(dir, "STOCKLOG.DB"), log, rows);
}

}  // namespace engine
