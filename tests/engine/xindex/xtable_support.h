// Test support for the index tests: a small reader of DBF headers and
// records that fills the XTable the index code needs (the table driver
// does the same in the engine), fixture copying, and a tiny DBF writer for
// generated tables.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "support/forwarding_fs.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "xindex/index_model.h"
#include "xindex/xindex.h"

namespace xindex_test {

using engine::xindex::XField;
using engine::xindex::XTable;

// The texts of the index check's findings, in order; notes (how much scratch
// the check took) are not findings about the files and are left out.
inline std::vector<std::string> IndexFindings(engine::FileSystem& fs, const XTable& table,
                                              int64_t record_count,
                                              const engine::xindex::RecordScan& scan) {
  engine::VerifyReport report;
  engine::xindex::VerifyIndexes(fs, table, record_count, scan, &report);
  std::vector<std::string> out;
  for (const auto& f : report.findings)
    if (f.severity != engine::Severity::kNote) out.push_back(f.text);
  return out;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct LoadedTable {
  XTable table;
  std::string bytes;  // the whole DBF
  int header_len = 0;
  int64_t records = 0;

  const uint8_t* Record(int64_t recno) const {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + header_len +
           (recno - 1) * table.record_size;
  }
  engine::xindex::RecordScan Scan() const {
    return [this](const std::function<bool(int64_t, const uint8_t*)>& fn) {
      for (int64_t r = 1; r <= records; ++r)
        if (!fn(r, Record(r))) return;
    };
  }
};

inline std::vector<std::string> DirFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  return out;
}

inline LoadedTable LoadDbf(const std::string& dir, const std::string& name) {
  LoadedTable t;
  t.bytes = ReadAll(dir + "/" + name);
  const auto* p = reinterpret_cast<const uint8_t*>(t.bytes.data());
  XTable& x = t.table;
  x.dir = dir;
  x.name = name;
  x.dir_files = DirFiles(dir);
  x.version_byte = p[0];
  x.foxpro = p[0] == 0x30 || p[0] == 0x31 || p[0] == 0x32 || p[0] == 0xF5 || p[0] == 0xFB;
  x.production_flag = (p[28] & 1) != 0;
  t.records = p[4] | (p[5] << 8) | (p[6] << 16) | (int64_t{p[7]} << 24);
  t.header_len = p[8] | (p[9] << 8);
  x.record_size = p[10] | (p[11] << 8);
  const bool level7 = (p[0] & 0x07) == 0x04;
  const int desc = level7 ? 48 : 32;
  int offset = 1, null_bit = 0;
  for (int at = level7 ? 68 : 32; at + desc <= t.header_len && p[at] != 0x0D; at += desc) {
    XField f;
    const int name_len = level7 ? 32 : 11;
    f.name.assign(reinterpret_cast<const char*>(p + at), name_len);
    f.name.resize(strnlen(f.name.c_str(), name_len));
    f.type = static_cast<char>(p[at + (level7 ? 32 : 11)]);
    f.length = p[at + (level7 ? 33 : 16)];
    f.decimals = p[at + (level7 ? 34 : 17)];
    if (x.foxpro && f.type == 'C') {
      f.length += f.decimals * 256;
      f.decimals = 0;
    }
    if (x.foxpro) {
      uint8_t flags = p[at + 18];
      if (f.type == 'V' || f.type == 'Q') ++null_bit;
      if (flags & 0x02) f.null_bit = null_bit++;
    }
    f.offset = offset;
    offset += f.length;
    x.fields.push_back(f);
  }
  int64_t fit = (static_cast<int64_t>(t.bytes.size()) - t.header_len) / std::max(1, x.record_size);
  if (t.records > fit) t.records = fit;
  return t;
}

// Passes everything on to the real file system and keeps count of the
// files it creates: how many, and which are still present.
class CountingFs : public testing_support::ForwardingFileSystem {
 public:
  std::unique_ptr<engine::File> Open(const std::string& p, engine::OpenMode m) override {
    if (m == engine::OpenMode::kCreateNew) {
      ++created;
      live[p] = true;
      all.push_back(p);
    }
    return ForwardingFileSystem::Open(p, m);
  }
  void Remove(const std::string& p) override {
    live.erase(p);
    ForwardingFileSystem::Remove(p);
  }

  // Created files whose name contains `part`.
  int CreatedWith(const std::string& part) const {
    int n = 0;
    for (const auto& p : all)
      if (p.find(part) != std::string::npos) ++n;
    return n;
  }

