// Index files of a dBASE/FoxPro table: discovery, tag lists, rebuild and
// check.  See xindex.h for the contract.
//
// A rebuild first reads every index file's definitions and compiles every
// key and FOR expression against the table; only when all of them can be
// reproduced does it read the records (one pass for all tags), sort the
// keys and write each new file into the caller's Commit.  Each new file is
// then read back and compared with what its writer was handed (a digest of
// every tag's entries, and each interior key against the entry before it);
// the sort itself checks the order of what it hands out.  The commit point
// is the caller's Commit::Apply; until then the old files stand untouched.
#include "xindex/xindex.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/background_file.h"
#include "core/findings.h"
#include "core/names.h"
#include "core/parallel.h"
#include "core/scratch.h"
#include "core/work.h"
#include "engine/error.h"
#include "sort/parallel_build.h"
#include "sort/sorter.h"
#include "xindex/entry_match.h"
#include "xindex/expr.h"
#include "xindex/index_model.h"
#include "xindex/keys.h"

namespace engine::xindex {

using sort::KeyBuild;
using sort::KeySorter;
using sort::TagKeyPlan;

namespace {

// Findings kept per tag before the rest are only counted.
constexpr int kMaxFindings = 20;

std::string KindExtension(IndexFile::Kind k) {
  switch (k) {
    case IndexFile::kMdx:
      return ".MDX";
    case IndexFile::kCdx:
      return ".CDX";
    case IndexFile::kNdx:
      return ".NDX";
    case IndexFile::kNtx:
      return ".NTX";
    case IndexFile::kIdx:
      return ".IDX";
    case IndexFile::kNsx:
      return ".NSX";
  }
  return "";
}

// The byte each tag's CDX leaves compress away (see ReadCdx).
std::vector<char> CdxFills(const std::vector<KeySpec>& specs) {
  std::vector<char> out;
  for (const KeySpec& k : specs) out.push_back(CdxFill(k));
  return out;
}

ParsedIndex ParseSource(ByteSource& src, IndexFile::Kind kind, const std::string& name,
                        bool with_keys, const EntrySink* sink = nullptr,
                        const std::vector<char>* cdx_fills = nullptr) {
  switch (kind) {
    case IndexFile::kMdx:
      return ReadMdx(src, name, with_keys, sink);
    case IndexFile::kCdx:
      return ReadCdx(src, name, with_keys, sink, cdx_fills);
    case IndexFile::kNdx:
      return ReadNdx(src, name, with_keys, sink);
    case IndexFile::kNtx:
      return ReadNtx(src, name, with_keys, sink);
    case IndexFile::kIdx:
      return ReadIdx(src, name, with_keys, sink, cdx_fills);
    case IndexFile::kNsx:
      return ReadNsx(src, name, with_keys, sink);
  }
  throw Error(ErrorKind::kInvalid, "unknown index kind");
}

// An order-sensitive digest of (stored key, record number) entries: what a
// writer was handed and what its file reads back agree when their digests
// and counts do.
class EntryDigest {
 public:
  void Add(const std::string& key, int64_t recno) {
    uint64_t h = Step(kSeed, static_cast<uint64_t>(recno) ^ (uint64_t{key.size()} << 48));
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, key.data() + i, 8);
      h = Step(h, w);
    }
    if (i < key.size()) {
      uint64_t w = 0;
      std::memcpy(&w, key.data() + i, key.size() - i);
      h = Step(h, w);
    }
    // Chaining through a multiplication makes the digest depend on order.
    state_ = (state_ ^ h ^ (h >> 29)) * kMul;
    ++count_;
  }
  uint64_t count() const { return count_; }
  bool operator==(const EntryDigest& o) const { return state_ == o.state_ && count_ == o.count_; }

 private:
  static constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull;
  static constexpr uint64_t kMul = 0xff51afd7ed558ccdull;  // odd: a bijection
  static uint64_t Step(uint64_t h, uint64_t w) {
    h = (h ^ w) * kMul;
    return (h << 31) | (h >> 33);
  }
  uint64_t state_ = kSeed;
  uint64_t count_ = 0;
};

// Hands a tag's keys to a writer and keeps the digest of what it handed.
class DigestingStream : public KeyStream {
 public:
  explicit DigestingStream(KeyStream& in) : in_(in) {}
  uint64_t Count() const override { return in_.Count(); }
  bool Next(std::string* stored, int64_t* recno) override {
    if (!in_.Next(stored, recno)) return false;
    digest_.Add(*stored, *recno);
    return true;
  }
  const EntryDigest& digest() const { return digest_; }

 private:
  KeyStream& in_;
  EntryDigest digest_;
};

