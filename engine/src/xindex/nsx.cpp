// Harbour's (and the SIx driver's) .NSX files: a compound index of up to
// 50 tags in 1024-byte pages addressed by byte offset ('i'; 'I': by page
// number), each tag a true B-tree whose interior keys are entries too and
// whose leaves are all at one depth.
//
// Root header (page 0): 0 'i', 1 flags (0), 2 tag count, 4 version, 6
// free list head (0 or FFFFFFFF: none), 10 file size, 14 the tag list:
// per tag 12 bytes of name (NUL-ended) and the offset of its header.
// Tag header: 0 'i', 1 update flags, 2 root, 6 key type (0x0400
// character, 0x0008 or 0x0002 numeric, 0x0020 date, 0x0080 logical, 0x0040
// timestamp), 8 key size, 10 unique, 12 descending, 14 key expression
// (256), 270 FOR expression (256).
// Interior page: 0 type (0, +1 root), 1 record-number size (4), 2 key
// count, 4 the page of the keys below the first, then per key: 4 the page
// of the keys above it, 4 record number, the key.
// Leaf page: 0 type (2, +1 root), 1 record-number size (1 to 4), 2 key
// count, 4 the offset of the free area, keys from 6: record number, the
// entry's size (all of it; 0 means 256), and unless the key equals the key
// before it, the count of bytes it shares with that key and its other
// bytes: as they are when they fill the key, else packed (FF n c: n times
// c; FF 01: FF) with the key's fill (blank for character keys, NUL for the
// others) left out at its end.  The key before a leaf's first key is the
// key before it in the tree's order, an interior key, so a leaf cannot be
// read alone.
// Keys: character keys as they are; numbers and dates (the Julian day
// number) as a CDX stores them (sign-transformed big-endian double);
// logical keys T or F.  A descending tag keeps ascending order; programs
// walk it from the end.
//
// A rebuild lays a tag out as Harbour's own bulk load does: leaves filled
// while the next key fits, that key going up to the interior page above
// (which fills up to its key count, then sends its next key up in turn),
// so every page is written when it is full, the pages of each tag after
// its header and the root last.  When the last key went up and left the
// last leaf empty, it is moved down into that leaf and the key before it
// (the last of the leaf before) takes its place above: no leaf is empty.
#include <fmt/format.h>

#include <cstring>
#include <functional>

#include "core/corrupt.h"
#include "engine/error.h"
#include "xindex/free_list.h"
#include "xindex/index_model.h"

