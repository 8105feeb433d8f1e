// dBASE IV/5/7 production .MDX files: up to 47 tags in one file of
// 512-byte pages grouped into blocks (block size in the header).
//
// File header: 0 version, 1 date, 4 table name, 20 pages per block,
// 22 bytes per block, 24 production flag, 25 tag slots, 26 descriptor
// length, 28 tags in use, 32 pages in file, 36 free-list head, 44 date.
// Tag descriptors of 32 bytes at 512 + 32k (k = 1..): 0 tag header page,
// 4 name, 15 key format, 16/17/18 name tree, 20 key type.
// Tag header: 0 root page, 4 pages of the tag, 8 key format (0x08
// descending, 0x40 unique), 9 key type, 12 key length, 14 keys per block,
// 16 date key flag, 18 item length, 20 change counter, 23 unique flag,
// 24 key expression, 245 FOR flag, 246 "has keys", 248 first leaf page,
// 252 last leaf page, 762 FOR expression.
// Node: 0 key count, 4 link (free list), items {4 recno or child page,
// key} from 8; after the last item the rightmost child (0 in a leaf).
// The layout was checked against files written by another dBASE-compatible
// library; see docs/formats/xbase-indexes.md.
#include <fmt/format.h>

#include <cstring>
#include <ctime>
#include <functional>

#include "core/corrupt.h"
#include "xindex/bplus.h"
#include "xindex/free_list.h"
#include "xindex/index_model.h"

namespace engine::xindex {

namespace {
constexpr uint32_t kPage = 512;
constexpr int kMaxDepth = 32;
constexpr size_t kHeaderBytes = 2048;
constexpr size_t kTagHeaderBytes = 1024;

void PutDate(uint8_t* p) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  p[0] = static_cast<uint8_t>(tm.tm_year);
  p[1] = static_cast<uint8_t>(tm.tm_mon + 1);
  p[2] = static_cast<uint8_t>(tm.tm_mday);
}
}  // namespace

ParsedIndex ReadMdx(ByteSource& src, const std::string& file, bool with_keys,
                    const EntrySink* sink) {
  ParsedIndex px;
  px.kind = IndexFile::kMdx;
  px.file = file;
  uint64_t size = src.Size();
  std::string h = ReadExact(src, 0, kHeaderBytes, file);
  px.raw_header = h;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(h.data());
  uint32_t ppb = Le16(p + 20);
  uint32_t block = Le16(p + 22);
  if (ppb < 1 || ppb > 64 || block != ppb * kPage)
    core::ThrowCorruptIndex(file, fmt::format("its block size {} is impossible", block));
  px.block_size = static_cast<int>(block);
  uint32_t ntags = Le16(p + 28);
  uint32_t desc_len = p[26] ? p[26] : 32;
  if (ntags > 47 || desc_len != 32) core::ThrowCorruptIndex(file, "its tag table is impossible");
  for (uint32_t k = 1; k <= ntags; ++k) {
    const uint8_t* d = p + 512 + size_t{32} * k;
    TagInfo t;
    t.name = CText(h, 512 + 32 * k + 4, 11);
    uint32_t hp = Le32(d);
    t.header_offset = uint64_t{hp} * kPage;
    if (hp < 4 || t.header_offset + kTagHeaderBytes > size)
      core::ThrowCorruptIndex(file, "the header of tag " + t.name + " lies outside the file");
    std::string th = ReadExact(src, t.header_offset, kTagHeaderBytes, file);
    t.raw_header = th;
    const uint8_t* q = reinterpret_cast<const uint8_t*>(th.data());
    t.root = Le32(q);
    uint8_t format = q[8];
    char type = static_cast<char>(q[9]);
    int keylen = static_cast<int>(Le16(q + 12));
    int max_keys = static_cast<int>(Le16(q + 14));
    int item = static_cast<int>(Le16(q + 18));
    t.descending = (format & 0x08) != 0;
    t.unique = (format & 0x40) != 0 || q[23] != 0;
    t.expression = CText(th, 24, 221);
    if (q[245]) t.for_expression = CText(th, 762, 220);
    if (t.name.empty() || t.expression.empty())
      core::ThrowCorruptIndex(file, "a tag has no name or no expression");
    if (type == 'F') type = 'N';
    if (type != 'C' && type != 'N' && type != 'D')
      core::ThrowCorruptIndex(
          file, "tag " + t.name + " has the unknown key type " + std::string(1, type));
    if (keylen < 1 || item < keylen + 4 || max_keys < 1 ||
        12 + int64_t{max_keys} * item > int64_t{block} || (type == 'N' && keylen != 12) ||
        (type == 'D' && keylen != 8))
      core::ThrowCorruptIndex(file, "the key layout of tag " + t.name + " is impossible");
    t.key.kind = IndexFile::kMdx;
    t.key.type = type;
    t.key.length = keylen;
    t.key.descending = t.descending;
    px.tags.push_back(t);
  }
  if (!with_keys) return px;

  for (size_t tag_i = 0; tag_i < px.tags.size(); ++tag_i) {
    const TagInfo& t = px.tags[tag_i];
    const uint8_t* q = reinterpret_cast<const uint8_t*>(t.raw_header.data());
    const uint32_t keylen = Le16(q + 12), max_keys = Le16(q + 14), item = Le16(q + 18);
    std::vector<Entry> out;
    Entry leaf_entry;
    std::function<void(uint32_t, int)> walk = [&](uint32_t page, int depth) {
      if (depth > kMaxDepth)
        core::ThrowCorruptIndex(file, "the tree of tag " + t.name + " is too deep");
      uint64_t off = uint64_t{page} * kPage;
      if (page < 4 || off + block > size)
        core::ThrowCorruptIndex(file, "a node of tag " + t.name + " points outside the file");
      if (!px.pages.insert(off).second)
        core::ThrowCorruptIndex(file, fmt::format("page {} is used twice", page));
      std::string node = ReadExact(src, off, block, file);
      const uint8_t* b = reinterpret_cast<const uint8_t*>(node.data());
      uint32_t n = Le32(b);
      if (n > max_keys)
        core::ThrowCorruptIndex(file, fmt::format("page {} holds too many keys", page));
      uint32_t right = 8 + n * item + 4 <= block ? Le32(b + 8 + size_t{n} * item) : 0;
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = b + 8 + size_t{i} * item;
        if (right != 0) {
          walk(Le32(e), depth + 1);
          EmitBound(sink, tag_i, std::string(reinterpret_cast<const char*>(e + 4), keylen));
        } else {
          leaf_entry.key.assign(reinterpret_cast<const char*>(e + 4), keylen);
          leaf_entry.recno = Le32(e);
          EmitEntryRef(out, sink, tag_i, leaf_entry);
        }
      }
      if (right != 0) walk(right, depth + 1);
    };
    walk(static_cast<uint32_t>(t.root), 0);
    px.keys.push_back(std::move(out));
  }
  // The free list: header 36, linked through bytes 4-7 of each block.
  FreeListFormat free_list;
  free_list.unit = FreeListFormat::kPageNumber;
  free_list.page_size = kPage;
  free_list.in_file = [&](uint64_t off) {
    return off >= uint64_t{4} * kPage && off + block <= size;
  };
  free_list.next = [&](uint64_t off) {
    std::string node = ReadExact(src, off, 8, file);
    return uint64_t{Le32(reinterpret_cast<const uint8_t*>(node.data()) + 4)};
  };
  WalkFreeList(Le32(p + 36), free_list, px);
  return px;
}

