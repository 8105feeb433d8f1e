// FoxPro / Visual FoxPro compound .CDX files: 512-byte pages addressed by
// byte offset; a tag directory (itself a compact index whose keys are the
// tag names and whose record numbers are tag header offsets) and one
// compact B+ tree per tag.
//
// Header (1024 bytes, the directory's and every tag's): 0 root, 4 free
// list, 8 change counter (big-endian), 12 key length, 14 options (0x01
// unique, 0x02 null marker, 0x08 FOR, 0x20 compact, 0x40 compound, 0x80
// directory), 15 signature, 0x1EE collation name, 502 (0x1F6)
// descending, 504/506 FOR offset/length and 508/510 key offset/length in
// the expression pool at 512.  Harbour writes 1024 and 512 (its header and
// page lengths) as words at 16 and 18 of every header, where FoxPro leaves
// zeros: such a tag's keys follow Harbour's rules (STR() widths).
// Interior node: 0 attributes (bit 0 root), 2 count, 4 left, 8 right,
// entries {key, recno BE, child BE} from 12; entry i holds the last key of
// child i.  Leaf node: 0 attributes (bit 1 leaf), 2 count, 4 left, 8
// right, 12 free bytes, 14 record mask, 18/19 duplicate/trailing masks,
// 20/21/22 bit counts, 23 bytes per entry, entries from 24 (recno, dup
// count, trailing count from the low bit up) and the key tails packed from
// the page end backwards.  A key is `dup` bytes of the key before it, its
// tail, and `trl` fill bytes (blank for character keys, NUL for others);
// the shared bytes may reach into the previous key's fill.
// A descending tag holds its keys in ascending order like any other, and
// programs walk it from the end; the writer writes it so.  Older builds of
// this program wrote such a tag in descending order: the reader tells that
// layout by its first key lying above its last and walks it from the end,
// so readers always hand out ascending keys.
#include <fmt/format.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "core/corrupt.h"
#include "core/parallel.h"
#include "core/scratch.h"
#include "engine/error.h"
#include "xindex/free_list.h"
#include "xindex/index_model.h"