  int created = 0;
  std::map<std::string, bool> live;
  std::vector<std::string> all;
};

// Copies the named files of a fixture folder into `to`.
inline void CopyFiles(const std::string& from, const std::vector<std::string>& names,
                      const std::string& to) {
  for (const auto& n : names)
    std::filesystem::copy_file(from + "/" + n, to + "/" + n,
                               std::filesystem::copy_options::overwrite_existing);
}

// Skips the test when the shared fixtures are absent.
#define REQUIRE_FIXTURES(var)                             \
  const std::string var = testing_support::FixturesDir(); \
  if (var.empty()) TABULON_SKIP_WITHOUT("fixture folder is absent; skipped")

// Runs a command, returns its standard output.
inline std::string RunCommand(const std::string& cmd, int* status) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  *status = pclose(f);
  return out;
}

inline std::string OraclePath() {
  return std::string(TABULON_SOURCE_DIR) + "/tests/oracles/xindex_dump.pl";
}

inline bool HavePerlOracle() {
  int status = 0;
  RunCommand("perl -MXBase::Index -e 1 2>/dev/null", &status);
  return status == 0;
}

// The type the Perl reader must be told for a tag: it decodes CDX and NTX
// keys as numbers only when asked to (dates as their Julian day number).
inline char PerlType(engine::xindex::IndexFile::Kind kind, const engine::xindex::KeySpec& key_def) {
  using engine::xindex::IndexFile;
  if (kind == IndexFile::kCdx && (key_def.type == 'N' || key_def.type == 'D')) return 'N';
  if (kind == IndexFile::kNtx && key_def.type == 'N') return 'N';
  return 'C';
}

// The Perl reader's walk of one tag as "recno<TAB>key" lines; on failure
// the single line "perl failed: <output>".
inline std::vector<std::string> PerlEntries(const std::string& path, const std::string& tag,
                                            char type) {
  int status = 0;
  std::string out = RunCommand(
      "perl " + OraclePath() + " '" + path + "' '" + tag + "' " + type + " 2>&1", &status);
  if (status != 0) return {"perl failed: " + out};
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether the Perl reader can look a tag's keys up (see the oracle script).
inline bool PerlCanSeek(engine::xindex::IndexFile::Kind kind,
                        const engine::xindex::KeySpec& key_def) {
  using engine::xindex::IndexFile;
  if (key_def.descending || key_def.null_marker) return false;
  if (key_def.type == 'C' || key_def.type == 'L' ||
      (kind == IndexFile::kNtx && key_def.type == 'D'))
    return true;
  return kind != IndexFile::kMdx && (key_def.type == 'N' || key_def.type == 'D');
}

// The Perl reader looks every entry of a tag up from the root: "" when it
// finds each one, else its report.
inline std::string PerlSeekMisses(const std::string& path, const std::string& tag, char type,
                                  size_t entries) {
  int status = 0;
  std::string out = RunCommand(
      "perl " + OraclePath() + " '" + path + "' '" + tag + "' " + type + " seek 2>&1", &status);
  const std::string all =
      "sought " + std::to_string(entries) + " found " + std::to_string(entries) + "\n";
  if (status == 0 && out == all) return "";
  return "perl status " + std::to_string(status) + ": " + out.substr(0, 2000);
}

inline std::string PerlNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Character key bytes as the oracle script prints them.
inline std::string PerlBytes(std::string k) {
  while (!k.empty() && (k.back() == '\0' || std::strchr(" \t\n\r\f\v", k.back()))) k.pop_back();
  std::string out;
  for (unsigned char c : k) {
    if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// How the Perl reader renders one entry our reader returned: the decoding
// of each stored format is written out here again, independently of the
// engine's key code.
inline std::string PerlLine(engine::xindex::IndexFile::Kind kind,
                            const engine::xindex::KeySpec& key_def,
                            const engine::xindex::Entry& e) {
  using engine::xindex::IndexFile;
  std::string k = e.key;
  const bool num = key_def.type == 'N' || key_def.type == 'D';
  std::string text;
  if (kind == IndexFile::kNdx && num) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8 && i < k.size(); ++i)
      bits |= uint64_t{static_cast<unsigned char>(k[i])} << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    text = PerlNumber(v);
  } else if (kind == IndexFile::kCdx && num) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8 && i < k.size(); ++i)
      bits = (bits << 8) | static_cast<unsigned char>(k[i]);
    bits = (bits & 0x8000000000000000ull) ? bits & ~0x8000000000000000ull : ~bits;
    double v;
    std::memcpy(&v, &bits, 8);
    text = PerlNumber(v);
  } else if (kind == IndexFile::kNtx && key_def.type == 'N') {
    // Negative numbers have their digits mapped below '0'.
    bool neg = false;
    for (char& c : k) {
      if (c >= 0x22 && c <= 0x2C) {
        c = static_cast<char>('0' + (0x2C - c));
        neg = true;
      }
    }
    text = PerlNumber(std::strtod(((neg ? "-" : "") + k).c_str(), nullptr));
  } else {
    text = PerlBytes(k);
  }
  return std::to_string(e.recno) + "\t" + text;
}