// Reads a file just written back and compares it with what its writer was
// handed: every tag's leaf entries (keys as stored, record numbers, in
// order) must give the same digest, and every interior key must be the key
// of the entry just before it, as a bulk load places them (so a search from
// the root finds every key).  The sort checked the order of what it handed
// out, so a file that passes holds the sorted keys exactly.
// With `threads`, the tags of a CDX are read side by side, each walk
// through a window of its own.
bool ReadsBackAsWritten(File& written, IndexFile::Kind kind, const std::string& name,
                        const std::vector<KeySpec>& specs,
                        const std::vector<std::unique_ptr<DigestingStream>>& handed,
                        unsigned threads = 1) {
  const size_t ntags = specs.size();
  const std::vector<char> fills = CdxFills(specs);
  // Reads the tags `only` names (SIZE_MAX: all of them) and compares them.
  auto read_back = [&](size_t only) {
    std::vector<EntryDigest> read(ntags);
    std::vector<std::string> last(ntags);
    bool sound = true;
    EntrySink sink = [&](size_t t, const Entry& e) {
      if (t >= ntags || (only != SIZE_MAX && t != only)) {
        sound = false;
        return;
      }
      if (e.bound) {
        if (read[t].count() == 0 || e.key != last[t]) sound = false;
        return;
      }
      read[t].Add(e.key, e.recno);
      last[t].assign(e.key);
    };
    WindowSource src(written);
    ParsedIndex back = only == SIZE_MAX ? ParseSource(src, kind, name, true, &sink, &fills)
                                        : ReadCdx(src, name, true, &sink, &fills, only);
    if (!sound || back.tags.size() != ntags) return false;
    for (size_t t = 0; t < ntags; ++t) {
      if (only != SIZE_MAX && t != only) continue;
      if (!(read[t] == handed[t]->digest()) || read[t].count() != handed[t]->Count()) return false;
    }
    return true;
  };
  if (kind != IndexFile::kCdx || threads < 2 || ntags < 2) return read_back(SIZE_MAX);
  std::vector<char> ok(ntags, 0);
  core::ParallelFor(ntags, threads, [&](size_t t) { ok[t] = read_back(t) ? 1 : 0; });
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

ParsedIndex ParseFile(FileSystem& fs, const XTable& table, const IndexFile& f, bool with_keys,
                      const EntrySink* sink = nullptr,
                      const std::vector<char>* cdx_fills = nullptr) {
  std::string path = JoinPath(table.dir, f.name);
  auto file = fs.Open(path, OpenMode::kRead);
  FileSource src(*file);
  ParsedIndex px = ParseSource(src, f.kind, path, with_keys, sink, cdx_fills);
  px.file = f.name;
  return px;
}

// A file of one order: its orders are named after the file.
bool SingleOrder(IndexFile::Kind k) {
  return k == IndexFile::kNdx || k == IndexFile::kNtx || k == IndexFile::kIdx;
}

std::string TagLabel(const ParsedIndex& px, const TagInfo& t) {
  if (SingleOrder(px.kind)) return px.file;
  return px.file + ", tag " + t.name;
}

// The field a bare "FIELD" or "ALIAS->FIELD" expression names, else -1.
int BareField(const XTable& table, const std::string& expr) {
  std::string e = expr;
  size_t arrow = e.find("->");
  if (arrow != std::string::npos) e = e.substr(arrow + 2);
  while (!e.empty() && e.back() == ' ') e.pop_back();
  while (!e.empty() && e.front() == ' ') e.erase(e.begin());
  for (size_t i = 0; i < table.fields.size(); ++i)
    if (core::EqualsIgnoreCase(table.fields[i].name, e)) return static_cast<int>(i);
  return -1;
}

struct Resolved {
  size_t file = 0, tag = 0;
  KeySpec key_def;
  Expression key;
  Expression cond;
  bool has_cond = false;
  bool unique = false;
};

// A record of blanks: the programs fix a key's length by its value for the
// blank record they evaluate it on when they create the index.
std::string BlankRecord(const XTable& table) {
  size_t record_size = static_cast<size_t>(std::max(table.record_size, 1));
  for (const auto& f : table.fields)
    record_size = std::max(record_size, static_cast<size_t>(f.offset + f.length));
  return std::string(record_size, ' ');
}

// Compiles a tag's key and FOR condition in `dialect`.
void CompileTagExpressions(const TagInfo& t, const ExprContext& ctx, Resolved* r) {
  r->key = Expression::Compile(t.expression, ctx);
  r->has_cond = false;
  if (!t.for_expression.empty()) {
    r->cond = Expression::Compile(t.for_expression, ctx);
    r->has_cond = true;
    if (r->cond.type() != XType::kLogical)
      throw Error(ErrorKind::kUnsupported,
                  "the FOR condition \"" + t.for_expression + "\" is not a logical value");
  }
}

// The length of a character key's value for the blank record.
size_t BlankKeyLength(const XTable& table, const Expression& key) {
  const std::string blank = BlankRecord(table);
  return key.Eval(reinterpret_cast<const uint8_t*>(blank.data()), 1).s.size();
}

Dialect DialectOf(IndexFile::Kind k) {
  switch (k) {
    case IndexFile::kNtx:
    case IndexFile::kNsx:
      return Dialect::kClipper;
    case IndexFile::kCdx:
    case IndexFile::kIdx:
      return Dialect::kFoxPro;
    default:
      return Dialect::kDbase;
  }
}

// Compiles the tag's expressions and settles its key encoding; throws
// Error(kUnsupported) naming file, tag and expression.
Resolved Resolve(const XTable& table, const ParsedIndex& px, size_t file_i, size_t tag_i) {
  const TagInfo& t = px.tags[tag_i];
  Resolved r;
  r.file = file_i;
  r.tag = tag_i;
  r.key_def = t.key;
  r.unique = t.unique;
  const std::string where = "The index file " + TagLabel(px, t) + " cannot be rebuilt: ";
  ExprContext ctx;
  ctx.fields = &table.fields;
  ctx.dialect = DialectOf(px.kind);
  // FoxPro and Harbour both write .CDX files, and give STR() of a number
  // a different width.  A tag header Harbour wrote says so; otherwise,
  // and where its key length contradicts it, the key length the file
  // stores tells whose rule made it.
  if (px.kind == IndexFile::kCdx && t.by_harbour) ctx.dialect = Dialect::kClipper;
  ctx.foxpro_table = table.foxpro;
  // Clipper writes the alias the table was open under into the key
  // ("ALIAS->FIELD"), which need not be the file's name.
  ctx.alias = px.kind == IndexFile::kNtx || px.kind == IndexFile::kNsx ? std::string()
                                                                       : core::StemOf(table.name);
  try {
    CompileTagExpressions(t, ctx, &r);
    const size_t inner = static_cast<size_t>(t.key.length - (t.key.null_marker ? 1 : 0));
    if (DialectOf(px.kind) == Dialect::kFoxPro && r.key.type() == XType::kChar &&
        BlankKeyLength(table, r.key) != inner) {
      ExprContext other_rule = ctx;
      other_rule.dialect = ctx.dialect == Dialect::kFoxPro ? Dialect::kClipper : Dialect::kFoxPro;
      Resolved other;
      CompileTagExpressions(t, other_rule, &other);
      if (BlankKeyLength(table, other.key) == inner) {
        r.key = std::move(other.key);
        r.cond = std::move(other.cond);
      }
    }
  } catch (const Error& e) {
    throw Error(ErrorKind::kUnsupported, where + e.what());
  }
  auto refuse = [&](const std::string& why) {
    throw Error(ErrorKind::kUnsupported, where + "the key \"" + t.expression + "\" " + why);
  };
  XType type = r.key.type();
  int inner = t.key.length - (t.key.null_marker ? 1 : 0);
  if (type == XType::kLogical && (px.kind == IndexFile::kNdx || px.kind == IndexFile::kMdx))
    refuse("is a logical value, which this format cannot index");
  switch (px.kind) {
    case IndexFile::kNdx:
      if (t.key.type == 'C') {
        if (type != XType::kChar)
          refuse("is not a character value although the index holds character keys");
      } else {
        if (type == XType::kChar)
          refuse("is a character value although the index holds numeric keys");
        if (t.key.length != 8) refuse("does not fit the index's key length");
        r.key_def.type = type == XType::kDate ? 'D' : 'N';
      }
      break;
    case IndexFile::kMdx:
      if ((t.key.type == 'C') != (type == XType::kChar) ||
          (t.key.type == 'D') != (type == XType::kDate) ||
          (t.key.type == 'N') != (type == XType::kNum))
        refuse("does not give the key type the tag stores (" + std::string(1, t.key.type) + ")");
      break;
    case IndexFile::kIdx:
    case IndexFile::kCdx: {
      const TagInfo& tag = px.tags[tag_i];
      if (!tag.collation.empty() && !core::EqualsIgnoreCase(tag.collation, "MACHINE"))
        throw Error(ErrorKind::kUnsupported, where + "its collation " + tag.collation +
                                                 " cannot be reproduced (only MACHINE can)");
      if (type == XType::kChar)
        r.key_def.type = 'C';
      else if (type == XType::kLogical)
        r.key_def.type = 'L';
      else if (type == XType::kDate)
        r.key_def.type = 'D';
      else if (inner == 4 && r.key.single_field() >= 0 &&
               table.fields[r.key.single_field()].type == 'I')
        r.key_def.type = 'I';
      else
        r.key_def.type = 'N';
      int want = r.key_def.type == 'C'
                     ? inner
                     : (r.key_def.type == 'L' ? 1 : (r.key_def.type == 'I' ? 4 : 8));
      if (want != inner) refuse(fmt::format("does not fit the tag's key length {}", t.key.length));
      break;
    }
    case IndexFile::kNtx:
      r.key_def.type = type == XType::kChar   ? 'C'
                       : type == XType::kNum  ? 'N'
                       : type == XType::kDate ? 'D'
                                              : 'L';
      if ((r.key_def.type == 'D' && inner != 8) || (r.key_def.type == 'L' && inner != 1))
        refuse(fmt::format("does not fit the index's key length {}", t.key.length));
      break;
    case IndexFile::kNsx: {
      const char given = type == XType::kChar   ? 'C'
                         : type == XType::kNum  ? 'N'
                         : type == XType::kDate ? 'D'
                                                : 'L';
      if (t.key.type == 'T') refuse("gives time stamps, which this program cannot compute");
      if (given != t.key.type)
        refuse("does not give the key type the tag stores (" + std::string(1, t.key.type) + ")");
      if ((given == 'N' || given == 'D') != (inner == 8) && given != 'C')
        refuse(fmt::format("does not fit the tag's key length {}", t.key.length));
      if (given == 'L' && inner != 1)
        refuse(fmt::format("does not fit the tag's key length {}", t.key.length));
      break;
    }
  }
  return r;
}

void WriteFile(File& out, const ParsedIndex& px, const std::vector<KeySpec>& specs,
               const std::vector<KeyStream*>& streams,
               const WriteOptions& options = WriteOptions()) {
  switch (px.kind) {
    case IndexFile::kMdx:
      WriteMdx(out, px, specs, streams);
      break;
    case IndexFile::kCdx:
      WriteCdx(out, px, specs, streams, options);
      break;
    case IndexFile::kNdx:
      WriteNdx(out, px, specs, streams);
      break;
    case IndexFile::kNtx:
      WriteNtx(out, px, specs, streams);
      break;
    case IndexFile::kIdx:
      WriteIdx(out, px, specs, streams);
      break;
    case IndexFile::kNsx:
      WriteNsx(out, px, specs, streams, options);
      break;
  }
}

}  // namespace