namespace engine::xindex {

namespace {
constexpr uint32_t kPage = 512;
constexpr uint32_t kHeader = 1024;
constexpr int kMaxDepth = 32;
constexpr uint32_t kNone = 0xFFFFFFFFu;

int BitLength(uint64_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

struct Walker {
  Walker(ByteSource& s, const std::string& f, ParsedIndex& p, uint64_t n)
      : src(s), file(f), px(p), size(n) {}

  ByteSource& src;
  const std::string& file;
  ParsedIndex& px;
  uint64_t size;
  const EntrySink* sink = nullptr;  // for tag trees only
  size_t tag = 0;
  char fill = ' ';           // what the leaves' trailing compression stands for
  std::vector<Entry> leaf_;  // the entries of the leaf being walked, reused

  // The tree's entries in ascending key order.  A tree that holds them in
  // descending order (`backwards`) is walked from its last leaf to its first.
  std::vector<Entry> WalkTree(uint32_t root, uint32_t keylen, const std::string& what,
                              bool backwards = false) {
    std::vector<Entry> out;
    Walk(root, keylen, what, 0, backwards, &out);
    return out;
  }

  // Whether the tree holds its keys in descending order: its first key
  // lies above its last.  Only the leftmost and the rightmost path are read.
  bool KeysDescend(uint32_t root, uint32_t K, const std::string& what) {
    std::string first, last;
    if (!EdgeKey(root, K, what, false, &first) || !EdgeKey(root, K, what, true, &last))
      return false;
    return first > last;
  }

  std::string ReadNode(uint32_t off, const std::string& what, int depth) {
    if (depth > kMaxDepth) core::ThrowCorruptIndex(file, "the tree of " + what + " is too deep");
    if (off % kPage != 0 || off < kHeader || uint64_t{off} + kPage > size)
      core::ThrowCorruptIndex(file, "a node of " + what + " points outside the file");
    return ReadExact(src, off, kPage, file);
  }

  static bool IsLeaf(const std::string& page) {
    return (Le16(reinterpret_cast<const uint8_t*>(page.data())) & 0x02) != 0;
  }

  uint32_t InteriorCount(const std::string& page, uint32_t K, const std::string& what) {
    uint32_t n = Le16(reinterpret_cast<const uint8_t*>(page.data()) + 2);
    if (n * (K + 8) > kPage - 12)
      core::ThrowCorruptIndex(file, "an interior node of " + what + " holds too many keys");
    return n;
  }

  // The first (or last) key of the subtree at off, following the first
  // (or last) child down; false when that path ends in an empty page.
  bool EdgeKey(uint32_t off, uint32_t K, const std::string& what, bool last, std::string* key) {
    for (int depth = 0;; ++depth) {
      std::string page = ReadNode(off, what, depth);
      const uint8_t* p = reinterpret_cast<const uint8_t*>(page.data());
      if (IsLeaf(page)) {
        DecodeLeaf(page, K, what);
        if (leaf_.empty()) return false;
        *key = last ? leaf_.back().key : leaf_.front().key;
        return true;
      }
      uint32_t n = InteriorCount(page, K, what);
      if (n == 0) return false;
      off = Be32(p + 12 + size_t{last ? n - 1 : 0} * (K + 8) + K + 4);
    }
  }

  void Walk(uint32_t off, uint32_t K, const std::string& what, int depth, bool backwards,
            std::vector<Entry>* out) {
    std::string page = ReadNode(off, what, depth);
    if (!px.pages.insert(off).second)
      core::ThrowCorruptIndex(file, fmt::format("the page at {} is used twice", off));
    const uint8_t* p = reinterpret_cast<const uint8_t*>(page.data());
    if (!IsLeaf(page)) {
      // Entry i holds the last key of child i: it bounds child i from
      // above and the children after it from below.  Walked backwards
      // (keys stored descending) it is the lowest key of child i, so it
      // comes before that child.
      uint32_t n = InteriorCount(page, K, what);
      for (uint32_t j = 0; j < n; ++j) {
        const uint32_t i = backwards ? n - 1 - j : j;
        const uint8_t* e = p + 12 + size_t{i} * (K + 8);
        std::string bound(reinterpret_cast<const char*>(e), K);
        if (backwards) EmitBound(sink, tag, bound);
        Walk(Be32(e + K + 4), K, what, depth + 1, backwards, out);
        if (!backwards) EmitBound(sink, tag, std::move(bound));
      }
      return;
    }
    DecodeLeaf(page, K, what);
    for (size_t j = 0; j < leaf_.size(); ++j)
      EmitEntryRef(*out, sink, tag, leaf_[backwards ? leaf_.size() - 1 - j : j]);
  }

  // Decodes a leaf into leaf_.  Each key is the first `dup` bytes of the
  // key before it (its trailing fill included: a writer may share those
  // too), then its own bytes from the tail area, then `trl` fill bytes.
  void DecodeLeaf(const std::string& page, uint32_t K, const std::string& what) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(page.data());
    uint32_t n = Le16(p + 2);
    uint32_t rec_mask = Le32(p + 14);
    uint32_t R = p[20], C = p[21], B = p[23];
    if (B < 1 || B > 8 || R + 2 * C > 8 * B || R > 32 || C > 16 || p[22] > 16 || n * B > kPage - 24)
      core::ThrowCorruptIndex(file, "a leaf of " + what + " has an impossible layout");
    uint64_t dup_mask = (1u << C) - 1, trl_mask = (uint64_t{1} << p[22]) - 1;
    uint32_t cursor = kPage;
    leaf_.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t v = 0;
      for (int b = static_cast<int>(B) - 1; b >= 0; --b)
        v = (v << 8) | p[24 + i * B + static_cast<uint32_t>(b)];
      uint32_t dup = static_cast<uint32_t>((v >> R) & dup_mask);
      uint32_t trl = static_cast<uint32_t>((v >> (R + C)) & trl_mask);
      if (dup + trl > K || (i == 0 && dup > 0))
        core::ThrowCorruptIndex(file, "a leaf of " + what + " holds an impossible key");
      uint32_t take = K - dup - trl;
      if (cursor < 24 + n * B + take)
        core::ThrowCorruptIndex(file, "a leaf of " + what + " overlaps its keys");
      cursor -= take;
      Entry& e = leaf_[i];
      e.recno = static_cast<int64_t>(v & rec_mask);
      e.bound = false;
      e.key.resize(K);
      if (dup > 0) std::memcpy(e.key.data(), leaf_[i - 1].key.data(), dup);
      std::memcpy(e.key.data() + dup, page.data() + cursor, take);
      std::memset(e.key.data() + dup + take, fill, trl);
    }
  }
};

struct CdxHeader {
  uint32_t root, free, keylen;
  uint8_t options;
};

CdxHeader ParseHeader(const std::string& h) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(h.data());
  return {Le32(p), Le32(p + 4), Le16(p + 12), p[14]};
}