// Our reader's entries of one tag in the oracle's form.
inline std::vector<std::string> PerlLines(engine::xindex::IndexFile::Kind kind,
                                          const engine::xindex::KeySpec& key_def,
                                          const std::vector<engine::xindex::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(PerlLine(kind, key_def, e));
  return out;
}

// "" when equal, else the first line that differs.
inline std::string FirstDifference(const std::vector<std::string>& got,
                                   const std::vector<std::string>& want) {
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    std::string g = i < got.size() ? got[i] : "(end)", w = i < want.size() ? want[i] : "(end)";
    if (g != w)
      return "entry " + std::to_string(i) + " of " + std::to_string(want.size()) + ": got \"" + g +
             "\", want \"" + w + "\"";
  }
  return "";
}

// The height of a tag's tree (1 = the root is a leaf), found by following
// the leftmost child of each page from the root, by the page layouts
// alone: every format but NTX keeps its keys in the leaves only.
inline int TreeHeight(const std::string& bytes, engine::xindex::IndexFile::Kind kind,
                      const engine::xindex::TagInfo& t) {
  using engine::xindex::IndexFile;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  auto le32 = [&](uint64_t at) {
    return at + 4 <= bytes.size()
               ? b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24
               : 0u;
  };
  auto be32 = [&](uint64_t at) {
    return at + 4 <= bytes.size()
               ? uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]
               : 0u;
  };
  const std::string& th = t.raw_header;
  auto hdr16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(th[at]) | static_cast<uint8_t>(th[at + 1])
                                                                    << 8);
  };
  uint64_t page = t.root;
  for (int height = 1; height < 40; ++height) {
    uint64_t child = 0;
    switch (kind) {
      case IndexFile::kNdx:
        child = le32(page * 512 + 4);
        break;  // entry 0: child, recno, key
      case IndexFile::kMdx: {
        const uint32_t n = le32(page * 512), item = hdr16(18);
        if (le32(page * 512 + 8 + n * item) != 0)
          child = le32(page * 512 + 8);  // a right child: interior
        break;
      }
      case IndexFile::kCdx:
        if ((b[page] & 2) == 0)
          child = be32(page + 12 + hdr16(12) + 4);  // not a leaf: entry 0's child
        break;
      case IndexFile::kNtx:
        child = le32(page + (b[page + 2] | b[page + 3] << 8));
        break;               // item 0's child
      case IndexFile::kIdx:  // entry 0's child: after the key (classic), and its recno (compact)
        if ((b[page] & 2) == 0) child = be32(page + 12 + hdr16(12) + ((b[14] & 0x20) ? 4 : 0));
        break;
      case IndexFile::kNsx:  // an interior page's lower page
        if ((b[page] & 2) == 0) child = le32(page + 4);
        break;
    }
    if (child == 0) return height;
    page = child;
  }
  return 40;
}

// The key key_def of a tag as read from a file, with the type settled from
// the table where the file does not store it (CDX, NTX): the type of a
// bare field name, else character, which every other expression of the
// fixtures gives.
inline engine::xindex::KeySpec SettledSpec(const engine::xindex::ParsedIndex& px, size_t tag,
                                           const XTable& table) {
  engine::xindex::KeySpec key_def = px.tags[tag].key;
  if (key_def.type != '?') return key_def;
  key_def.type = 'C';
  std::string e = px.tags[tag].expression;
  if (size_t arrow = e.find("->"); arrow != std::string::npos) e = e.substr(arrow + 2);
  for (const auto& f : table.fields) {
    if (strcasecmp(f.name.c_str(), e.c_str()) != 0) continue;
    if (std::strchr("NFBY", f.type))
      key_def.type = 'N';
    else if (f.type == 'D')
      key_def.type = 'D';
    else if (f.type == 'L')
      key_def.type = 'L';
    else if (f.type == 'I')
      key_def.type = 'I';
  }
  return key_def;
}