ParsedIndex ReadIndexDefinitions(FileSystem& fs, const XTable& table, const IndexFile& f) {
  return ParseFile(fs, table, f, false);
}

CompiledTag CompileTag(const XTable& table, const ParsedIndex& px, size_t tag) {
  Resolved r = Resolve(table, px, 0, tag);
  CompiledTag out;
  out.key_def = r.key_def;
  out.key = std::move(r.key);
  out.cond = std::move(r.cond);
  out.has_cond = r.has_cond;
  return out;
}

void WalkIndexFile(FileSystem& fs, const XTable& table, const IndexFile& f, const EntrySink& sink,
                   const std::vector<char>& fills) {
  ParseFile(fs, table, f, true, &sink, &fills);
}

bool TagFitsTable(const XTable& table, const ParsedIndex& px, size_t t, std::string* why) {
  // The key length is fixed when an index is made, by the key of the blank
  // record the programs evaluate it on: a record of blanks gives it here.
  const std::string blank = BlankRecord(table);
  const auto* rec = reinterpret_cast<const uint8_t*>(blank.data());
  const TagInfo& tag = px.tags[t];
  Resolved r;
  try {
    r = Resolve(table, px, 0, t);
  } catch (const Error& e) {
    if (why) *why = e.what();
    return false;
  }
  const XValue v = r.key.Eval(rec, 1);
  const int inner = tag.key.length - (tag.key.null_marker ? 1 : 0);
  int want = inner;  // the length the value gives in this format
  switch (v.type) {
    case XType::kChar:
      want = static_cast<int>(v.s.size());
      break;
    case XType::kNum:
      if (px.kind == IndexFile::kMdx)
        want = 12;
      else if (px.kind == IndexFile::kNdx || px.kind == IndexFile::kNsx)
        want = 8;
      else if (px.kind == IndexFile::kNtx && v.width >= 0 &&
               (v.width != inner || v.decimals != tag.key.decimals))
        want = -1;  // a field's number keeps its own width and decimals
      break;
    case XType::kDate:
      want = 8;
      break;
    case XType::kLogical:
      want = 1;
      break;
  }
  if (want == inner) return true;
  if (why)
    *why = fmt::format("{}: the key \"{}\" does not give the key length {} the file stores",
                       TagLabel(px, tag), tag.expression, tag.key.length);
  return false;
}

bool FitsTable(const XTable& table, const ParsedIndex& px, std::string* why) {
  for (size_t t = 0; t < px.tags.size(); ++t)
    if (!TagFitsTable(table, px, t, why)) return false;
  return true;
}

std::optional<IndexFile::Kind> IndexKindOfName(const std::string& name) {
  const std::string ext = core::UpperAscii(core::ExtensionOf(name));
  for (IndexFile::Kind k : {IndexFile::kMdx, IndexFile::kCdx, IndexFile::kNdx, IndexFile::kNtx,
                            IndexFile::kIdx, IndexFile::kNsx})
    if (ext == KindExtension(k)) return k;
  return std::nullopt;
}