namespace engine::xindex {

namespace {

constexpr uint32_t kPage = 1024;
constexpr int kMaxTags = 50;
constexpr int kMaxDepth = 32;
constexpr uint32_t kMaxKey = 250;
constexpr size_t kLeafStart = 6;
constexpr uint8_t kRle = 0xFF;
constexpr uint32_t kNoPage = 0xFFFFFFFFu;

char TypeOfCode(uint32_t code) {
  switch (code) {
    case 0x0400:
      return 'C';
    case 0x0002:
    case 0x0008:
      return 'N';
    case 0x0020:
      return 'D';
    case 0x0080:
      return 'L';
    case 0x0040:
      return 'T';
    default:
      return '?';
  }
}

char Fill(char type) { return type == 'C' ? ' ' : '\0'; }

uint32_t LoadLe(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Decodes the leaf entry at `at` into `key` (holding the key before it),
// its record number into `recno`; the offset after it, 0 when the entry
// does not fit the page's used area or its key.
size_t DecodeLeafEntry(const uint8_t* page, size_t at, size_t used, int rec_size, size_t key_len,
                       char fill, std::string* key, uint32_t* recno) {
  if (at + static_cast<size_t>(rec_size) >= used) return 0;
  *recno = LoadLe(page + at, rec_size);
  at += static_cast<size_t>(rec_size);
  const size_t size_byte = page[at++];
  if (size_byte == static_cast<size_t>(rec_size) + 1) return at;  // the key before it
  const size_t total = size_byte == 0 ? 256 : size_byte;
  if (total < static_cast<size_t>(rec_size) + 2) return 0;
  const size_t data = total - static_cast<size_t>(rec_size) - 2;
  if (data > kMaxKey || at + 1 + data > used) return 0;
  const size_t dup = page[at++];
  if (dup + data > key_len) return 0;
  if (dup + data == key_len) {  // the rest as it is
    key->replace(dup, data, reinterpret_cast<const char*>(page + at), data);
    return at + data;
  }
  size_t k = dup;
  const size_t end = at + data;
  while (at < end) {
    uint8_t c = page[at++];
    size_t times = 1;
    if (c == kRle) {
      if (at >= end) return 0;
      const uint8_t n = page[at++];
      if (n != 1) {
        if (at >= end) return 0;
        times = n;
        c = page[at++];
      }
    }
    if (k + times > key_len) return 0;
    key->replace(k, times, times, static_cast<char>(c));
    k += times;
  }
  key->replace(k, key_len - k, key_len - k, fill);
  return at;
}

// Reads the file; see ReadNsx's declaration for the contract.
class NsxReader {
 public:
  NsxReader(ByteSource& src, const std::string& file, ParsedIndex& px, const EntrySink* sink)
      : src_(src), file_(file), px_(px), sink_(sink), size_(src.Size()) {}

  void Header() {
    px_.raw_header = ReadExact(src_, 0, kPage, file_);
    const auto* h = reinterpret_cast<const uint8_t*>(px_.raw_header.data());
    if ((h[0] != 'i' && h[0] != 'I') || h[1] != 0)
      core::ThrowCorruptIndex(
          file_, fmt::format("it is not an NSX index (signature {})", static_cast<int>(h[0])));
    large_ = h[0] == 'I';
    const uint32_t tags = Le16(h + 2);
    if (tags > kMaxTags)
      core::ThrowCorruptIndex(file_, fmt::format("its header names {} tags", tags));
    for (size_t i = 0; i < tags; ++i) Tag(h + 14 + 16 * i);
    free_head_ = Le32(h + 6);
  }

  void WalkAll() {
    for (size_t t = 0; t < px_.tags.size(); ++t) {
      std::vector<Entry> out;
      Walk(t, px_.tags[t].root, 0,
           std::string(static_cast<size_t>(px_.tags[t].key.length), Fill(px_.tags[t].key.type)),
           &out);
      px_.keys.push_back(std::move(out));
    }
    FreeListFormat free_list;
    free_list.end_mark = kNoPage;
    free_list.in_file = [&](uint64_t off) { return PageFits(off); };
    free_list.next = [&](uint64_t off) {
      const std::string b = ReadExact(src_, off, kPage, file_);
      const uint64_t link = Le32(reinterpret_cast<const uint8_t*>(b.data()) + 6);
      return link == kNoPage ? link : Offset(link);
    };
    WalkFreeList(free_head_ == kNoPage ? 0 : Offset(free_head_), free_list, px_);
  }

 private:
  uint64_t Offset(uint64_t link) const { return large_ ? link * kPage : link; }
  bool PageFits(uint64_t off) const {
    return off % kPage == 0 && off >= kPage && off + kPage <= size_;
  }

  void Tag(const uint8_t* item) {
    TagInfo t;
    t.name = CText(std::string(reinterpret_cast<const char*>(item), 12), 0, 12);
    t.header_offset = Offset(Le32(item + 12));
    if (t.name.empty() || !PageFits(t.header_offset))
      core::ThrowCorruptIndex(file_, "the tag list's entry for \"" + t.name + "\" is impossible");
    t.raw_header = ReadExact(src_, t.header_offset, kPage, file_);
    const auto* h = reinterpret_cast<const uint8_t*>(t.raw_header.data());
    const uint32_t key_size = Le16(h + 8);
    if (h[0] != 'i' && h[0] != 'I')
      core::ThrowCorruptIndex(file_, "the header of tag " + t.name + " has no signature");
    t.key.kind = IndexFile::kNsx;
    t.key.type = TypeOfCode(Le16(h + 6));
    t.key.length = static_cast<int>(key_size);
    if (t.key.type == '?' || key_size == 0 || key_size > kMaxKey || Le16(h + 10) > 1 ||
        Le16(h + 12) > 1)
      core::ThrowCorruptIndex(file_, "the header of tag " + t.name + " is impossible");
    t.unique = Le16(h + 10) != 0;
    t.descending = Le16(h + 12) != 0;
    t.key.descending = false;  // kept ascending, walked from the end
    t.expression = CText(t.raw_header, 14, 256);
    t.for_expression = CText(t.raw_header, 270, 256);
    if (t.expression.empty())
      core::ThrowCorruptIndex(file_, "tag " + t.name + " has no key expression");
    t.root = Offset(Le32(h + 2));
    if (!PageFits(t.root))
      core::ThrowCorruptIndex(file_, "the root of tag " + t.name + " lies outside the file");
    px_.tags.push_back(std::move(t));
  }

  // The subtree at `off`, `depth` below the root; `before` is the key
  // before its first key in the tree's order.  Leaves must all be at one
  // depth.  Returns the last key of the subtree.
  std::string Walk(size_t tag, uint64_t off, int depth, std::string before,
                   std::vector<Entry>* out) {
    const std::string at = fmt::format("the page at {} of tag {}", off, px_.tags[tag].name);
    if (depth > kMaxDepth) core::ThrowCorruptIndex(file_, "its tree is too deep");
    if (!PageFits(off))
      core::ThrowCorruptIndex(file_, "a page of tag " + px_.tags[tag].name + " lies outside it");
    if (!px_.pages.insert(off).second) core::ThrowCorruptIndex(file_, at + " is used twice");
    std::string page(kPage, '\0');
    if (src_.ReadAt(off, page.data(), kPage) != kPage)
      core::ThrowCorruptIndex(file_, "it ends early");
    const auto* p = reinterpret_cast<const uint8_t*>(page.data());
    const size_t key_len = static_cast<size_t>(px_.tags[tag].key.length);
    const uint32_t count = Le16(p + 2);
    Entry e;
    if (p[0] & 2) {  // a leaf
      if (leaf_depth_.size() <= tag) leaf_depth_.resize(tag + 1, -1);
      if (leaf_depth_[tag] < 0) leaf_depth_[tag] = depth;
      if (leaf_depth_[tag] != depth)
        core::ThrowCorruptIndex(file_, at + " is a leaf at another depth");
      const int rec_size = p[1];
      const size_t used = Le16(p + 4);
      if (rec_size < 1 || rec_size > 4 || used < kLeafStart || used > kPage)
        core::ThrowCorruptIndex(file_, at + " is impossible");
      size_t pos = kLeafStart;
      e.key = std::move(before);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t recno = 0;
        pos = DecodeLeafEntry(p, pos, used, rec_size, key_len, Fill(px_.tags[tag].key.type), &e.key,
                              &recno);
        if (pos == 0) core::ThrowCorruptIndex(file_, at + " holds a key it cannot hold");
        e.recno = recno;
        EmitEntryRef(*out, sink_, tag, e);
      }
      return e.key;
    }
    const size_t item = key_len + 8;
    if (8 + count * item > kPage) core::ThrowCorruptIndex(file_, at + " holds too many keys");
    std::string last = Walk(tag, Offset(Le32(p + 4)), depth + 1, std::move(before), out);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* k = p + 8 + i * item;
      e.key.assign(reinterpret_cast<const char*>(k + 8), key_len);
      e.recno = Le32(k + 4);
      EmitEntryRef(*out, sink_, tag, e);
      last = Walk(tag, Offset(Le32(k)), depth + 1, e.key, out);
    }
    return last;
  }

