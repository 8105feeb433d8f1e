// What the index readers find in an index file and what the writers need to
// write one: the tags with their definitions, the file's own header bytes
// (kept so a rebuild changes only what it must), and the keys.
//
// Contract:
//  - Readers (Read<Format>) parse a file from a ByteSource.  Every offset
//    and count is checked against the file before use; a page reached twice
//    or a tree deeper than any sound file is Corrupt.  Errors name the file.
//  - With `with_keys` the reader also walks every tag's tree and returns
//    its (stored key, recno) entries in tree order; it records the pages it
//    saw so free-page lists can be checked against them.  A walk into a
//    sink also hands out the keys of the interior pages of B+ trees (NDX,
//    MDX, CDX) as bounds, each where it stands between its children: in a
//    sound tree the keys and bounds together never decrease, which is what
//    lets a search from the root find every key.
//  - Writers (Write<Format>) write a complete new file into `out` from the
//    parsed old file (definitions and header bytes) and one sorted key
//    stream per tag, filling pages from the left as a bulk load does.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "engine/error.h"
#include "engine/filesystem.h"
#include "xindex/expr.h"
#include "xindex/keys.h"
#include "xindex/xindex.h"

namespace engine::xindex {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() = 0;
  virtual size_t ReadAt(uint64_t off, void* buf, size_t n) = 0;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(File& f) : f_(f), size_(f.Size()) {}
  uint64_t Size() override { return size_; }
  size_t ReadAt(uint64_t off, void* buf, size_t n) override { return f_.ReadAt(off, buf, n); }

