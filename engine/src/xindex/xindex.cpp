// Index files of a dBASE/FoxPro table: discovery, tag lists, rebuild and
// check.  See xindex.h for the contract.
//
// A rebuild first reads every index file's definitions and compiles every
// key and FOR expression against the table; only when all of them can be
// reproduced does it read the records (one pass for all tags), sort the
// keys and write each new file into the caller's Commit.  The commit point
// is the caller's Commit::Apply; until then the old files stand untouched.
#include "xindex/xindex.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/names.h"
#include "engine/error.h"
#include "xindex/expr.h"
#include "xindex/index_model.h"
#include "xindex/keys.h"
#include "xindex/sorter.h"

namespace engine::xindex {

namespace {

// Read-back of freshly written files walks every key up to this many.
constexpr uint64_t kReadBackLimit = 500000;

std::string KindExtension(IndexFile::Kind k) {
  switch (k) {
    case IndexFile::kMdx: return ".MDX";
    case IndexFile::kCdx: return ".CDX";
    case IndexFile::kNdx: return ".NDX";
    case IndexFile::kNtx: return ".NTX";
  }
  return "";
}

ParsedIndex ParseSource(ByteSource& src, IndexFile::Kind kind, const std::string& name, bool with_keys) {
  switch (kind) {
    case IndexFile::kMdx: return ReadMdx(src, name, with_keys);
    case IndexFile::kCdx: return ReadCdx(src, name, with_keys);
    case IndexFile::kNdx: return ReadNdx(src, name, with_keys);
    case IndexFile::kNtx: return ReadNtx(src, name, with_keys);
  }
  throw Error(ErrorKind::kInvalid, "unknown index kind");
}

ParsedIndex ParseFile(FileSystem& fs, const XTable& table, const IndexFile& f, bool with_keys) {
  std::string path = JoinPath(table.dir, f.name);
  auto file = fs.Open(path, OpenMode::kRead);
  FileSource src(*file);
  ParsedIndex px = ParseSource(src, f.kind, path, with_keys);
  px.file = f.name;
  return px;
}

void CheckProduction(const XTable& table, const std::vector<IndexFile>& files) {
  if (!table.production_flag) return;
  IndexFile::Kind want = table.foxpro ? IndexFile::kCdx : IndexFile::kMdx;
  for (const auto& f : files)
    if (f.kind == want) return;
  throw Error(ErrorKind::kNotFound, "The production index " + core::StemOf(table.name) +
                                        KindExtension(want) + " of " + JoinPath(table.dir, table.name) +
                                        " is missing");
}

std::string TagLabel(const ParsedIndex& px, const TagInfo& t) {
  if (px.kind == IndexFile::kNdx || px.kind == IndexFile::kNtx) return px.file;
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
  KeySpec spec;
  Expression key;
  Expression cond;
  bool has_cond = false;
  bool unique = false;
};

Dialect DialectOf(IndexFile::Kind k) {
  switch (k) {
    case IndexFile::kNtx: return Dialect::kClipper;
    case IndexFile::kCdx: return Dialect::kFoxPro;
    default: return Dialect::kDbase;
  }
}

// Compiles the tag's expressions and settles its key encoding; throws
// Error(kUnsupported) naming file, tag and expression.
Resolved Resolve(const XTable& table, const ParsedIndex& px, size_t file_i, size_t tag_i) {
  const TagInfo& t = px.tags[tag_i];
  Resolved r;
  r.file = file_i;
  r.tag = tag_i;
  r.spec = t.key;
  r.unique = t.unique;
  const std::string where = "The index file " + TagLabel(px, t) + " cannot be rebuilt: ";
  ExprContext ctx;
  ctx.fields = &table.fields;
  ctx.dialect = DialectOf(px.kind);
  ctx.foxpro_table = table.foxpro;
  ctx.alias = core::StemOf(table.name);
  try {
    r.key = Expression::Compile(t.expression, ctx);
    if (!t.for_expression.empty()) {
      r.cond = Expression::Compile(t.for_expression, ctx);
      r.has_cond = true;
      if (r.cond.type() != XType::kLogical)
        throw Error(ErrorKind::kUnsupported, "the FOR condition \"" + t.for_expression + "\" is not a logical value");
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
        if (type != XType::kChar) refuse("is not a character value although the index holds character keys");
      } else {
        if (type == XType::kChar) refuse("is a character value although the index holds numeric keys");
        if (t.key.length != 8) refuse("does not fit the index's key length");
        r.spec.type = type == XType::kDate ? 'D' : 'N';
      }
      break;
    case IndexFile::kMdx:
      if ((t.key.type == 'C') != (type == XType::kChar) || (t.key.type == 'D') != (type == XType::kDate) ||
          (t.key.type == 'N') != (type == XType::kNum))
        refuse("does not give the key type the tag stores (" + std::string(1, t.key.type) + ")");
      break;
    case IndexFile::kCdx: {
      const TagInfo& tag = px.tags[tag_i];
      if (!tag.collation.empty() && !core::EqualsIgnoreCase(tag.collation, "MACHINE"))
        throw Error(ErrorKind::kUnsupported,
                    where + "its collation " + tag.collation + " cannot be reproduced (only MACHINE can)");
      if (type == XType::kChar) r.spec.type = 'C';
      else if (type == XType::kLogical) r.spec.type = 'L';
      else if (type == XType::kDate) r.spec.type = 'D';
      else if (inner == 4 && r.key.single_field() >= 0 && table.fields[r.key.single_field()].type == 'I')
        r.spec.type = 'I';
      else r.spec.type = 'N';
      int want = r.spec.type == 'C' ? inner : (r.spec.type == 'L' ? 1 : (r.spec.type == 'I' ? 4 : 8));
      if (want != inner) refuse("does not fit the tag's key length " + std::to_string(t.key.length));
      break;
    }
    case IndexFile::kNtx:
      r.spec.type = type == XType::kChar ? 'C' : type == XType::kNum ? 'N' : type == XType::kDate ? 'D' : 'L';
      if ((r.spec.type == 'D' && inner != 8) || (r.spec.type == 'L' && inner != 1))
        refuse("does not fit the index's key length " + std::to_string(t.key.length));
      break;
  }
  return r;
}

std::vector<ParsedIndex> ParseAll(FileSystem& fs, const XTable& table, const std::vector<IndexFile>& files,
                                  bool with_keys) {
  std::vector<ParsedIndex> out;
  for (const auto& f : files) out.push_back(ParseFile(fs, table, f, with_keys));
  return out;
}

void WriteFile(File& out, const ParsedIndex& px, const std::vector<KeySpec>& specs,
               const std::vector<KeyStream*>& streams) {
  switch (px.kind) {
    case IndexFile::kMdx: WriteMdx(out, px, specs, streams); break;
    case IndexFile::kCdx: WriteCdx(out, px, specs, streams); break;
    case IndexFile::kNdx: WriteNdx(out, px, specs, streams); break;
    case IndexFile::kNtx: WriteNtx(out, px, specs, streams); break;
  }
}

}  // namespace

std::vector<IndexFile> ListIndexFiles(const XTable& table) {
  std::vector<IndexFile> out;
  const std::string stem = core::StemOf(table.name);
  auto find = [&](const std::string& ext, IndexFile::Kind kind) {
    if (auto f = core::FindIgnoreCase(table.dir_files, stem + ext)) out.push_back({*f, kind});
  };
  if (table.foxpro)
    find(".CDX", IndexFile::kCdx);
  else
    find(".MDX", IndexFile::kMdx);
  find(".NDX", IndexFile::kNdx);
  find(".NTX", IndexFile::kNtx);
  return out;
}

std::vector<IndexInfo> ReadIndexes(FileSystem& fs, const XTable& table) {
  auto files = ListIndexFiles(table);
  CheckProduction(table, files);
  std::vector<IndexInfo> out;
  for (const auto& f : files) {
    ParsedIndex px = ParseFile(fs, table, f, false);
    for (const TagInfo& t : px.tags) {
      IndexInfo info;
      info.Name = t.name;
      if (px.kind == IndexFile::kNdx || (px.kind == IndexFile::kNtx && info.Name.empty()))
        info.Name = core::StemOf(f.name);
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

void RebuildIndexes(FileSystem& fs, const XTable& table, int64_t record_count, const RecordScan& scan,
                    core::Commit& commit) {
  auto files = ListIndexFiles(table);
  if (files.empty()) return;
  CheckProduction(table, files);
  std::vector<ParsedIndex> parsed = ParseAll(fs, table, files, false);
  std::vector<Resolved> tags;
  for (size_t i = 0; i < parsed.size(); ++i)
    for (size_t t = 0; t < parsed[i].tags.size(); ++t) tags.push_back(Resolve(table, parsed[i], i, t));

  std::vector<std::unique_ptr<KeySorter>> sorters;
  size_t budget = SortMemoryBudget() / std::max<size_t>(1, tags.size());
  for (const auto& r : tags) sorters.push_back(std::make_unique<KeySorter>(fs, r.spec, budget));
  if (record_count > 0) {
    scan([&](int64_t recno, const uint8_t* rec) {
      if (recno > record_count) return false;
      for (size_t i = 0; i < tags.size(); ++i) {
        const Resolved& r = tags[i];
        if (r.has_cond && !r.cond.Eval(rec, recno).b) continue;
        sorters[i]->Add(SortKey(r.spec, r.key.Eval(rec, recno)), recno);
      }
      return true;
    });
  }
  for (size_t i = 0; i < tags.size(); ++i) sorters[i]->Finish(tags[i].unique);

  size_t at = 0;
  for (size_t f = 0; f < parsed.size(); ++f) {
    std::vector<KeySpec> specs;
    std::vector<KeyStream*> streams;
    uint64_t total = 0;
    size_t first = at;
    for (size_t t = 0; t < parsed[f].tags.size(); ++t, ++at) {
      specs.push_back(tags[at].spec);
      streams.push_back(sorters[at].get());
      total += sorters[at]->Count();
    }
    File& out = commit.Stage(files[f].name);
    WriteFile(out, parsed[f], specs, streams);
    // Read the new file back: its tags and, for moderate sizes, every key.
    FileSource src(out);
    ParsedIndex back = ParseSource(src, files[f].kind, files[f].name, total <= kReadBackLimit);
    bool ok = back.tags.size() == parsed[f].tags.size();
    for (size_t t = 0; ok && t < back.keys.size(); ++t)
      ok = back.keys[t].size() == sorters[first + t]->Count();
    if (!ok)
      throw Error(ErrorKind::kCorrupt, "The rebuilt index file " + files[f].name + " did not read back correctly");
  }
}

void VerifyIndexes(FileSystem& fs, const XTable& table, int64_t record_count, const RecordScan& scan,
                   std::vector<std::string>* problems) {
  auto files = ListIndexFiles(table);
  try {
    CheckProduction(table, files);
  } catch (const Error& e) {
    problems->push_back(e.what());
  }
  if (files.empty()) return;
  std::vector<ParsedIndex> parsed;
  for (const auto& f : files) {
    try {
      parsed.push_back(ParseFile(fs, table, f, true));
      for (const auto& p : parsed.back().problems) problems->push_back(f.name + ": " + p);
    } catch (const Error& e) {
      problems->push_back(e.what());
    }
  }
  std::vector<Resolved> tags;
  for (size_t i = 0; i < parsed.size(); ++i) {
    for (size_t t = 0; t < parsed[i].tags.size(); ++t) {
      try {
        tags.push_back(Resolve(table, parsed[i], i, t));
      } catch (const Error& e) {
        problems->push_back(TagLabel(parsed[i], parsed[i].tags[t]) + ": cannot be checked: " + e.what());
      }
    }
  }
  if (tags.empty()) return;
  // Expected key of every record per tag ("" = excluded by FOR).
  const size_t n = static_cast<size_t>(std::max<int64_t>(0, record_count));
  std::vector<std::vector<std::string>> expected(tags.size(), std::vector<std::string>(n + 1));
  std::vector<bool> deleted(n + 1, false), seen_rec(n + 1, false);
  if (n > 0) {
    scan([&](int64_t recno, const uint8_t* rec) {
      if (recno < 1 || recno > record_count) return recno < 1;
      deleted[static_cast<size_t>(recno)] = rec[0] == '*';
      seen_rec[static_cast<size_t>(recno)] = true;
      for (size_t i = 0; i < tags.size(); ++i) {
        const Resolved& r = tags[i];
        if (r.has_cond && !r.cond.Eval(rec, recno).b) continue;
        expected[i][static_cast<size_t>(recno)] = SortKey(r.spec, r.key.Eval(rec, recno));
      }
      return true;
    });
  }
  for (size_t i = 0; i < tags.size(); ++i) {
    const Resolved& r = tags[i];
    const ParsedIndex& px = parsed[r.file];
    const std::string label = TagLabel(px, px.tags[r.tag]);
    std::vector<Entry> entries = px.keys[r.tag];
    if (px.kind == IndexFile::kCdx) CdxSetFill(&entries, r.spec.type == 'C' ? ' ' : '\0');
    int reported = 0;
    auto report = [&](const std::string& what) {
      if (++reported <= 20) problems->push_back(label + ": " + what);
    };
    std::vector<std::string> sk(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) sk[k] = SortFromStored(r.spec, entries[k].key);
    for (size_t k = 1; k < entries.size(); ++k) {
      if (sk[k] < sk[k - 1])
        report("the keys are out of order at record " + std::to_string(entries[k].recno));
      else if (r.unique && sk[k] == sk[k - 1])
        report("the unique key " + KeyText(r.spec, entries[k].key) + " is held twice (records " +
               std::to_string(entries[k - 1].recno) + " and " + std::to_string(entries[k].recno) + ")");
    }
    std::vector<uint32_t> times(n + 1, 0);
    std::unordered_set<std::string> keys_present;
    for (size_t k = 0; k < entries.size(); ++k) {
      int64_t rec = entries[k].recno;
      if (rec < 1 || rec > record_count || !seen_rec[static_cast<size_t>(rec)]) {
        report("it indexes record " + std::to_string(rec) + ", which does not exist");
        continue;
      }
      const std::string& want = expected[i][static_cast<size_t>(rec)];
      ++times[static_cast<size_t>(rec)];
      keys_present.insert(sk[k]);
      if (want.empty()) {
        report("record " + std::to_string(rec) + " is indexed although its FOR condition excludes it");
      } else if (want != sk[k]) {
        report("record " + std::to_string(rec) + " is indexed under " + KeyText(r.spec, entries[k].key) +
               " but its key is " + KeyText(r.spec, StoredKey(r.spec, want)));
      }
    }
    for (size_t rec = 1; rec <= n; ++rec) {
      if (!seen_rec[rec]) continue;
      const std::string& want = expected[i][rec];
      if (times[rec] > 1) report("record " + std::to_string(rec) + " is indexed " + std::to_string(times[rec]) + " times");
      if (want.empty() || times[rec] > 0 || deleted[rec]) continue;
      if (r.unique && keys_present.count(want)) continue;
      report("record " + std::to_string(rec) + " is missing");
    }
    if (reported > 20) problems->push_back(label + ": " + std::to_string(reported - 20) + " more findings");
  }
}

}  // namespace engine::xindex