  ByteSource& src_;
  const std::string& file_;
  ParsedIndex& px_;
  const EntrySink* sink_;
  uint64_t size_;
  bool large_ = false;
  uint32_t free_head_ = 0;
  std::vector<int> leaf_depth_;
};

// The packed form of a key's bytes (the fill at their end already left
// out): runs of four or more as FF n c, FF as FF 01, two or more FFs as FF
// n FF.
std::string Pack(const uint8_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n;) {
    const uint8_t c = s[i];
    size_t run = 1;
    while (i + run < n && s[i + run] == c && run < 255) ++run;
    if (c == kRle && run >= 2) {
      out += static_cast<char>(kRle);
      out += static_cast<char>(run);
      out += static_cast<char>(kRle);
    } else if (c == kRle) {
      out += static_cast<char>(kRle);
      out += '\x01';
      run = 1;
    } else if (run >= 4) {
      out += static_cast<char>(kRle);
      out += static_cast<char>(run);
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
      run = 1;
    }
    i += run;
  }
  return out;
}

// One tag's tree, built as its keys come in order.
class TreeBuilder {
 public:
  TreeBuilder(PageWriter& w, uint64_t* next, const KeySpec& key_def, int rec_size)
      : w_(w),
        next_(*next),
        key_len_(static_cast<size_t>(key_def.length)),
        fill_(Fill(key_def.type)),
        rec_size_(rec_size),
        max_keys_((kPage - 8) / (static_cast<uint32_t>(key_def.length) + 8)) {}

