// FoxPro stand-alone .IDX files: one order per file, in either of the two
// layouts FoxPro programs write.  A file of this name that holds a compound
// bag (Harbour's DBFCDX names its bags as the application asks) is read, and
// so rebuilt, as the CDX it is.
//
//  - Compact (header byte 14 has 0x20): the 1024-byte header of a CDX tag
//    at offset 0 and a compact tree like a CDX tag's (cdx.cpp reads and
//    writes it).
//  - Classic (FoxBASE+, FoxPro 1): 512-byte pages addressed by byte
//    offset.  Header: 0 root, 4 free list (-1 none), 8 end of file, 12 key
//    length, 14 options (0x01 unique, 0x08 FOR), 15 signature, 16 key
//    expression (220 bytes), 236 FOR expression (220 bytes).  Node: 0
//    attributes (bit 0 root, bit 1 leaf), 2 key count, 4 left and 8 right
//    neighbour (-1 none), entries {key, 4-byte big-endian number} from 12:
//    a record number in a leaf, a child offset in an interior node, whose
//    entry i holds the highest key of child i.  Keys are encoded as in a
//    CDX (numbers and dates as sign-transformed big-endian doubles).
//
// A rebuild of a classic file packs its leaves full in key order, then
// each interior level (children spread evenly over its pages), root last.
#include <fmt/format.h>

#include <cstring>
#include <functional>

#include "core/corrupt.h"
#include "xindex/index_model.h"

namespace engine::xindex {

ParsedIndex ReadCompactIdx(ByteSource& src, const std::string& file, bool with_keys,
                           const EntrySink* sink, const std::vector<char>* fills);
void WriteCompactIdx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
                     const std::vector<KeyStream*>& streams);

namespace {

constexpr uint32_t kPage = 512;
constexpr uint32_t kEntries = kPage - 12;  // bytes for entries in a node
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kMaxDepth = 32;

bool IsCompact(const std::string& header) {
  return header.size() > 14 && (static_cast<uint8_t>(header[14]) & 0x20) != 0;
}

// A compound bag (a tag directory, option 0x40) under an .IDX name: what
// Harbour's DBFCDX writes for INDEX ON ... TO NAME.IDX.  A stand-alone
// compact file never has that bit.
bool IsCompound(const std::string& header) {
  return header.size() > 14 && (static_cast<uint8_t>(header[14]) & 0x40) != 0;
}

ParsedIndex ReadClassic(ByteSource& src, const std::string& file, bool with_keys,
                        const EntrySink* sink) {
  ParsedIndex px;
  px.kind = IndexFile::kIdx;
  px.file = file;
  px.block_size = kPage;
  const uint64_t size = src.Size();
  px.raw_header = ReadExact(src, 0, kPage, file);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(px.raw_header.data());
  TagInfo t;
  t.root = Le32(p);
  const uint32_t keylen = Le16(p + 12);
  if (keylen < 1 || keylen + 4 > kEntries)
    core::ThrowCorruptIndex(file, fmt::format("the key length {} is impossible", keylen));
  t.unique = (p[14] & 0x01) != 0;
  t.expression = CText(px.raw_header, 16, 220);
  t.for_expression = CText(px.raw_header, 236, 220);
  if (t.expression.empty()) core::ThrowCorruptIndex(file, "it has no key expression");
  t.key.kind = IndexFile::kCdx;  // the key encodings of a CDX
  t.key.type = '?';
  t.key.length = static_cast<int>(keylen);
  if (t.root % kPage != 0 || t.root < kPage || t.root + kPage > size)
    core::ThrowCorruptIndex(file, "its root node lies outside the file");
  px.tags.push_back(t);
  if (!with_keys) return px;

  const uint32_t entry = keylen + 4;
  std::vector<Entry> out;
  Entry leaf_entry;
  std::function<void(uint64_t, int)> walk = [&](uint64_t off, int depth) {
    if (depth > kMaxDepth) core::ThrowCorruptIndex(file, "its tree is too deep");
    if (off % kPage != 0 || off < kPage || off + kPage > size)
      core::ThrowCorruptIndex(file, "a node points outside the file");
    if (!px.pages.insert(off).second)
      core::ThrowCorruptIndex(file, fmt::format("the node at {} is used twice", off));
    const std::string page = ReadExact(src, off, kPage, file);
    const uint8_t* q = reinterpret_cast<const uint8_t*>(page.data());
    const uint32_t attr = Le16(q) & 0x03;
    const uint32_t n = Le16(q + 2);
    if (n * entry > kEntries)
      core::ThrowCorruptIndex(file, fmt::format("the node at {} holds too many keys", off));
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = q + 12 + size_t{i} * entry;
      if (attr & 0x02) {
        leaf_entry.key.assign(reinterpret_cast<const char*>(e), keylen);
        leaf_entry.recno = static_cast<int64_t>(Be32(e + keylen));
        EmitEntryRef(out, sink, 0, leaf_entry);
      } else {
        walk(Be32(e + keylen), depth + 1);
        EmitBound(sink, 0, std::string(reinterpret_cast<const char*>(e), keylen));
      }
    }
  };
  walk(t.root, 0);
  px.keys.push_back(std::move(out));
  return px;
}