std::vector<IndexFile> ListIndexFiles(const XTable& table) {
  std::vector<IndexFile> out;
  // The structural index first: the one the format names, then the others.
  const IndexFile::Kind first = table.foxpro ? IndexFile::kCdx : IndexFile::kMdx;
  const IndexFile::Kind second = table.foxpro ? IndexFile::kMdx : IndexFile::kCdx;
  for (IndexFile::Kind k :
       {first, second, IndexFile::kNsx, IndexFile::kNdx, IndexFile::kNtx, IndexFile::kIdx})
    if (auto f = core::FindCompanion(table.dir_files, table.name, KindExtension(k)))
      out.push_back({*f, k});
  return out;
}

std::vector<IndexFile> IndexFilesOf(const XTable& table) {
  return table.index_files ? *table.index_files : ListIndexFiles(table);
}

bool IsStructural(IndexFile::Kind k) {
  return k == IndexFile::kMdx || k == IndexFile::kCdx || k == IndexFile::kNsx;
}

std::optional<std::string> MissingProduction(const XTable& table) {
  if (!table.production_flag) return std::nullopt;
  for (const auto& f : IndexFilesOf(table))
    if (IsStructural(f.kind) &&
        core::EqualsIgnoreCase(core::StemOf(f.name), core::StemOf(table.name)))
      return std::nullopt;
  // Every name the flag may mean: dBASE's MDX, FoxPro's and Harbour's CDX,
  // Harbour's NSX; the format's own first.
  const std::string stem = core::StemOf(table.name);
  const std::string mdx = stem + ".MDX", cdx = stem + ".CDX", nsx = stem + ".NSX";
  return "The production index of " + JoinPath(table.dir, table.name) + " (" +
         (table.foxpro ? cdx + ", " + mdx : mdx + ", " + cdx) + " or " + nsx +
         "), which the table header names, is missing";
}

std::vector<IndexInfo> ReadIndexes(FileSystem& fs, const XTable& table) {
  std::vector<IndexInfo> out;
  for (const auto& f : IndexFilesOf(table)) {
    ParsedIndex px = ParseFile(fs, table, f, false);
    for (const TagInfo& t : px.tags) {
      IndexInfo info;
      info.Name = t.name;
      // A file of one order is named after the file, as the programs that
      // keep such files name it (Clipper: upper case).
      if (px.kind == IndexFile::kNtx) {
        if (info.Name.empty()) info.Name = core::UpperAscii(core::StemOf(f.name));
      } else if (SingleOrder(px.kind)) {
        info.Name = core::StemOf(f.name);
      }
      if (info.Name.size() > 31) info.Name.resize(31);
      int field = BareField(table, t.expression);
      if (field >= 0) {
        info.Fields = table.fields[static_cast<size_t>(field)].name;
      } else {
        info.Options |= ixExpression;
      }
      info.Expression = t.expression;
      info.ForExpression = t.for_expression;
      if (t.unique || t.candidate) info.Options |= ixUnique;
      if (t.descending) info.Options |= ixDescending;
      info.File = f.name;
      out.push_back(std::move(info));
    }
  }
  return out;
}

void CheckRebuildable(FileSystem& fs, const XTable& table) {
  for (const auto& f : IndexFilesOf(table)) {
    ParsedIndex px = ParseFile(fs, table, f, false);
    for (size_t t = 0; t < px.tags.size(); ++t) Resolve(table, px, 0, t);
  }
}

namespace {

// The plan of a key build for a resolved tag: its key (and FOR condition)
// evaluated on each record, into the sort form of its key layout.  The
// expressions outlive the build; Eval does not change them, so the key
// builders' threads evaluate them at once.
TagKeyPlan KeyPlanOf(const Resolved& r, bool unique, uint8_t* excluded) {
  const Expression* key = &r.key;
  const Expression* cond = r.has_cond ? &r.cond : nullptr;
  const KeySpec key_def = r.key_def;
  auto key_of = [key, cond, key_def](const uint8_t* rec, int64_t recno, std::string* out) {
    if (cond && !cond->Eval(rec, recno).b) return false;
    SortKeyInto(key_def, key->Eval(rec, recno), out);
    return true;
  };
  return {SortFormOf(key_def), key_of, unique, excluded};
}

// The memory and the threads a key build over `tags` tags may take.
// Under a limit on the address space, the sort keeps to half of what is
// left, and no more threads are started than the rest holds: a key
// builder per thread while the table is read, up to a merge per thread
// and tag while the files are written or walked.
struct SortPlan {
  size_t budget;
  unsigned threads;
};
SortPlan PlanSort(size_t tags, const WorkOptions& work) {
  const uint64_t left = core::AddressSpaceLeft();
  const size_t budget =
      static_cast<size_t>(std::min<uint64_t>(core::WorkSortBudget(work), left / 2));
  unsigned most = core::WorkThreads(work);
  if (left != UINT64_MAX)
    most = static_cast<unsigned>(
        std::clamp<uint64_t>((left - budget) / (core::ThreadBytes() * (tags + 1)), 1, most));
  return {budget, most};
}

// The jobs of one rebuild: for each index file, writing it into `outs[f]`
// from the key streams of its tags and reading it back.
std::vector<std::function<void()>> WriteJobs(FileSystem& fs, KeyBuild& keys,
                                             const std::vector<IndexFile>& files,
                                             const std::vector<ParsedIndex>& parsed,
                                             const std::vector<Resolved>& tags,
                                             const std::vector<File*>& outs, int64_t record_count,
                                             const std::string& scratch_dir) {
  std::vector<std::function<void()>> jobs;
  for (size_t f = 0, at = 0; f < parsed.size(); at += parsed[f].tags.size(), ++f) {
    jobs.push_back([&, f, at, record_count] {
      std::vector<KeySpec> specs;
      std::vector<std::unique_ptr<DigestingStream>> handed;
      std::vector<KeyStream*> streams;
      for (size_t t = 0; t < parsed[f].tags.size(); ++t) {
        specs.push_back(tags[at + t].key_def);
        handed.push_back(std::make_unique<DigestingStream>(keys.Stream(at + t)));
        streams.push_back(handed.back().get());
      }
      File* out = outs[f];
      if (keys.parallel()) {
        // The pages go to the file from a thread of their own meanwhile.
        core::BackgroundWrites background(*out);
        WriteFile(background, parsed[f], specs, streams,
                  {keys.threads(), &fs, record_count, scratch_dir});
        background.Finish();
      } else {
        WriteFile(*out, parsed[f], specs, streams, {1, nullptr, record_count, scratch_dir});
      }
      if (!ReadsBackAsWritten(*out, files[f].kind, files[f].name, specs, handed, keys.threads()))
        throw Error(ErrorKind::kCorrupt,
                    "The rebuilt index file " + files[f].name + " did not read back correctly");
    });
  }
  return jobs;
}

}  // namespace