  void Add(const std::string& key, uint32_t recno) {
    uint32_t child = 0;
    size_t level = 0;
    for (;;) {
      if (level == levels_.size()) {  // a new level: a leaf for the first key
        levels_.push_back(NewPage(level));
        if (level == 0) {
          PutLeaf(levels_[0], nullptr, key, recno);
          break;
        }
        Put32(levels_[level].bytes, 4, child);
        break;
      }
      Page& page = levels_[level];
      if (level == 0) {
        if (PutLeaf(page, &last_, key, recno)) break;
      } else if (page.keys == 0) {
        Put32(page.bytes, 4, child);
        break;
      } else {
        Put32(page.bytes, BranchAt(page.keys - 1), child);
        if (page.keys < max_keys_) break;
      }
      // The page is full: it goes out, and the key goes up.
      child = Store(page);
      if (level == 0) last_leaf_ = page;
      page = NewPage(level);
      ++level;
    }
    if (level > 0) {
      Page& page = levels_[level];
      const size_t at = BranchAt(page.keys);
      Put32(page.bytes, at + 4, recno);
      std::memcpy(page.bytes.data() + at + 8, key.data(), key_len_);
      ++page.keys;
    }
    before_last_ = std::move(last_);
    before_last_recno_ = last_recno_;
    last_ = key;
    last_recno_ = recno;
  }

  // Writes the pages still open, the root last; returns its offset.
  uint32_t Finish() {
    if (levels_.empty()) levels_.push_back(NewPage(0));
    if (levels_.size() > 1 && levels_[0].keys == 0) FillEmptyLastLeaf();
    uint32_t child = 0;
    for (size_t level = 0; level < levels_.size(); ++level) {
      Page& page = levels_[level];
      if (level > 0) {
        if (page.keys == 0)
          Put32(page.bytes, 4, child);
        else
          Put32(page.bytes, BranchAt(page.keys - 1), child);
      }
      if (level + 1 == levels_.size()) page.bytes[0] |= 1;  // the root
      child = Store(page);
    }
    return child;
  }

 private:
  struct Page {
    std::vector<uint8_t> bytes;
    uint32_t keys = 0;
    size_t used = kLeafStart;  // leaves: where the next key goes
    size_t last_at = 0;        // leaves: where the last key begins
    uint32_t offset = 0;       // once written
  };

  Page NewPage(size_t level) const {
    Page p;
    p.bytes.assign(kPage, 0);
    p.bytes[0] = level == 0 ? 2 : 0;
    p.bytes[1] = static_cast<uint8_t>(level == 0 ? rec_size_ : 4);
    return p;
  }

  size_t BranchAt(uint32_t i) const { return 8 + i * (key_len_ + 8); }

  static void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { PutLe32(b.data() + at, v); }

  // Puts a key at the end of a leaf, sharing what it can with `before`;
  // false when it does not fit.
  bool PutLeaf(Page& page, const std::string* before, const std::string& key, uint32_t recno) {
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    size_t dup = 0;
    if (before)
      while (dup < key_len_ && (*before)[dup] == key[dup]) ++dup;
    std::string entry(static_cast<size_t>(rec_size_), '\0');
    for (int i = 0; i < rec_size_; ++i)
      entry[static_cast<size_t>(i)] = static_cast<char>(recno >> (8 * i));
    const size_t head = static_cast<size_t>(rec_size_) + 2;
    if (dup == key_len_) {
      entry += static_cast<char>(rec_size_ + 1);
    } else {
      size_t end = key_len_;
      while (end > dup && key[end - 1] == fill_) --end;
      std::string data = Pack(k + dup, end - dup);
      // Packed only when shorter than the rest as it is (which a reader
      // tells by its length) and fitting the page.
      if (data.size() >= key_len_ - dup || page.used + head + data.size() > kPage)
        data.assign(key, dup, key_len_ - dup);
      entry += static_cast<char>((head + data.size()) & 0xFF);
      entry += static_cast<char>(dup);
      entry += data;
    }
    if (page.used + entry.size() > kPage) return false;
    std::memcpy(page.bytes.data() + page.used, entry.data(), entry.size());
    page.last_at = page.used;
    page.used += entry.size();
    ++page.keys;
    return true;
  }