void WriteClassic(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
                  const std::vector<KeyStream*>& streams) {
  const uint32_t keylen = static_cast<uint32_t>(specs[0].length);
  const uint32_t entry = keylen + 4;
  const size_t cap = kEntries / entry;
  if (cap < 2)
    throw Error(ErrorKind::kUnsupported,
                fmt::format("The index file {} cannot be rebuilt: its key of {} bytes leaves room "
                            "for one key per node",
                            old.file, keylen));
  PageWriter w(out);
  uint32_t next = kPage;
  struct Child {
    std::string key;  // the highest key below it
    uint32_t off;
  };
  std::vector<uint8_t> page(kPage, 0);
  // Fills in a node's head and writes it at `off`; neighbours are the
  // pages before and after it on its level, which are written in order.
  auto put = [&](uint32_t off, bool leaf, bool first, bool last, size_t n) {
    PutLe16(page.data(), (leaf ? 2u : 0u) | (first && last ? 1u : 0u));
    PutLe16(page.data() + 2, static_cast<uint32_t>(n));
    PutLe32(page.data() + 4, first ? kNone : off - kPage);
    PutLe32(page.data() + 8, last ? kNone : off + kPage);
    w.Write(off, page);
    std::fill(page.begin(), page.end(), 0);
  };
  // Leaves: full pages in key order; a page goes out once the next key
  // shows it is not the last (an empty order: one empty leaf).
  std::vector<Child> level;
  std::string key, last_key(keylen, ' ');
  int64_t recno = 0;
  size_t n = 0;
  while (streams[0]->Next(&key, &recno)) {
    if (n == cap) {
      level.push_back({last_key, next});
      put(next, true, level.size() == 1, false, n);
      next += kPage;
      n = 0;
    }
    uint8_t* e = page.data() + 12 + n * entry;
    std::memcpy(e, key.data(), keylen);
    PutBe32(e + keylen, static_cast<uint32_t>(recno));
    last_key = key;
    ++n;
  }
  level.push_back({last_key, next});
  put(next, true, level.size() == 1, true, n);
  next += kPage;
  // Interior levels: children spread evenly over the pages of a level.
  while (level.size() > 1) {
    const size_t pages = (level.size() + cap - 1) / cap;
    std::vector<Child> up;
    size_t at = 0;
    for (size_t pg = 0; pg < pages; ++pg) {
      const size_t take = level.size() / pages + (pg < level.size() % pages ? 1 : 0);
      for (size_t i = 0; i < take; ++i) {
        uint8_t* e = page.data() + 12 + i * entry;
        std::memcpy(e, level[at + i].key.data(), keylen);
        PutBe32(e + keylen, level[at + i].off);
      }
      up.push_back({level[at + take - 1].key, next});
      put(next, false, pg == 0, pg + 1 == pages, take);
      next += kPage;
      at += take;
    }
    level.swap(up);
  }
  std::string h = old.raw_header;
  uint8_t* p = reinterpret_cast<uint8_t*>(h.data());
  PutLe32(p, level[0].off);
  PutLe32(p + 4, kNone);
  PutLe32(p + 8, next);
  w.Write(0, h);
  w.Flush();
}

}  // namespace

ParsedIndex ReadIdx(ByteSource& src, const std::string& file, bool with_keys, const EntrySink* sink,
                    const std::vector<char>* fills) {
  const std::string head = ReadExact(src, 0, kPage, file);
  // Read as the bag it is (its kind then says CDX, so it is rebuilt as one).
  if (IsCompact(head) && IsCompound(head)) return ReadCdx(src, file, with_keys, sink, fills);
  return IsCompact(head) ? ReadCompactIdx(src, file, with_keys, sink, fills)
                         : ReadClassic(src, file, with_keys, sink);
}

void WriteIdx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams) {
  if (IsCompact(old.raw_header))
    WriteCompactIdx(out, old, specs, streams);
  else
    WriteClassic(out, old, specs, streams);
}

}  // namespace engine::xindex