unsigned RebuildIndexes(FileSystem& fs, const XTable& table, int64_t record_count,
                        const RecordScan& scan, core::Commit& commit,
                        std::vector<std::string>* not_rebuilt) {
  // A production index that the header names but the directory lacks has
  // lost its definitions: there is nothing to rebuild it from, so the files
  // that exist are rebuilt and VerifyIndexes reports the missing one.
  std::vector<IndexFile> files;
  std::vector<ParsedIndex> parsed;
  std::vector<Resolved> tags;
  for (const auto& f : IndexFilesOf(table)) {
    ParsedIndex px = ParseFile(fs, table, f, false);
    std::vector<Resolved> of_file;
    try {
      for (size_t t = 0; t < px.tags.size(); ++t)
        of_file.push_back(Resolve(table, px, parsed.size(), t));
    } catch (const Error& e) {
      if (!not_rebuilt || e.kind() != ErrorKind::kUnsupported) throw;
      not_rebuilt->push_back(e.what());  // this file stays as it is
      continue;
    }
    files.push_back(f);
    parsed.push_back(std::move(px));
    for (auto& r : of_file) tags.push_back(std::move(r));
  }
  if (files.empty()) return 1;

  // One scan feeds every tag (spread over the engine's threads for a large
  // table); then each file is written and read back, the files side by side.
  // Where a thread or memory for it cannot be had, the rebuild begins again
  // on fewer threads (the staged files emptied), down to one.
  std::vector<TagKeyPlan> plans;
  for (const auto& r : tags) plans.push_back(KeyPlanOf(r, r.unique, nullptr));
  std::vector<File*> outs;
  for (const auto& f : files) outs.push_back(&commit.Stage(f.name));
  const SortPlan sort = PlanSort(tags.size(), table.work);
  const std::string scratch_dir = core::WorkScratchDir(table.work);
  bool again = false;
  unsigned used = 1;
  core::WithFewerThreadsWhenShort(
      sort.threads,
      [&](unsigned threads) {
        if (again)
          for (File* out : outs) out->Truncate(0);
        again = true;
        KeyBuild keys(fs, plans, table.record_size,
                      {sort.budget, threads, scratch_dir, table.tuning});
        keys.Scan(record_count, scan, scan.read);
        used = keys.threads();
        keys.WriteFiles(WriteJobs(fs, keys, files, parsed, tags, outs, record_count, scratch_dir));
      },
      JoinPath(table.dir, table.name) + ": the index rebuild");
  return used;
}

namespace {

// What the scan of the records says of each record (IndexCheck::marks_).
constexpr uint8_t kRead = 1, kDeleted = 2;

// Thrown through a walk when the records' sorted keys failed it: the sort
// failed, not the index file.
struct SortFailed {
  std::exception_ptr error;
};

// The check of one tag: its definition, and what the walk of its tree
// found so far.
struct TagCheck {
  Resolved r;
  size_t file = 0;  // index into the files
  std::string label;
  // The walk (Reset begins it afresh).
  bool walk_failed = false;           // the tree could not be walked: no record findings
  std::vector<bool> in_file;          // records met in the tree
  std::vector<uint8_t> for_excluded;  // records the FOR condition keeps out (the key build's)
  std::unique_ptr<EntryMatch> match;  // the walk against the records' sorted keys
  bool recheck = false;               // the walk's order did not allow the match
  Unmatched unmatched;
  std::string prev;        // the last key or bound walked
  std::string prev_entry;  // the last record's key walked (a unique tag's)
  bool prev_is_bound = false;
  bool started = false;  // a key or bound was walked
  int64_t prev_recno = 0;
  uint64_t walked = 0;
  int reported = 0;
  std::vector<std::pair<int64_t, std::string>> findings;  // record (0: none), text

  void Reset(uint64_t n) {
    for_excluded.assign(r.has_cond ? n + 1 : 0, 0);  // only a FOR condition excludes
    ResetWalk(n);
  }
  // What the walk found, forgotten (not what the records gave).
  void ResetWalk(uint64_t n) {
    walk_failed = false;
    in_file.assign(n + 1, false);
    match.reset();
    recheck = false;
    unmatched = Unmatched();
    prev.clear();
    prev_entry.clear();
    prev_is_bound = started = false;
    prev_recno = 0;
    walked = 0;
    reported = 0;
    findings.clear();
  }
  void Report(const std::string& what, int64_t recno = 0) {
    if (++reported <= kMaxFindings) findings.emplace_back(recno, label + ": " + what);
  }
  // One key or interior bound of the tree, in tree order; `n` records exist.
  void Walked(const Entry& e, uint64_t n);
  void WalkedBound(const Entry& e);
  void WalkedEntry(const Entry& e, uint64_t n);