  uint32_t Store(Page& page) {
    PutLe16(page.bytes.data() + 2, page.keys);
    if (page.bytes[0] & 2) PutLe16(page.bytes.data() + 4, static_cast<uint32_t>(page.used));
    page.offset = static_cast<uint32_t>(next_);
    next_ += kPage;
    w_.Write(page.offset, page.bytes);
    return page.offset;
  }

  // The last key went up and left the last leaf empty: it comes down into
  // that leaf, and the key before it, the last of the leaf written before,
  // takes its place above.
  void FillEmptyLastLeaf() {
    size_t level = 1;
    while (level < levels_.size() && levels_[level].keys == 0) ++level;
    if (level == levels_.size() || last_leaf_.keys < 2) return;
    Page& above = levels_[level];
    const size_t at = BranchAt(above.keys - 1);
    std::memset(last_leaf_.bytes.data() + last_leaf_.last_at, 0,
                last_leaf_.used - last_leaf_.last_at);
    last_leaf_.used = last_leaf_.last_at;
    --last_leaf_.keys;
    PutLe16(last_leaf_.bytes.data() + 2, last_leaf_.keys);
    PutLe16(last_leaf_.bytes.data() + 4, static_cast<uint32_t>(last_leaf_.used));
    w_.Write(last_leaf_.offset, last_leaf_.bytes);
    PutLeaf(levels_[0], &before_last_, last_, last_recno_);
    Put32(above.bytes, at + 4, before_last_recno_);
    std::memcpy(above.bytes.data() + at + 8, before_last_.data(), key_len_);
  }

  PageWriter& w_;
  uint64_t& next_;
  const size_t key_len_;
  const char fill_;
  const int rec_size_;
  const uint32_t max_keys_;
  std::vector<Page> levels_;
  Page last_leaf_;
  std::string last_, before_last_;  // the keys added last and before it
  uint32_t last_recno_ = 0, before_last_recno_ = 0;
};

}  // namespace

ParsedIndex ReadNsx(ByteSource& src, const std::string& file, bool with_keys,
                    const EntrySink* sink) {
  ParsedIndex px;
  px.kind = IndexFile::kNsx;
  px.file = file;
  px.block_size = kPage;
  NsxReader reader(src, file, px, sink);
  reader.Header();
  if (with_keys) reader.WalkAll();
  return px;
}

void WriteNsx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams, const WriteOptions& options) {
  PageWriter w(out);
  // Record numbers take the bytes the table's count needs, as Harbour's do.
  const int64_t records = options.record_count;
  const int rec_size = records < 0x10000 ? 2 : records < 0x1000000 ? 3 : 4;
  std::string root = old.raw_header;
  root.resize(kPage, '\0');
  uint64_t next = kPage;
  std::string key;
  int64_t recno = 0;
  for (size_t t = 0; t < old.tags.size(); ++t) {
    const uint64_t header_at = next;
    next += kPage;
    TreeBuilder tree(w, &next, specs[t], rec_size);
    while (streams[t]->Next(&key, &recno)) tree.Add(key, static_cast<uint32_t>(recno));
    const uint32_t tree_root = tree.Finish();
    std::string header = old.tags[t].raw_header;
    header.resize(kPage, '\0');
    header[0] = 'i';
    PutLe32(reinterpret_cast<uint8_t*>(header.data()) + 2, tree_root);
    w.Write(header_at, header);
    PutLe32(reinterpret_cast<uint8_t*>(root.data()) + 14 + 16 * t + 12,
            static_cast<uint32_t>(header_at));
  }
  if (next > kNoPage)
    throw Error(ErrorKind::kUnsupported,
                old.file + ": the rebuilt index would pass 4 GB, which this program cannot write");
  auto* h = reinterpret_cast<uint8_t*>(root.data());
  h[0] = 'i';
  h[1] = 0;
  PutLe16(h + 2, static_cast<uint32_t>(old.tags.size()));
  PutLe16(h + 4, (Le16(h + 4) + 1) & 0xFFFF);
  PutLe32(h + 6, kNoPage);  // no free page
  PutLe32(h + 10, static_cast<uint32_t>(next));
  w.Write(0, root);
  w.Flush();
}

}  // namespace engine::xindex