// Every tag's keys of an index file.  CDX keys get their compressed fill
// right only when the key types are known: from `table` when given (as
// SettledSpec settles them), else every key is taken as characters.
inline engine::xindex::ParsedIndex ReadIndexFile(const std::string& path,
                                                 engine::xindex::IndexFile::Kind kind,
                                                 const XTable* table = nullptr) {
  using namespace engine::xindex;
  std::string bytes = ReadAll(path);
  MemorySource src(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  switch (kind) {
    case IndexFile::kMdx:
      return ReadMdx(src, path, true);
    case IndexFile::kCdx: {
      std::vector<char> fills;
      if (table) {
        ParsedIndex defs = ReadCdx(src, path, false);
        for (size_t t = 0; t < defs.tags.size(); ++t)
          fills.push_back(CdxFill(SettledSpec(defs, t, *table)));
      }
      return ReadCdx(src, path, true, nullptr, &fills);
    }
    case IndexFile::kNdx:
      return ReadNdx(src, path, true);
    default:
      return ReadNtx(src, path, true);
  }
}

// Every tag of an index file, walked by the Perl reader, holds the same
// keys and records in the same order as our reader finds.  Tags of 4-byte
// integer keys are passed over: the module decodes no negative ones.
inline void ExpectPerlAgrees(const std::string& path, engine::xindex::IndexFile::Kind kind,
                             const XTable& table) {
  using namespace engine::xindex;
  if (!HavePerlOracle()) return;
  ParsedIndex px = ReadIndexFile(path, kind, &table);
  for (size_t t = 0; t < px.tags.size(); ++t) {
    const KeySpec key_def = SettledSpec(px, t, table);
    if (key_def.type == 'I') continue;
    const bool per_file = kind == IndexFile::kNdx || kind == IndexFile::kNtx;
    EXPECT_EQ(
        FirstDifference(PerlEntries(path, per_file ? "" : px.tags[t].name, PerlType(kind, key_def)),
                        PerlLines(kind, key_def, px.keys[t])),
        "")
        << path << " " << px.tags[t].name;
  }
}

// Hands out a list of entries as a tag's key stream.
class EntryStream : public engine::xindex::KeyStream {
 public:
  explicit EntryStream(std::vector<engine::xindex::Entry> entries) : entries_(std::move(entries)) {}
  uint64_t Count() const override { return entries_.size(); }
  bool Next(std::string* stored, int64_t* recno) override {
    if (at_ >= entries_.size()) return false;
    *stored = entries_[at_].key;
    *recno = entries_[at_].recno;
    ++at_;
    return true;
  }

 private:
  std::vector<engine::xindex::Entry> entries_;
  size_t at_ = 0;
};

// Rewrites a CDX file in the layout older builds of this program wrote:
// the keys of every descending tag in descending order (record numbers
// ascending within a key), all else as the writer writes it.  The key
// types are settled from `table` (see SettledSpec).
inline void WriteOlderDescendingLayout(const std::string& path, const XTable& table) {
  using namespace engine::xindex;
  ParsedIndex px = ReadIndexFile(path, IndexFile::kCdx, &table);
  std::vector<KeySpec> specs;
  std::vector<std::unique_ptr<EntryStream>> own;
  std::vector<KeyStream*> streams;
  for (size_t t = 0; t < px.tags.size(); ++t) {
    specs.push_back(SettledSpec(px, t, table));
    std::vector<Entry> keys = px.keys[t];
    std::sort(keys.begin(), keys.end(), [](const Entry& a, const Entry& b) {
      return a.key != b.key ? a.key < b.key : a.recno < b.recno;
    });
    if (px.tags[t].descending)
      std::stable_sort(keys.begin(), keys.end(),
                       [](const Entry& a, const Entry& b) { return a.key > b.key; });
    own.push_back(std::make_unique<EntryStream>(std::move(keys)));
    streams.push_back(own.back().get());
  }
  const std::string tmp = path + ".older";
  {
    auto out = engine::DefaultFileSystem()->Open(tmp, engine::OpenMode::kCreateNew);
    WriteCdx(*out, px, specs, streams);
  }
  std::filesystem::rename(tmp, path);
}

}  // namespace xindex_test