// Fills a tag's definition from its 1024-byte header (t.raw_header); the
// same layout heads a compact .IDX file.
void ParseTagHeader(const std::string& file, TagInfo& t) {
  const uint8_t* q = reinterpret_cast<const uint8_t*>(t.raw_header.data());
  CdxHeader th = ParseHeader(t.raw_header);
  t.root = th.root;
  if (th.keylen < 1 || th.keylen > 240)
    core::ThrowCorruptIndex(file, "tag " + t.name + " has an impossible key length");
  t.unique = th.options & 0x01;
  t.descending = Le16(q + 502) != 0;
  t.collation = CText(t.raw_header, 0x1EE, 8);
  t.by_harbour = Le16(q + 16) == kHeader && Le16(q + 18) == kPage;
  uint32_t for_off = Le16(q + 504), for_len = Le16(q + 506);
  uint32_t key_off = Le16(q + 508), key_len = Le16(q + 510);
  if (key_off + key_len > 512 || for_off + for_len > 512)
    core::ThrowCorruptIndex(file, "the expressions of tag " + t.name + " lie outside its header");
  t.expression = CText(t.raw_header, 512 + key_off, key_len);
  if (for_len > 1) t.for_expression = CText(t.raw_header, 512 + for_off, for_len);
  if (t.expression.empty())
    core::ThrowCorruptIndex(file, "tag " + t.name + " has no key expression");
  t.key.kind = IndexFile::kCdx;
  t.key.type = '?';
  t.key.length = static_cast<int>(th.keylen);
  t.key.null_marker = (th.options & 0x02) != 0;
  // A descending tag keeps its keys in ascending order all the same
  // (programs walk it from the end): its keys are read, sorted and
  // written ascending.
  t.key.descending = false;
}

// The free list: the directory's header 4, linked through the first four
// bytes of each free page; checked against the pages px.pages holds.
void CheckFreeList(ByteSource& src, const std::string& file, uint32_t head, uint64_t size,
                   ParsedIndex& px) {
  FreeListFormat free_list;
  free_list.end_mark = kNone;
  free_list.in_file = [&](uint64_t f) {
    return f % kPage == 0 && f >= kHeader && f + kPage <= size;
  };
  free_list.next = [&](uint64_t f) {
    std::string b = ReadExact(src, f, 4, file);
    return uint64_t{Le32(reinterpret_cast<const uint8_t*>(b.data()))};
  };
  WalkFreeList(head, free_list, px);
}

}  // namespace

