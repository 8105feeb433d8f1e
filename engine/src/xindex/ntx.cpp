// Clipper .NTX files: one index per file, 1024-byte pages addressed by byte
// offset, a true B-tree (every key is stored once; interior keys are
// records too).
//
// Header: 0 signature (3 or 6, extra flag bits tolerated), 2 change
// counter, 4 root offset, 8 free-list head, 12 item size (key size + 8),
// 14 key size, 16 key decimals, 18 items per page, 20 half page, 22 key
// expression, 278 unique, 280 descending, 282 FOR expression, 538 tag
// name.
// Page: 0 key count n, 2 offset table (uint16, max + 1 entries), items at
// those offsets {4 left child offset, 4 recno, key}; the child of item n
// is the rightmost child.  In order: child 0, key 0, child 1, ..., child n.
//
// A rebuild knows its key count up front and lays the tree out balanced:
// the lowest height that holds every key, keys spread evenly over the
// children of each node, every page written after its children.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/corrupt.h"
#include "xindex/free_list.h"
#include "xindex/index_model.h"

namespace engine::xindex {

namespace {
constexpr uint32_t kPage = 1024;
constexpr int kMaxDepth = 32;
}  // namespace

ParsedIndex ReadNtx(ByteSource& src, const std::string& file, bool with_keys,
                    const EntrySink* sink) {
  ParsedIndex px;
  px.kind = IndexFile::kNtx;
  px.file = file;
  px.block_size = kPage;
  uint64_t size = src.Size();
  std::string h = ReadExact(src, 0, kPage, file);
  px.raw_header = h;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(h.data());
  uint32_t sig = Le16(p);
  if (!(sig == 3 || ((sig & 0x0006) == 0x0006 && (sig & ~0x87FFu) == 0)))
    core::ThrowCorruptIndex(file, fmt::format("it is not a Clipper index (signature {})", sig));
  TagInfo t;
  t.root = Le32(p + 4);
  uint32_t item = Le16(p + 12), keylen = Le16(p + 14), max_items = Le16(p + 18);
  if (keylen < 1 || keylen > 256 || item != keylen + 8 || max_items < 2 ||
      2 + 2 * (uint64_t{max_items} + 1) + (uint64_t{max_items} + 1) * item > kPage)
    core::ThrowCorruptIndex(file, "the page layout in its header is impossible");
  t.expression = CText(h, 22, 256);
  t.unique = p[278] != 0;
  t.descending = p[280] != 0;
  t.for_expression = CText(h, 282, 256);
  t.name = CText(h, 538, 12);
  if (t.expression.empty()) core::ThrowCorruptIndex(file, "it has no key expression");
  // An "alias->" prefix names the table the index was made for.
  t.key.kind = IndexFile::kNtx;
  t.key.type = '?';
  t.key.length = static_cast<int>(keylen);
  t.key.decimals = static_cast<int>(Le16(p + 16));
  t.key.descending = t.descending;
  if (t.root % kPage != 0 || t.root < kPage || t.root + kPage > size)
    core::ThrowCorruptIndex(file, "its root page lies outside the file");
  px.tags.push_back(t);
  if (!with_keys) return px;

  std::vector<Entry> out;
  std::vector<std::string> pages(kMaxDepth + 1);
  Entry entry;
  std::function<void(uint64_t, int)> walk = [&](uint64_t off, int depth) {
    if (depth > kMaxDepth) core::ThrowCorruptIndex(file, "its tree is too deep");
    if (off % kPage != 0 || off < kPage || off + kPage > size)
      core::ThrowCorruptIndex(file, "a page points outside the file");
    if (!px.pages.insert(off).second)
      core::ThrowCorruptIndex(file, fmt::format("the page at {} is used twice", off));
    // One page buffer per depth: a page is read again by none of the
    // walks below it.
    std::string& page = pages[static_cast<size_t>(depth)];
    page.resize(kPage);
    if (src.ReadAt(off, page.data(), kPage) != kPage)
      core::ThrowCorruptIndex(file, "it ends early");
    const uint8_t* q = reinterpret_cast<const uint8_t*>(page.data());
    uint32_t n = Le16(q);
    if (n > max_items)
      core::ThrowCorruptIndex(file, fmt::format("the page at {} holds too many keys", off));
    for (uint32_t i = 0; i <= n; ++i) {
      uint32_t at = Le16(q + 2 + size_t{2} * i);
      if (at < 2 || at + item > kPage)
        core::ThrowCorruptIndex(file,
                                fmt::format("an item of the page at {} lies outside it", off));
      uint32_t child = Le32(q + at);
      if (child != 0) walk(child, depth + 1);
      if (i < n) {
        entry.key.assign(page, at + 8, keylen);
        entry.recno = Le32(q + at + 4);
        EmitEntryRef(out, sink, 0, entry);
      }
    }
  };
  walk(t.root, 0);
  px.keys.push_back(std::move(out));
  // The free list: header 8; the next free page sits in the child field
  // of the page's first item.
  FreeListFormat free_list;
  free_list.in_file = [&](uint64_t f) { return f % kPage == 0 && f >= kPage && f + kPage <= size; };
  free_list.next = [&](uint64_t f) {
    std::string b = ReadExact(src, f, kPage, file);
    const uint8_t* q = reinterpret_cast<const uint8_t*>(b.data());
    uint32_t at = Le16(q + 2);
    return uint64_t{at >= 2 && at + 4 <= kPage ? Le32(q + at) : 0};
  };
  WalkFreeList(Le32(p + 8), free_list, px);
  return px;
}

void WriteNtx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams) {
  PageWriter w(out);
  std::string h = old.raw_header;
  uint8_t* p = reinterpret_cast<uint8_t*>(h.data());
  const uint32_t keylen = static_cast<uint32_t>(specs[0].length);
  const uint32_t item = keylen + 8;
  const uint32_t M = Le16(p + 18);
  KeyStream& ks = *streams[0];
  const uint64_t N = ks.Count();
  // cap[h]: most keys a subtree of height h holds.
  std::vector<uint64_t> cap{0};
  while (cap.back() < N || cap.size() < 2) {
    uint64_t c = cap.back();
    uint64_t next = c > (UINT64_MAX - M) / (M + 1) ? UINT64_MAX : (c + 1) * (M + 1) - 1;
    cap.push_back(next);
  }
  const size_t height = cap.size() - 1;
  uint64_t next_off = kPage;
  // One page buffer per height (a page's children are built, and written,
  // before it is), filled in place as the keys come.
  const uint32_t base = 2 + 2 * (M + 1);
  std::vector<std::vector<uint8_t>> pages(height + 1, std::vector<uint8_t>(kPage));
  std::string key;
  int64_t recno = 0;
  auto take_key = [&](uint8_t* page, uint64_t i) {
    ks.Next(&key, &recno);
    uint8_t* it = page + base + i * item;
    PutLe32(it + 4, static_cast<uint32_t>(recno));
    std::memcpy(it + 8, key.data(), std::min<size_t>(key.size(), keylen));
  };
  std::function<uint32_t(uint64_t, size_t)> build = [&](uint64_t n, size_t hgt) -> uint32_t {
    uint8_t* page = pages[hgt].data();
    std::memset(page, 0, kPage);
    for (uint32_t i = 0; i <= M; ++i) PutLe16(page + 2 + size_t{2} * i, base + i * item);
    uint64_t keys = 0;
    if (hgt == 1 || n == 0) {
      for (; keys < n; ++keys) take_key(page, keys);
    } else {
      uint64_t sub = cap[hgt - 1];
      uint64_t c = (n + 1 + sub) / (sub + 1);  // ceil((n + 1) / (sub + 1))
      if (c < 2) c = 2;
      uint64_t rest = n - (c - 1);
      for (uint64_t i = 0; i < c; ++i) {
        uint64_t k = rest / c + (i < rest % c ? 1 : 0);
        const uint32_t child = build(k, hgt - 1);
        PutLe32(page + base + i * item, child);
        if (i + 1 < c) take_key(page, keys++);
      }
    }
    PutLe16(page, static_cast<uint32_t>(keys));
    uint32_t off = static_cast<uint32_t>(next_off);
    next_off += kPage;
    w.Write(off, page, kPage);
    return off;
  };
  uint32_t root = build(N, height);
  PutLe16(p + 2, Le16(p + 2) + 1);
  PutLe32(p + 4, root);
  PutLe32(p + 8, 0);
  w.Write(0, h);
  w.Flush();
}

}  // namespace engine::xindex