  std::string sk;  // the sort key of the entry being walked
};

void TagCheck::Walked(const Entry& e, uint64_t n) {
  SortFromStoredInto(r.key_def, e.key, &sk);
  if (e.bound)
    WalkedBound(e);
  else
    WalkedEntry(e, n);
}

void TagCheck::WalkedBound(const Entry& e) {
  // A bound below the keys before it: a search for those stops short.
  if (started && sk < prev)
    Report(
        fmt::format("an interior page holds the key {} below the keys it should bound (after "
                    "record {}): a search would not find them",
                    KeyText(r.key_def, e.key), prev_recno));
  prev.swap(sk);  // sk's bytes are written afresh for the next entry
  prev_is_bound = true;
  started = true;
}

void TagCheck::WalkedEntry(const Entry& e, uint64_t n) {
  if (started) {
    if (sk < prev && prev_is_bound)
      Report(fmt::format("record {} lies below the key of the interior page before it: a search "
                         "would not find it",
                         e.recno),
             e.recno);
    else if (sk < prev)
      Report(fmt::format("the keys are out of order at record {}", e.recno), e.recno);
    else if (r.unique && walked > 0 && sk == prev_entry)
      Report(fmt::format("the unique key {} is held more than once (record {})",
                         KeyText(r.key_def, e.key), e.recno),
             e.recno);
  }
  started = true;
  prev_is_bound = false;
  prev_recno = e.recno;
  if (r.unique) prev_entry = sk;  // only a unique tag looks at it
  ++walked;
  if (e.recno < 1 || static_cast<uint64_t>(e.recno) > n) {
    Report(fmt::format("it indexes record {}, which does not exist", e.recno));
  } else if (in_file[static_cast<size_t>(e.recno)]) {
    Report(fmt::format("record {} is indexed more than once", e.recno), e.recno);
  } else {
    in_file[static_cast<size_t>(e.recno)] = true;
    if (match && !match->void_match()) {
      try {
        match->Walked(reinterpret_cast<const uint8_t*>(sk.data()), e.recno);
      } catch (...) {
        throw SortFailed{std::current_exception()};
      }
    }
  }
  prev.swap(sk);
}

// The findings of the unmatched entries, by record: an entry in the tree
// pairs with the same record's missing key as "indexed under the wrong
// key"; the missing keys left over are missing records.
void ReportUnmatched(TagCheck& c, Unmatched& u, const std::vector<uint8_t>& marks) {
  std::vector<int64_t> extra_recs;
  for (auto& [rec, k] : u.extra) extra_recs.push_back(rec);
  std::sort(extra_recs.begin(), extra_recs.end());
  for (int64_t rec : extra_recs) {
    const std::string& k = u.extra[rec];
    const size_t i = static_cast<size_t>(rec);
    auto m = u.missing.find(rec);
    if (!(marks[i] & kRead)) {
      c.Report(fmt::format("it indexes record {}, which does not exist", rec));
    } else if (c.r.has_cond && c.for_excluded[i]) {
      c.Report(fmt::format("record {} is indexed although its FOR condition excludes it", rec),
               rec);
    } else if (m != u.missing.end()) {
      c.Report(fmt::format("record {} is indexed under {} but its key is {}", rec,
                           KeyText(c.r.key_def, StoredKey(c.r.key_def, k)),
                           KeyText(c.r.key_def, StoredKey(c.r.key_def, m->second))),
               rec);
      u.missing.erase(m);
    } else {
      // Its own key is held by another record of a unique tag.
      c.Report(fmt::format("record {} is indexed under {}, which is not its key", rec,
                           KeyText(c.r.key_def, StoredKey(c.r.key_def, k))),
               rec);
    }
  }
  std::vector<int64_t> missing_recs;
  for (auto& [rec, k] : u.missing) missing_recs.push_back(rec);
  std::sort(missing_recs.begin(), missing_recs.end());
  for (int64_t rec : missing_recs) c.Report(fmt::format("record {} is missing", rec), rec);
  c.reported += static_cast<int>(std::min<size_t>(u.missing_over + u.extra_over, 1000000));
}

// The check of a table's index files, in the order of VerifyIndexes' plan.
class IndexCheck {
 public:
  IndexCheck(FileSystem& fs, const XTable& table, int64_t record_count, VerifyReport* report)
      : fs_(fs),
        table_(table),
        n_(static_cast<uint64_t>(std::max<int64_t>(0, record_count))),
        table_out_(*report, JoinPath(table.dir, table.name), Severity::kDamage),
        files_(IndexFilesOf(table)) {}

  void Run(const RecordScan& scan) {
    if (auto missing = MissingProduction(table_))
      OutFor(core::StemOf(table_.name) +
             KindExtension(table_.foxpro ? IndexFile::kCdx : IndexFile::kMdx))
          .Add(Severity::kHazard, *missing);
    if (files_.empty()) return;
    ReadDefinitions();
    const SortPlan sort = PlanSort(checks_.size(), table_.work);
    core::WithFewerThreadsWhenShort(
        sort.threads, [&](unsigned threads) { CheckOnThreads(scan, sort.budget, threads); },
        JoinPath(table_.dir, table_.name) + ": the index check");
    for (auto& r : walk_reports_)
      for (auto& f : r.findings) table_out_.report().findings.push_back(std::move(f));
    Recheck(scan);
    for (auto& c : checks_) Merge(c);
    NoteScratch();
  }

 private:
  core::Findings OutFor(const std::string& index_file) const {
    return table_out_.For(JoinPath(table_.dir, index_file));
  }

  // Every file's definitions; a tag whose key this engine cannot compute
  // is a hazard and goes unchecked.
  void ReadDefinitions() {
    defs_.resize(files_.size());
    readable_.assign(files_.size(), false);
    for (size_t f = 0; f < files_.size(); ++f) {
      try {
        defs_[f] = ParseFile(fs_, table_, files_[f], false);
        readable_[f] = true;
      } catch (const Error& e) {
        OutFor(files_[f].name).Add(e.what());
        continue;
      }
      for (size_t t = 0; t < defs_[f].tags.size(); ++t) {
        try {
          TagCheck c;
          c.r = Resolve(table_, defs_[f], f, t);
          c.file = f;
          c.label = TagLabel(defs_[f], defs_[f].tags[t]);
          checks_.push_back(std::move(c));
        } catch (const Error& e) {
          // Not known to be wrong, but neither checked nor rebuilt by this
          // engine: not a pass.
          OutFor(files_[f].name)
              .Add(Severity::kHazard,
                   TagLabel(defs_[f], defs_[f].tags[t]) + ": cannot be checked: " + e.what());
        }
      }
    }
  }