ParsedIndex ReadCdx(ByteSource& src, const std::string& file, bool with_keys, const EntrySink* sink,
                    const std::vector<char>* fills, size_t only_tag) {
  ParsedIndex px;
  px.kind = IndexFile::kCdx;
  px.file = file;
  px.block_size = kPage;
  uint64_t size = src.Size();
  px.raw_header = ReadExact(src, 0, kHeader, file);
  CdxHeader dir = ParseHeader(px.raw_header);
  if (dir.keylen < 1 || dir.keylen > 240)
    core::ThrowCorruptIndex(file, "its tag directory has an impossible key length");
  Walker w(src, file, px, size);
  std::vector<Entry> names = w.WalkTree(dir.root, dir.keylen, "the tag directory");
  std::map<uint64_t, TagInfo> by_offset;
  for (const Entry& e : names) {
    TagInfo t;
    t.name = CText(e.key, 0, e.key.size());
    t.header_offset = static_cast<uint64_t>(e.recno);
    if (t.header_offset < kHeader || t.header_offset % kPage != 0 ||
        t.header_offset + kHeader > size)
      core::ThrowCorruptIndex(file, "the header of tag " + t.name + " lies outside the file");
    if (by_offset.count(t.header_offset))
      core::ThrowCorruptIndex(file, "two tags share one header");
    t.raw_header = ReadExact(src, t.header_offset, kHeader, file);
    ParseTagHeader(file, t);
    by_offset[t.header_offset] = t;
  }
  for (auto& [off, t] : by_offset) px.tags.push_back(t);  // creation order
  if (with_keys) {
    w.sink = sink;
    for (size_t i = 0; i < px.tags.size(); ++i) {
      if (only_tag != SIZE_MAX && i != only_tag) {
        px.keys.emplace_back();
        continue;
      }
      const TagInfo& t = px.tags[i];
      const uint32_t root = static_cast<uint32_t>(t.root);
      const uint32_t keylen = static_cast<uint32_t>(t.key.length);
      const std::string what = "tag " + t.name;
      w.tag = i;
      w.fill = fills && i < fills->size() ? (*fills)[i] : ' ';
      // Older builds of this program wrote a descending tag's keys in
      // descending order; such a tree is read from its end.
      const bool backwards = t.descending && w.KeysDescend(root, keylen, what);
      px.keys.push_back(w.WalkTree(root, keylen, what, backwards));
    }
    CheckFreeList(src, file, dir.free, size, px);
  }
  return px;
}

std::vector<std::string> CdxFreeListProblems(ByteSource& src, const std::string& file,
                                             std::set<uint64_t> pages) {
  ParsedIndex px;
  px.pages = std::move(pages);
  const std::string h = ReadExact(src, 0, kHeader, file);
  CheckFreeList(src, file, ParseHeader(h).free, src.Size(), px);
  return px.problems;
}

namespace {

// Bulk loader of one compact tree; pages are handed out from *next.
class CdxTreeWriter {
 public:
  CdxTreeWriter(PageWriter& w, uint32_t* next, uint32_t keylen, char fill)
      : w_(w), next_(next), K_(keylen), fill_(fill), C_(BitLength(keylen)) {}

  // Returns the root offset.
  uint32_t Build(const std::function<bool(std::string*, int64_t*)>& next_key) {
    std::string key;
    int64_t rec;
    while (next_key(&key, &rec)) Add(key, rec);
    FlushLeaf(true);
    return BuildUpper();
  }

 private:
  // An entry of the leaf being filled; its key is in keys_ (K_ bytes each).
  struct Item {
    int64_t rec;
    uint32_t dup, trl;
  };
  const uint8_t* KeyOf(size_t i) const { return keys_.data() + i * K_; }

  int BytesFor(int64_t maxrec) const {
    int need = BitLength(static_cast<uint64_t>(maxrec));
    for (int b = 1; b <= 8; ++b)
      if (8 * b - 2 * C_ >= need && 8 * b - 2 * C_ >= 1) return b;
    return 8;
  }

  void Add(const std::string& key_text, int64_t rec) {
    const auto* key = reinterpret_cast<const uint8_t*>(key_text.data());
    uint32_t trl = 0;
    while (trl < K_ && key[K_ - 1 - trl] == static_cast<uint8_t>(fill_)) ++trl;
    uint32_t dup = 0;
    if (!page_.empty()) {
      const Item& prev = page_.back();
      const uint8_t* prev_key = KeyOf(page_.size() - 1);
      uint32_t cap = K_ - std::max(trl, prev.trl);
      while (dup < cap && key[dup] == prev_key[dup]) ++dup;
    }
    uint32_t take = K_ - dup - trl;
    int64_t maxrec = std::max(maxrec_, rec);
    int b = BytesFor(maxrec);
    if (!page_.empty() && (page_.size() + 1) * b + tails_ + take > kPage - 24) {
      FlushLeaf(false);
      Add(key_text, rec);
      return;
    }
    page_.push_back({rec, dup, trl});
    keys_.insert(keys_.end(), key, key + K_);
    maxrec_ = maxrec;
    tails_ += take;
  }