void WriteMdx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams) {
  PageWriter w(out);
  std::string h = old.raw_header;
  uint8_t* hp = reinterpret_cast<uint8_t*>(h.data());
  const uint32_t block = static_cast<uint32_t>(old.block_size);
  const uint32_t ppb = block / kPage;
  const uint32_t header_pages = std::max<uint32_t>(ppb, kTagHeaderBytes / kPage);
  uint32_t next = 4;  // pages 0-3: file header and tag table
  for (size_t t = 0; t < old.tags.size(); ++t) {
    const TagInfo& tag = old.tags[t];
    std::string th = tag.raw_header;
    uint8_t* q = reinterpret_cast<uint8_t*>(th.data());
    const uint32_t keylen = static_cast<uint32_t>(specs[t].length);
    const uint32_t item = Le16(q + 18);
    const int max_keys = static_cast<int>(Le16(q + 14));
    uint32_t tag_page = next;
    next += header_pages;
    uint32_t tree_pages = 0;
    auto alloc = [&] {
      uint32_t page = next;
      next += ppb;
      tree_pages += ppb;
      return page;
    };
    auto write_leaf = [&](std::span<const Entry> leaf) {
      std::vector<uint8_t> node(block, 0);
      PutLe32(node.data(), static_cast<uint32_t>(leaf.size()));
      for (size_t i = 0; i < leaf.size(); ++i) {
        uint8_t* e = node.data() + 8 + i * item;
        PutLe32(e, static_cast<uint32_t>(leaf[i].recno));
        std::memcpy(e + 4, leaf[i].key.data(), keylen);
      }
      uint32_t page = alloc();
      w.Write(uint64_t{page} * kPage, node);
      return page;
    };
    auto write_interior = [&](const std::vector<BPlusChild>& kids) {
      std::vector<uint8_t> node(block, 0);
      size_t n = kids.size() - 1;
      PutLe32(node.data(), static_cast<uint32_t>(n));
      for (size_t i = 0; i < n; ++i) {
        uint8_t* e = node.data() + 8 + i * item;
        PutLe32(e, kids[i].page);
        std::memcpy(e + 4, kids[i].last_key.data(), keylen);
      }
      PutLe32(node.data() + 8 + n * item, kids.back().page);
      uint32_t page = alloc();
      w.Write(uint64_t{page} * kPage, node);
      return page;
    };
    uint64_t count = streams[t]->Count();
    BPlusResult r = BuildBPlus(*streams[t], max_keys, max_keys, write_leaf, write_interior);
    PutLe32(q, r.root);
    PutLe32(q + 4, tree_pages + header_pages);
    q[20] = static_cast<uint8_t>(q[20] + 1);
    q[246] = count > 0 ? 1 : 0;
    PutLe32(q + 248, r.first_leaf);
    PutLe32(q + 252, r.last_leaf);
    w.Write(uint64_t{tag_page} * kPage, th);
    PutLe32(hp + 512 + 32 * (t + 1), tag_page);
  }
  PutLe32(hp + 32, next);
  PutLe32(hp + 36, 0);
  PutLe32(hp + 40, 0);
  PutDate(hp + 44);
  w.Write(0, h);
  w.Flush();
  // The file ends at the last block, even when the last tag header is shorter.
  if (out.Size() < uint64_t{next} * kPage) {
    std::vector<uint8_t> pad(uint64_t{next} * kPage - out.Size(), 0);
    w.Write(out.Size(), pad);
    w.Flush();
  }
}

}  // namespace engine::xindex