 private:
  File& f_;
  uint64_t size_;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() override { return size_; }
  size_t ReadAt(uint64_t off, void* buf, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

struct Entry {
  std::string key;  // stored bytes
  int64_t recno = 0;
  bool bound = false;  // the key of an interior page, no record's entry (sinks only)
};

struct TagInfo {
  std::string name;
  std::string expression;
  std::string for_expression;
  bool unique = false;
  bool candidate = false;  // CDX candidate key
  bool descending = false;
  KeySpec key;            // type '?' when the file does not store it (resolved from the expression)
  std::string collation;  // CDX collation name, empty = machine
  bool by_harbour = false;  // CDX: the header carries the words Harbour writes (1024, 512 at 16)
  uint64_t header_offset = 0;
  uint64_t root = 0;       // page number (NDX, MDX) or byte offset (CDX, NTX)
  std::string raw_header;  // the tag header as read
};

struct ParsedIndex {
  IndexFile::Kind kind = IndexFile::kNdx;
  std::string file;        // name on disk, for messages
  int block_size = 512;    // bytes per node page
  std::string raw_header;  // file header as read (MDX: header and tag table)
  std::vector<TagInfo> tags;
  std::vector<std::vector<Entry>> keys;  // per tag when read with keys
  std::set<uint64_t> pages;              // byte offsets of pages the trees use
  std::vector<uint64_t> free_pages;      // byte offsets on the free list
  std::vector<std::string> problems;     // structural findings while walking
};

// Byte helpers.
using core::Be32;
using core::Le16;
using core::Le32;
using core::PutBe32;
using core::PutLe16;
using core::PutLe32;
// Reads exactly n bytes at off or throws Corrupt ("ends early").
std::string ReadExact(ByteSource& src, uint64_t off, size_t n, const std::string& file);
// NUL-terminated text inside a fixed area, trailing blanks removed.
std::string CText(const std::string& area, size_t off, size_t max);

// A stream of one tag's keys in final order (sort/key_form.h).
using sort::KeyStream;

// Writes pages of a new file sequentially (and patches earlier ones).
// Pages that follow each other are gathered and written in large pieces;
// a write elsewhere first writes out what was gathered, so the file gets
// the same bytes as page-by-page writes would give.  Flush() ends a
// writer's work: what is still gathered is lost without it.
class PageWriter {
 public:
  explicit PageWriter(File& out) : out_(out) {}
  void Write(uint64_t off, const std::string& bytes) {
    Write(off, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  void Write(uint64_t off, const std::vector<uint8_t>& bytes) {
    Write(off, bytes.data(), bytes.size());
  }
  void Write(uint64_t off, const uint8_t* data, size_t n);
  void Flush();

 private:
  static constexpr size_t kGather = size_t{1} << 20;
  File& out_;
  uint64_t pending_off_ = 0;
  std::vector<uint8_t> pending_;
};

// Reads a file through a window of consecutive bytes, so a walk over pages
// that lie mostly in file order costs few reads.  The file must not change
// while it is read.
class WindowSource : public ByteSource {
 public:
  explicit WindowSource(File& f) : f_(f), size_(f.Size()) {}
  uint64_t Size() override { return size_; }
  size_t ReadAt(uint64_t off, void* buf, size_t n) override;

 private:
  static constexpr size_t kWindow = size_t{1} << 20;
  File& f_;
  uint64_t size_;
  uint64_t window_off_ = 0;
  std::vector<uint8_t> window_;
};

// With a sink the entries of a walk go to it (tag index, entry) instead of
// ParsedIndex::keys, so a check of a large file needs no memory for them.
using EntrySink = std::function<void(size_t tag, const Entry& e)>;

inline void EmitEntry(std::vector<Entry>& out, const EntrySink* sink, size_t tag, Entry e) {
  if (sink && *sink)
    (*sink)(tag, e);
  else
    out.push_back(std::move(e));
}

// The same for an entry the walker reuses from key to key (a sink then
// costs no allocation per key).
inline void EmitEntryRef(std::vector<Entry>& out, const EntrySink* sink, size_t tag,
                         const Entry& e) {
  if (sink && *sink)
    (*sink)(tag, e);
  else
    out.push_back(e);
}

// The key of an interior page, after the subtree it bounds was walked.
inline void EmitBound(const EntrySink* sink, size_t tag, std::string key) {
  if (!sink || !*sink) return;
  Entry e;
  e.key = std::move(key);
  e.bound = true;
  (*sink)(tag, e);
}

ParsedIndex ReadNdx(ByteSource& src, const std::string& file, bool with_keys,
                    const EntrySink* sink = nullptr);
ParsedIndex ReadNtx(ByteSource& src, const std::string& file, bool with_keys,
                    const EntrySink* sink = nullptr);
ParsedIndex ReadMdx(ByteSource& src, const std::string& file, bool with_keys,
                    const EntrySink* sink = nullptr);
// Harbour's .NSX: the key type is in each tag's header, so no fills.
ParsedIndex ReadNsx(ByteSource& src, const std::string& file, bool with_keys,
                    const EntrySink* sink = nullptr);
// CDX leaves do not say which byte their trailing compression stands for:
// blanks in character keys, NULs in all others (CdxFill).  `fills[i]` is
// that byte for tags[i] (in the order ReadCdx lists the tags); the caller
// knows it from the key expression.  Without it blanks are assumed, which
// gives other keys wrong bytes wherever a leaf compressed their fill.
// Every tag's entries come in ascending key order: a descending tag is
// stored so, and one that older builds of this program stored in
// descending order (its first key above its last) is read from its end.
// With `only_tag`, only that tag's tree is walked (keys of the others stay
// empty), so the tags of one file can be read side by side.
ParsedIndex ReadCdx(ByteSource& src, const std::string& file, bool with_keys,
                    const EntrySink* sink = nullptr, const std::vector<char>* fills = nullptr,
                    size_t only_tag = SIZE_MAX);
inline char CdxFill(const KeySpec& key_def) { return key_def.type == 'C' ? ' ' : '\0'; }
// What ReadCdx's check of the free list finds (ParsedIndex::problems) when
// the trees use `pages`: for the tags of one file walked one by one
// (`only_tag`), their pages taken together.
std::vector<std::string> CdxFreeListProblems(ByteSource& src, const std::string& file,
                                             std::set<uint64_t> pages);

// A compact .IDX is read as a CDX tag is; `fills` as for ReadCdx (one).
// One that holds a compound bag (option 0x40) is read as ReadCdx reads it.
ParsedIndex ReadIdx(ByteSource& src, const std::string& file, bool with_keys,
                    const EntrySink* sink = nullptr, const std::vector<char>* fills = nullptr);

// The tag definitions of one of the files of `table`'s directory (no keys).
ParsedIndex ReadIndexDefinitions(FileSystem& fs, const XTable& table, const IndexFile& f);
// Whether every tag's key and FOR expression evaluate over `table`'s
// fields to the key type and key length the file stores; if not, `why`
// says what does not fit.
bool FitsTable(const XTable& table, const ParsedIndex& px, std::string* why = nullptr);
// The same for the tag px.tags[tag] alone.
bool TagFitsTable(const XTable& table, const ParsedIndex& px, size_t tag,
                  std::string* why = nullptr);

// A tag's expressions compiled against a table and the encoding of its
// keys there: what a check of its entries against records needs.  Throws
// Error(kUnsupported) naming the file, the tag and the expression, as a
// rebuild would.
struct CompiledTag {
  KeySpec key_def;
  Expression key;
  Expression cond;
  bool has_cond = false;
};
CompiledTag CompileTag(const XTable& table, const ParsedIndex& px, size_t tag);
// Walks every tag's tree of the file `f` of `table`'s directory, handing
// each entry (bounds too) to `sink`; `fills` as for ReadCdx.
void WalkIndexFile(FileSystem& fs, const XTable& table, const IndexFile& f, const EntrySink& sink,
                   const std::vector<char>& fills);

// `streams[i]` holds the keys of `old.tags[i]`; `specs[i]` their encoding.
void WriteNdx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams);
void WriteNtx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams);
void WriteMdx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams);
// How a writer may spread its work: the tags of one file built side by
// side on up to `threads` threads, their trees kept meanwhile in temporary
// files of `scratch`.  The file's bytes are the same whatever the figures.
// `record_count` is the records the table holds (an NSX sizes its record
// numbers by it).
struct WriteOptions {
  unsigned threads = 1;
  FileSystem* scratch = nullptr;
  int64_t record_count = 0;
  std::string scratch_dir;  // core/scratch.h's `chosen`
};
void WriteCdx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams, const WriteOptions& options = WriteOptions());
void WriteIdx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams);
void WriteNsx(File& out, const ParsedIndex& old, const std::vector<KeySpec>& specs,
              const std::vector<KeyStream*>& streams, const WriteOptions& options);

}  // namespace engine::xindex