  void FlushLeaf(bool last) {
    if (page_.empty() && !leaves_.empty()) return;
    uint32_t off = *next_;
    *next_ += kPage;
    std::vector<uint8_t>& p = leaf_;
    p.assign(kPage, 0);
    const int B = BytesFor(maxrec_);
    const int R = 8 * B - 2 * C_;
    bool root = last && leaves_.empty();
    PutLe16(p.data(), root ? 3 : 2);
    PutLe16(p.data() + 2, static_cast<uint32_t>(page_.size()));
    PutLe32(p.data() + 4, leaves_.empty() ? kNone : off - kPage);
    PutLe32(p.data() + 8, last ? kNone : off + kPage);
    PutLe16(p.data() + 12, static_cast<uint32_t>(kPage - 24 - page_.size() * B - tails_));
    PutLe32(p.data() + 14, R >= 32 ? 0xFFFFFFFFu : (1u << R) - 1);
    p[18] = static_cast<uint8_t>((1u << C_) - 1);
    p[19] = static_cast<uint8_t>((1u << C_) - 1);
    p[20] = static_cast<uint8_t>(R);
    p[21] = static_cast<uint8_t>(C_);
    p[22] = static_cast<uint8_t>(C_);
    p[23] = static_cast<uint8_t>(B);
    uint32_t cursor = kPage;
    for (size_t i = 0; i < page_.size(); ++i) {
      const Item& it = page_[i];
      uint64_t v =
          static_cast<uint64_t>(it.rec) | (uint64_t{it.dup} << R) | (uint64_t{it.trl} << (R + C_));
      for (int b = 0; b < B; ++b) p[24 + i * B + b] = static_cast<uint8_t>(v >> (8 * b));
      uint32_t take = K_ - it.dup - it.trl;
      cursor -= take;
      std::memcpy(p.data() + cursor, KeyOf(i) + it.dup, take);
    }
    w_.Write(off, p);
    if (!page_.empty())
      leaves_.push_back({std::string(reinterpret_cast<const char*>(KeyOf(page_.size() - 1)), K_),
                         page_.back().rec, off});
    else
      leaves_.push_back({std::string(K_, fill_), 0, off});
    page_.clear();
    keys_.clear();
    tails_ = 0;
    maxrec_ = 0;
  }

  struct Child {
    std::string key;
    int64_t rec;
    uint32_t off;
  };

  uint32_t BuildUpper() {
    std::vector<Child> level = std::move(leaves_);
    const size_t cap = (kPage - 12) / (K_ + 8);
    while (level.size() > 1) {
      size_t pages = (level.size() + cap - 1) / cap;
      std::vector<Child> up;
      size_t at = 0;
      uint32_t first = *next_;
      for (size_t pg = 0; pg < pages; ++pg) {
        size_t take = level.size() / pages + (pg < level.size() % pages ? 1 : 0);
        uint32_t off = *next_;
        *next_ += kPage;
        std::vector<uint8_t> p(kPage, 0);
        PutLe16(p.data(), pages == 1 ? 1 : 0);
        PutLe16(p.data() + 2, static_cast<uint32_t>(take));
        PutLe32(p.data() + 4, pg == 0 ? kNone : off - kPage);
        PutLe32(p.data() + 8, pg + 1 == pages ? kNone : off + kPage);
        for (size_t i = 0; i < take; ++i) {
          const Child& c = level[at + i];
          uint8_t* e = p.data() + 12 + i * (K_ + 8);
          std::memcpy(e, c.key.data(), K_);
          PutBe32(e + K_, static_cast<uint32_t>(c.rec));
          PutBe32(e + K_ + 4, c.off);
        }
        const Child& last = level[at + take - 1];
        up.push_back({last.key, last.rec, off});
        at += take;
        w_.Write(off, p);
      }
      (void)first;
      level.swap(up);
    }
    return level[0].off;
  }