  // One attempt on `threads` threads: the records' keys of every tag
  // sorted as a rebuild sorts them, then every file's trees walked (the
  // files side by side), each entry against the sorted keys of its tag.
  void CheckOnThreads(const RecordScan& scan, size_t budget, unsigned threads) {
    marks_.assign(n_ + 1, 0);
    walk_reports_.assign(files_.size(), VerifyReport());
    scratch_bytes_ = 0;
    std::vector<TagKeyPlan> plans;
    for (auto& c : checks_) {
      c.Reset(n_);
      plans.push_back(KeyPlanOf(c.r, false, c.r.has_cond ? c.for_excluded.data() : nullptr));
    }
    KeyBuild keys(fs_, plans, table_.record_size,
                  {budget, threads, core::WorkScratchDir(table_.work), table_.tuning});
    keys.ForCheck([this](int64_t recno, const uint8_t* rec) {
      if (recno >= 1 && static_cast<uint64_t>(recno) <= n_)
        marks_[static_cast<size_t>(recno)] = kRead | (rec[0] == '*' ? kDeleted : 0);
    });
    keys.Scan(checks_.empty() ? 0 : static_cast<int64_t>(n_), scan, scan.read);
    scratch_bytes_ = keys.ScratchUsed();
    auto deleted = [this](int64_t recno) {
      return recno >= 1 && static_cast<uint64_t>(recno) <= n_ &&
             (marks_[static_cast<size_t>(recno)] & kDeleted) != 0;
    };
    for (size_t i = 0; i < checks_.size(); ++i)
      checks_[i].match = std::make_unique<EntryMatch>(
          keys.Sorted(i), static_cast<size_t>(checks_[i].r.key_def.SortLength()),
          checks_[i].r.unique, deleted);
    // The tags of a CDX are walked side by side, each through a window of
    // its own; every other file in one walk.
    std::vector<std::function<void()>> jobs;
    tag_walks_.assign(files_.size(), {});
    for (size_t f = 0; f < files_.size(); ++f) {
      if (!readable_[f]) continue;
      if (keys.parallel() && files_[f].kind == IndexFile::kCdx && defs_[f].tags.size() > 1) {
        tag_walks_[f].resize(defs_[f].tags.size());
        for (size_t t = 0; t < defs_[f].tags.size(); ++t)
          jobs.push_back([this, f, t] { WalkTag(f, t); });
      } else {
        jobs.push_back([this, f] { WalkTrees(f); });
      }
    }
    keys.WriteFiles(std::move(jobs));
    for (size_t f = 0; f < files_.size(); ++f)
      if (!tag_walks_[f].empty()) EndTagWalks(f);
  }

  // File f's tags as its walk hands them out: each one's check (null for a
  // tag that goes unchecked), and the fill byte of its CDX leaves.
  void TagsOf(size_t f, std::vector<TagCheck*>* of_file, std::vector<char>* fills) {
    of_file->assign(defs_[f].tags.size(), nullptr);
    fills->assign(defs_[f].tags.size(), ' ');
    for (auto& c : checks_)
      if (c.file == f) {
        (*of_file)[c.r.tag] = &c;
        (*fills)[c.r.tag] = CdxFill(c.r.key_def);
      }
  }

  core::Findings WalkOut(size_t f) {
    return core::Findings(walk_reports_[f], table_out_.file())
        .For(JoinPath(table_.dir, files_[f].name));
  }

  // After a tag's walk: the records' keys it did not meet are the tag's
  // missing entries, or, when the walk's order did not allow the match,
  // the tag is compared again (Recheck).
  static void EndMatch(TagCheck* c) {
    if (!c->match || c->match->void_match()) {
      c->recheck = true;
    } else {
      c->match->End();
      c->unmatched = std::move(c->match->unmatched());
    }
    c->match.reset();
  }

  // Walks the trees of file f once, every tag's entries into its check.
  void WalkTrees(size_t f) {
    std::vector<TagCheck*> of_file;
    std::vector<char> fills;
    TagsOf(f, &of_file, &fills);
    const core::Findings out = WalkOut(f);
    EntrySink sink = [&](size_t t, const Entry& e) {
      if (t < of_file.size() && of_file[t]) of_file[t]->Walked(e, n_);
    };
    try {
      auto file = fs_.Open(JoinPath(table_.dir, files_[f].name), OpenMode::kRead);
      WindowSource src(*file);
      ParsedIndex px = ParseSource(src, files_[f].kind, JoinPath(table_.dir, files_[f].name), true,
                                   &sink, &fills);
      // An unsound free-page list leaves the entries right, but the next
      // program to write the file may overwrite pages in use.
      for (const auto& p : px.problems) out.Add(Severity::kHazard, files_[f].name + ": " + p);
    } catch (const SortFailed& s) {
      std::rethrow_exception(s.error);
    } catch (const core::ScratchError&) {
      throw;  // the scratch space failed, not the index
    } catch (const Error& e) {
      out.Add(e.what());
      for (auto* c : of_file)
        if (c) {
          c->walk_failed = true;  // its tree could not be walked: no record findings
          c->match.reset();
        }
      return;
    }
    for (auto* c : of_file)
      if (c) EndMatch(c);
  }

  // What the walk of one tag of a CDX found of the file.
  struct TagWalk {
    bool walked = false;       // it came to its end
    std::set<uint64_t> pages;  // the pages it met, the tag directory's too
  };

  // Walks tag t of CDX file f alone (ReadCdx's only_tag).
  void WalkTag(size_t f, size_t t) {
    std::vector<TagCheck*> of_file;
    std::vector<char> fills;
    TagsOf(f, &of_file, &fills);
    TagCheck* c = of_file[t];
    EntrySink sink = [&](size_t tag, const Entry& e) {
      if (tag == t && c) c->Walked(e, n_);
    };
    TagWalk& w = tag_walks_[f][t];
    try {
      const std::string path = JoinPath(table_.dir, files_[f].name);
      auto file = fs_.Open(path, OpenMode::kRead);
      WindowSource src(*file);
      w.pages = ReadCdx(src, path, true, &sink, &fills, t).pages;
      w.walked = true;
    } catch (const SortFailed& s) {
      std::rethrow_exception(s.error);
    } catch (const core::ScratchError&) {
      throw;
    } catch (const Error&) {
      return;  // EndTagWalks walks the file as one
    }
    if (c) EndMatch(c);
  }

  // The file's findings from the walks of its tags one by one: those one
  // walk of the whole file makes.  When every tag came to its end and no
  // page serves two of them, the trees are sound as a whole and the free
  // list is checked against all their pages; otherwise the whole file is
  // walked once more, as one, for the error that walk meets first.
  void EndTagWalks(size_t f) {
    const std::vector<TagWalk>& walks = tag_walks_[f];
    const std::set<uint64_t>& directory = defs_[f].pages;
    std::set<uint64_t> pages = directory;
    bool sound = true;
    for (const TagWalk& w : walks) {
      sound = sound && w.walked;
      for (uint64_t p : w.pages)
        if (sound && !directory.count(p)) sound = pages.insert(p).second;
    }
    if (sound) {
      const std::string path = JoinPath(table_.dir, files_[f].name);
      try {
        auto file = fs_.Open(path, OpenMode::kRead);
        WindowSource src(*file);
        for (const auto& p : CdxFreeListProblems(src, path, std::move(pages)))
          WalkOut(f).Add(Severity::kHazard, files_[f].name + ": " + p);
        return;
      } catch (const Error&) {
        // The file changed under the check: walked as one below.
      }
    }
    std::vector<TagCheck*> of_file;
    std::vector<char> fills;
    TagsOf(f, &of_file, &fills);
    for (TagCheck* c : of_file)
      if (c) c->ResetWalk(n_);  // no match: a walk that ends is compared again
    walk_reports_[f] = VerifyReport();
    WalkTrees(f);
  }

