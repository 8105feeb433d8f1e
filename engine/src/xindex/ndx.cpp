// dBASE III .NDX files: one index per file, 512-byte blocks addressed by
// block number.
//
// Header (block 0): 0 root block, 4 blocks in file, 12 key length,
// 14 keys per node, 16 key type (0 character, 1 numeric/date), 18 entry
// size, 20 change counter, 23 unique flag, 24 key expression (NUL ends it).
// Node: 0 key count, then entries {4 child block, 4 recno, key} of the
// entry size; after the last entry the rightmost child (0 in a leaf).
// Interior key i is the highest key below child i.
#include <fmt/format.h>

#include <cstring>
#include <functional>

#include "core/corrupt.h"
#include "xindex/bplus.h"
#include "xindex/index_model.h"

namespace engine::xindex {

namespace {
constexpr uint32_t kBlock = 512;
constexpr int kMaxDepth = 32;
}  // namespace

ParsedIndex ReadNdx(ByteSource& src, const std::string& file, bool with_keys,
                    const EntrySink* sink) {
  ParsedIndex px;
  px.kind = IndexFile::kNdx;
  px.file = file;
  px.block_size = kBlock;
  std::string h = ReadExact(src, 0, kBlock, file);
  px.raw_header = h;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(h.data());
  TagInfo t;
  t.root = Le32(p);
  int keylen = static_cast<int>(Le16(p + 12));
  int max_keys = static_cast<int>(Le16(p + 14));
  int type = static_cast<int>(Le16(p + 16));
  int entry = static_cast<int>(Le16(p + 18));
  if (keylen < 1 || keylen > 488)
    core::ThrowCorruptIndex(file, fmt::format("the key length {} is impossible", keylen));
  if (entry < keylen + 8 || max_keys < 1 || 4 + int64_t{max_keys} * entry + 4 > int64_t{kBlock})
    core::ThrowCorruptIndex(file, "the node layout in its header is impossible");
  t.unique = p[23] != 0;
  t.expression = CText(h, 24, 488);
  if (t.expression.empty()) core::ThrowCorruptIndex(file, "it has no key expression");
  t.key.kind = IndexFile::kNdx;
  t.key.type = type == 0 ? 'C' : '?';  // numeric or date: the expression tells
  t.key.length = keylen;
  t.header_offset = 0;
  uint64_t size = src.Size();
  if (t.root == 0 || (uint64_t{t.root} + 1) * kBlock > size)
    core::ThrowCorruptIndex(file, "its root block lies outside the file");
  px.tags.push_back(t);
  if (!with_keys) return px;

  std::vector<Entry> out;
  Entry leaf_entry;
  std::function<void(uint32_t, int)> walk = [&](uint32_t block, int depth) {
    if (depth > kMaxDepth) core::ThrowCorruptIndex(file, "its tree is too deep");
    uint64_t off = uint64_t{block} * kBlock;
    if (block == 0 || off + kBlock > size)
      core::ThrowCorruptIndex(file, "a node points outside the file");
    if (!px.pages.insert(off).second)
      core::ThrowCorruptIndex(file, fmt::format("block {} is used twice", block));
    std::string page = ReadExact(src, off, kBlock, file);
    const uint8_t* q = reinterpret_cast<const uint8_t*>(page.data());
    uint32_t n = Le32(q);
    if (n > static_cast<uint32_t>(max_keys))
      core::ThrowCorruptIndex(file, fmt::format("block {} holds too many keys", block));
    uint32_t right = Le32(q + 4 + size_t{n} * entry);
    bool interior = (n > 0 && Le32(q + 4) != 0) || (n == 0 && right != 0);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = q + 4 + size_t{i} * entry;
      if (interior) {
        walk(Le32(e), depth + 1);
        EmitBound(sink, 0,
                  std::string(reinterpret_cast<const char*>(e + 8), static_cast<size_t>(keylen)));
      } else {
        leaf_entry.key.assign(reinterpret_cast<const char*>(e + 8), static_cast<size_t>(keylen));
        leaf_entry.recno = static_cast<int64_t>(Le32(e + 4));
        EmitEntryRef(out, sink, 0, leaf_entry);
      }
    }
    if (interior) walk(right, depth + 1);
  };
  walk(static_cast<uint32_t>(px.tags[0].root), 0);
  px.keys.push_back(std::move(out));
  return px;
}

void WriteNdx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams) {
  const uint8_t* oh = reinterpret_cast<const uint8_t*>(old.raw_header.data());
  const int keylen = specs[0].length;
  const int entry = static_cast<int>(Le16(oh + 18));
  const int max_keys = static_cast<int>(Le16(oh + 14));
  PageWriter w(out);
  uint32_t next = 1;
  auto write_leaf = [&](std::span<const Entry> leaf) {
    std::vector<uint8_t> page(kBlock, 0);
    PutLe32(page.data(), static_cast<uint32_t>(leaf.size()));
    for (size_t i = 0; i < leaf.size(); ++i) {
      uint8_t* e = page.data() + 4 + i * entry;
      PutLe32(e + 4, static_cast<uint32_t>(leaf[i].recno));
      std::memcpy(e + 8, leaf[i].key.data(), static_cast<size_t>(keylen));
    }
    uint32_t block = next++;
    w.Write(uint64_t{block} * kBlock, page);
    return block;
  };
  auto write_interior = [&](const std::vector<BPlusChild>& kids) {
    std::vector<uint8_t> page(kBlock, 0);
    size_t n = kids.size() - 1;
    PutLe32(page.data(), static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      uint8_t* e = page.data() + 4 + i * entry;
      PutLe32(e, kids[i].page);
      std::memcpy(e + 8, kids[i].last_key.data(), static_cast<size_t>(keylen));
    }
    PutLe32(page.data() + 4 + n * entry, kids.back().page);
    uint32_t block = next++;
    w.Write(uint64_t{block} * kBlock, page);
    return block;
  };
  BPlusResult r = BuildBPlus(*streams[0], max_keys, max_keys, write_leaf, write_interior);
  std::string h = old.raw_header;
  uint8_t* p = reinterpret_cast<uint8_t*>(h.data());
  PutLe32(p, r.root);
  PutLe32(p + 4, next);
  p[20] = static_cast<uint8_t>(p[20] + 1);
  w.Write(0, h);
  w.Flush();
}

}  // namespace engine::xindex