  PageWriter& w_;
  uint32_t* next_;
  uint32_t K_;
  char fill_;
  int C_;
  std::vector<Item> page_;
  std::vector<uint8_t> keys_;  // the keys of page_, K_ bytes each
  std::vector<uint8_t> leaf_;  // the leaf page being written
  size_t tails_ = 0;
  int64_t maxrec_ = 0;
  std::vector<Child> leaves_;
};

}  // namespace

namespace {

// Places a tag's tree, built into `image` as if the tag's header stood at
// offset 0 (its pages from kHeader to `end`), into the index file with the
// header at `base`: every page pointer (the siblings of every page, the
// children of interior pages) is moved by `base`.
void PlaceImage(File& image, uint32_t end, uint32_t base, uint32_t keylen, PageWriter& w) {
  constexpr uint32_t kChunk = 2048 * kPage;
  std::vector<uint8_t> buf;
  for (uint32_t off = kHeader; off < end; off += kChunk) {
    const uint32_t n = std::min(kChunk, end - off);
    buf.resize(n);
    if (image.ReadAt(off, buf.data(), n) != n)
      throw Error(ErrorKind::kIO, "A temporary index file ended early: " + image.path());
    for (uint32_t at = 0; at < n; at += kPage) {
      uint8_t* page = buf.data() + at;
      for (uint32_t link : {4u, 8u}) {
        const uint32_t v = Le32(page + link);
        if (v != kNone) PutLe32(page + link, v + base);
      }
      if ((Le16(page) & 2) == 0) {  // interior: the children
        const uint32_t count = Le16(page + 2);
        for (uint32_t i = 0; i < count; ++i) {
          uint8_t* child = page + 12 + size_t{i} * (keylen + 8) + keylen + 4;
          PutBe32(child, Be32(child) + base);
        }
      }
    }
    w.Write(base + off, buf);
  }
}

}  // namespace