  // The tags whose walk met their entries out of the order the match
  // needs (a tree out of order, or the records of one key in another
  // order, too many to hold): their entries are sorted, as are the
  // records' keys once more, and the two compared.
  void Recheck(const RecordScan& scan) {
    std::vector<TagCheck*> again;
    for (auto& c : checks_)
      if (c.recheck) again.push_back(&c);
    if (again.empty()) return;
    const size_t budget = core::WorkSortBudget(table_.work) / (2 * again.size());
    const std::string scratch_dir = core::WorkScratchDir(table_.work);
    std::vector<std::unique_ptr<KeySorter>> trees, records;
    for (auto* c : again) {
      trees.push_back(
          std::make_unique<KeySorter>(fs_, scratch_dir, SortFormOf(c->r.key_def), budget));
      records.push_back(
          std::make_unique<KeySorter>(fs_, scratch_dir, SortFormOf(c->r.key_def), budget));
    }
    for (size_t f = 0; f < files_.size(); ++f) SortTreeEntries(f, again, trees);
    if (n_ > 0)
      scan([&](int64_t recno, const uint8_t* rec) {
        if (recno < 1 || static_cast<uint64_t>(recno) > n_) return recno < 1;
        for (size_t i = 0; i < again.size(); ++i) {
          const TagCheck& c = *again[i];
          if (c.r.has_cond && c.for_excluded[static_cast<size_t>(recno)]) continue;
          records[i]->Add(SortKey(c.r.key_def, c.r.key.Eval(rec, recno)), recno);
        }
        return true;
      });
    for (size_t i = 0; i < again.size(); ++i) {
      trees[i]->Finish(false);
      records[i]->Finish(false);
      const size_t klen = static_cast<size_t>(again[i]->r.key_def.SortLength());
      EntryMatch m(*records[i], klen, again[i]->r.unique, [this](int64_t recno) {
        return (marks_[static_cast<size_t>(recno)] & kDeleted) != 0;
      });
      while (const uint8_t* e = trees[i]->NextBytes()) {
        uint64_t r = 0;
        for (size_t b = 0; b < 8; ++b) r = (r << 8) | e[klen + b];
        m.Walked(e, static_cast<int64_t>(r));
      }
      m.End();
      again[i]->unmatched = std::move(m.unmatched());
      for (const KeySorter* s : {trees[i].get(), records[i].get()})
        if (s->spilled_runs() > 0) scratch_bytes_ += s->ScratchNeeded();
    }
  }

  // The entries of file f's trees of the tags in `again`, each record once
  // as the first walk took them, into their sorters.
  void SortTreeEntries(size_t f, const std::vector<TagCheck*>& again,
                       std::vector<std::unique_ptr<KeySorter>>& trees) {
    std::vector<size_t> of_file(defs_[f].tags.size(), SIZE_MAX);
    std::vector<char> fills(defs_[f].tags.size(), ' ');
    std::vector<std::vector<bool>> met(again.size());
    bool any = false;
    for (size_t i = 0; i < again.size(); ++i)
      if (again[i]->file == f) {
        of_file[again[i]->r.tag] = i;
        fills[again[i]->r.tag] = CdxFill(again[i]->r.key_def);
        met[i].assign(n_ + 1, false);
        any = true;
      }
    if (!any) return;
    EntrySink sink = [&](size_t t, const Entry& e) {
      if (e.bound || t >= of_file.size() || of_file[t] == SIZE_MAX) return;
      const size_t i = of_file[t];
      if (e.recno < 1 || static_cast<uint64_t>(e.recno) > n_ ||
          met[i][static_cast<size_t>(e.recno)])
        return;
      met[i][static_cast<size_t>(e.recno)] = true;
      trees[i]->Add(SortFromStored(again[i]->r.key_def, e.key), e.recno);
    };
    ParseFile(fs_, table_, files_[f], true, &sink, &fills);
  }

  // The tag's findings: the walk's, then those of the match.
  void Merge(TagCheck& c) {
    const core::Findings tag_out = OutFor(files_[c.file].name);
    if (!c.walk_failed) ReportUnmatched(c, c.unmatched, marks_);
    for (auto& [rec, text] : c.findings) tag_out.At(rec, std::string(), std::move(text));
    if (!c.walk_failed && c.reported > kMaxFindings)
      tag_out.Add(fmt::format("{}: {} more findings", c.label, c.reported - kMaxFindings));
  }

  // Beyond the memory budget the sort spills: say how much scratch the
  // check took, so a user can give it room (--temp-dir) before it runs out.
  void NoteScratch() const {
    if (scratch_bytes_ > 0)
      table_out_.Add(Severity::kNote,
                     "The index check needed " +
                         core::ScratchUsed(scratch_bytes_, core::WorkScratchDir(table_.work)) +
                         " beyond its memory budget");
  }

  FileSystem& fs_;
  const XTable& table_;
  const uint64_t n_;  // records in the table
  const core::Findings table_out_;
  const std::vector<IndexFile> files_;
  std::vector<ParsedIndex> defs_;  // per file: the definitions
  std::vector<bool> readable_;     // per file: the definitions could be read
  std::vector<TagCheck> checks_;
  std::vector<uint8_t> marks_;                   // per record: kRead, kDeleted
  std::vector<VerifyReport> walk_reports_;       // per file: what its walk found of the file itself
  std::vector<std::vector<TagWalk>> tag_walks_;  // per CDX file walked tag by tag
  uint64_t scratch_bytes_ = 0;
};

}  // namespace

void VerifyIndexes(FileSystem& fs, const XTable& table, int64_t record_count,
                   const RecordScan& scan, VerifyReport* report) {
  // Plan: read the definitions; compute the keys the records give and sort
  // them as a rebuild does (on the engine's threads, spilling to disk
  // beyond the memory budget, so a large table is checked in bounded
  // memory); then walk every tree once, the files side by side, checking
  // the order as it goes and matching each entry with the next of the
  // records' sorted keys.  A tree whose walk is out of that order has its
  // entries sorted too, and the two sorted sets are compared.
  // An index that does not match the records misleads every program that
  // searches through it: damage.  Flaws that leave the entries right are
  // hazards.
  IndexCheck(fs, table, record_count, report).Run(scan);
}

}  // namespace engine::xindex