void WriteCdx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams, const WriteOptions& options) {
  PageWriter w(out);
  const size_t ntags = old.tags.size();
  // The directory's single leaf goes right after its header, as FoxPro
  // lays files out, whenever it surely fits one page.
  const bool dir_first = ntags <= 20;
  uint32_t next = dir_first ? kHeader + kPage : kHeader;
  // Each tag: its header, then its tree (leaves, then the levels above).
  std::vector<uint32_t> headers(ntags), roots(ntags);
  auto build = [&](PageWriter& into, uint32_t* at, size_t t) {
    CdxTreeWriter tw(into, at, static_cast<uint32_t>(specs[t].length), CdxFill(specs[t]));
    KeyStream* ks = streams[t];
    return tw.Build([ks](std::string* k, int64_t* r) { return ks->Next(k, r); });
  };
  if (options.threads > 1 && options.scratch && ntags > 1) {
    // Side by side: the first tag straight into the file, the others into
    // temporary files as if each header stood at 0, placed after it.
    struct Image {
      std::unique_ptr<File> file;
      uint32_t end = 0, root = 0;
    };
    std::vector<Image> images(ntags);
    std::vector<std::string> names_left;
    std::mutex naming;
    auto forget = [&] {
      images.clear();
      for (const auto& n : names_left) {
        try {
          options.scratch->Remove(n);
        } catch (...) {
        }
      }
    };
    try {
      core::ParallelFor(ntags, options.threads, [&](size_t t) {
        Image& im = images[t];
        if (t == 0) {
          im.end = next + kHeader;
          im.root = build(w, &im.end, 0);
          return;
        }
        std::string left;
        im.file = core::NewScratchFile(*options.scratch, options.scratch_dir, &left,
                                       [] { return uint64_t{0}; });
        if (!left.empty()) {
          std::lock_guard<std::mutex> g(naming);
          names_left.push_back(left);
        }
        PageWriter iw(*im.file);
        im.end = kHeader;
        im.root = build(iw, &im.end, t);
        iw.Flush();
      });
      headers[0] = next;
      roots[0] = images[0].root;
      next = images[0].end;
      for (size_t t = 1; t < ntags; ++t) {
        headers[t] = next;
        roots[t] = images[t].root + next;
        PlaceImage(*images[t].file, images[t].end, next, static_cast<uint32_t>(specs[t].length), w);
        next += images[t].end;
      }
    } catch (...) {
      forget();
      throw;
    }
    forget();
  } else {
    for (size_t t = 0; t < ntags; ++t) {
      headers[t] = next;
      next += kHeader;
      roots[t] = build(w, &next, t);
    }
  }
  std::vector<std::pair<std::string, uint32_t>> dir;
  for (size_t t = 0; t < ntags; ++t) {
    const TagInfo& tag = old.tags[t];
    std::string th = tag.raw_header;
    uint8_t* q = reinterpret_cast<uint8_t*>(th.data());
    PutLe32(q, roots[t]);
    PutLe32(q + 4, 0);
    w.Write(headers[t], th);
    std::string name = tag.name.substr(0, 10);
    name.resize(10, ' ');
    dir.emplace_back(name, headers[t]);
  }
  std::sort(dir.begin(), dir.end());
  const uint32_t dir_keylen = ParseHeader(old.raw_header).keylen;
  uint32_t dir_next = dir_first ? kHeader : next;
  size_t at = 0;
  CdxTreeWriter dw(w, dir_first ? &dir_next : &next, dir_keylen, ' ');
  uint32_t dir_root = dw.Build([&](std::string* k, int64_t* r) {
    if (at >= dir.size()) return false;
    *k = dir[at].first;
    k->resize(dir_keylen, ' ');
    *r = dir[at].second;
    ++at;
    return true;
  });
  std::string h = old.raw_header;
  uint8_t* p = reinterpret_cast<uint8_t*>(h.data());
  PutLe32(p, dir_root);
  PutLe32(p + 4, 0);
  PutBe32(p + 8, Be32(p + 8) + 1);
  w.Write(0, h);
  w.Flush();
}

// A compact .IDX file: one tag header at 0, laid out like a CDX tag's,
// and its tree; its free list holds nothing after a rebuild.
ParsedIndex ReadCompactIdx(ByteSource& src, const std::string& file, bool with_keys,
                           const EntrySink* sink, const std::vector<char>* fills) {
  ParsedIndex px;
  px.kind = IndexFile::kIdx;
  px.file = file;
  px.block_size = kPage;
  TagInfo t;
  t.raw_header = ReadExact(src, 0, kHeader, file);
  px.raw_header = t.raw_header;
  ParseTagHeader(file, t);
  px.tags.push_back(t);
  if (with_keys) {
    Walker w(src, file, px, src.Size());
    w.sink = sink;
    w.fill = fills && !fills->empty() ? (*fills)[0] : ' ';
    const uint32_t root = static_cast<uint32_t>(t.root);
    const uint32_t keylen = static_cast<uint32_t>(t.key.length);
    const bool backwards = t.descending && w.KeysDescend(root, keylen, file);
    px.keys.push_back(w.WalkTree(root, keylen, file, backwards));
  }
  return px;
}

void WriteCompactIdx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
                     const std::vector<KeyStream*>& streams) {
  PageWriter w(out);
  uint32_t next = kHeader;
  CdxTreeWriter tw(w, &next, static_cast<uint32_t>(specs[0].length), CdxFill(specs[0]));
  KeyStream* ks = streams[0];
  uint32_t root = tw.Build([ks](std::string* k, int64_t* r) { return ks->Next(k, r); });
  std::string h = old.tags[0].raw_header;
  uint8_t* q = reinterpret_cast<uint8_t*>(h.data());
  PutLe32(q, root);
  if (Le32(q + 4) != 0) PutLe32(q + 4, kNone);  // no free pages, marked as the file marked it
  w.Write(0, h);
  w.Flush();
}

}  // namespace engine::xindex
