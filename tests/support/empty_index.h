// Index files for generated tables: writes an .NDX, .NTX, .MDX, .CDX, .NSX
// or a compact .IDX that
// holds tag definitions and no keys, the way a database product creates an
// index before its first reindex; the engine's reindex then fills it.
//
// Contract: CreateEmptyIndex(kind, path, tags, mdx_block) creates `path`
// (which must not exist) through the POSIX file system; an .MDX gets blocks
// of `mdx_block` bytes (a multiple of 512).  NDX, NTX and IDX take the first
// tag only (one key per file).  Keys: 'C' with the field's length, 'N' 8 bytes
// (NDX, CDX, NSX), 12 (MDX) or the field's width and decimals (NTX), 'D' 8.
// SetProductionFlag marks a .DBF as having a production .MDX/.CDX, as the
// products do when they create one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "xindex/index_model.h"
#include "xindex/keys.h"

namespace testing_support {

struct EmptyTag {
  std::string name, expr, cond;
  char type;  // C N D L
  int keylen;
  bool unique = false, descending = false;
  int decimals = 0;  // NTX numeric keys
};

namespace empty_index_detail {

inline void PutText(std::string* h, size_t off, const std::string& s) {
  h->replace(off, s.size(), s);
}
inline void Put16(std::string* h, size_t off, uint32_t v) {
  engine::xindex::PutLe16(reinterpret_cast<uint8_t*>(&(*h)[off]), v);
}

class NoKeys : public engine::xindex::KeyStream {
 public:
  uint64_t Count() const override { return 0; }
  bool Next(std::string*, int64_t*) override { return false; }
};

inline std::string NdxHeader(const EmptyTag& d) {
  std::string h(512, '\0');
  int entry = (d.keylen + 8 + 3) / 4 * 4;
  Put16(&h, 12, static_cast<uint32_t>(d.keylen));
  Put16(&h, 14, static_cast<uint32_t>(504 / entry));
  Put16(&h, 16, d.type == 'C' ? 0 : 1);
  Put16(&h, 18, static_cast<uint32_t>(entry));
  h[23] = d.unique ? 1 : 0;
  PutText(&h, 24, d.expr);
  return h;
}

inline std::string NtxHeader(const EmptyTag& d) {
  std::string h(1024, '\0');
  Put16(&h, 0, 6);
  Put16(&h, 12, static_cast<uint32_t>(d.keylen + 8));
  Put16(&h, 14, static_cast<uint32_t>(d.keylen));
  Put16(&h, 16, static_cast<uint32_t>(d.decimals));
  uint32_t max = 1022 / (d.keylen + 10) - 1;
  if (max % 2 && max > 2) --max;
  Put16(&h, 18, max);
  Put16(&h, 20, max / 2);
  PutText(&h, 22, d.expr);
  h[278] = d.unique ? 1 : 0;
  h[280] = d.descending ? 1 : 0;
  PutText(&h, 282, d.cond);
  PutText(&h, 538, d.name);
  return h;
}

inline void MdxHeaders(const std::vector<EmptyTag>& tags, uint32_t block,
                       engine::xindex::ParsedIndex* px) {
  std::string h(2048, '\0');
  h[0] = 2;
  PutText(&h, 4, "T");
  Put16(&h, 20, block / 512);
  Put16(&h, 22, block);
  h[24] = 1;
  h[25] = 0x30;
  h[26] = 0x20;
  Put16(&h, 28, static_cast<uint32_t>(tags.size()));
  h[31] = 0x1B;
  for (size_t k = 0; k < tags.size(); ++k) {
    const EmptyTag& d = tags[k];
    size_t at = 512 + 32 * (k + 1);
    PutText(&h, at + 4, d.name);
    h[at + 15] = 0x10;
    h[at + 19] = 0x02;
    h[at + 20] = d.type;
    engine::xindex::TagInfo t;
    t.name = d.name;
    std::string th(1024, '\0');
    int item = (d.keylen + 4 + 3) / 4 * 4;
    th[8] = static_cast<char>(0x10 | (d.descending ? 0x08 : 0) | (d.unique ? 0x40 : 0));
    th[9] = d.type;
    th[11] = 0x1B;
    Put16(&th, 12, static_cast<uint32_t>(d.keylen));
    Put16(&th, 14, static_cast<uint32_t>((block - 12) / item));
    Put16(&th, 16, d.type == 'D' ? 1 : 0);
    Put16(&th, 18, static_cast<uint32_t>(item));
    th[23] = d.unique ? 1 : 0;
    PutText(&th, 24, d.expr);
    if (!d.cond.empty()) {
      th[245] = 1;
      PutText(&th, 762, d.cond);
    }
    t.raw_header = th;
    px->tags.push_back(t);
  }
  px->block_size = static_cast<int>(block);
  px->raw_header = h;
}

inline void CdxHeaders(const std::vector<EmptyTag>& tags, engine::xindex::ParsedIndex* px) {
  std::string h(1024, '\0');
  Put16(&h, 12, 10);
  h[14] = static_cast<char>(0xE0);
  h[15] = 1;
  Put16(&h, 504, 1);
  Put16(&h, 506, 1);
  Put16(&h, 510, 1);
  px->raw_header = h;
  for (const auto& d : tags) {
    engine::xindex::TagInfo t;
    t.name = d.name;
    std::string th(1024, '\0');
    Put16(&th, 12, static_cast<uint32_t>(d.keylen));
    th[14] = static_cast<char>(0x60 | (d.unique ? 0x01 : 0) | (d.cond.empty() ? 0 : 0x08));
    th[15] = 1;
    Put16(&th, 502, d.descending ? 1 : 0);
    uint32_t klen = static_cast<uint32_t>(d.expr.size() + 1);
    Put16(&th, 504, klen);
    Put16(&th, 506, static_cast<uint32_t>(d.cond.size() + 1));
    Put16(&th, 508, 0);
    Put16(&th, 510, klen);
    PutText(&th, 512, d.expr);
    PutText(&th, 512 + klen, d.cond);
    t.raw_header = th;
    px->tags.push_back(t);
  }
}

// An NSX: the root header with the tag list, a header page per tag.
inline void NsxHeaders(const std::vector<EmptyTag>& tags, engine::xindex::ParsedIndex* px) {
  std::string h(1024, '\0');
  h[0] = 'i';
  Put16(&h, 2, static_cast<uint32_t>(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) PutText(&h, 14 + 16 * i, tags[i].name);
  px->raw_header = h;
  for (const auto& d : tags) {
    engine::xindex::TagInfo t;
    t.name = d.name;
    std::string th(1024, '\0');
    th[0] = 'i';
    Put16(&th, 6,
          d.type == 'C'   ? 0x0400
          : d.type == 'N' ? 0x0008
          : d.type == 'D' ? 0x0020
                          : 0x0080);
    Put16(&th, 8, static_cast<uint32_t>(d.keylen));
    Put16(&th, 10, d.unique ? 1 : 0);
    Put16(&th, 12, d.descending ? 1 : 0);
    PutText(&th, 14, d.expr);
    PutText(&th, 270, d.cond);
    t.raw_header = th;
    px->tags.push_back(t);
  }
}

}  // namespace empty_index_detail

inline void CreateEmptyIndex(engine::xindex::IndexFile::Kind kind, const std::string& path,
                             const std::vector<EmptyTag>& tags, uint32_t mdx_block = 1024) {
  using namespace engine::xindex;
  using namespace empty_index_detail;
  ParsedIndex px;
  px.kind = kind;
  std::vector<KeySpec> specs;
  for (const auto& d : tags) {
    KeySpec s;
    s.kind = kind == IndexFile::kIdx ? IndexFile::kCdx : kind;  // IDX keys are encoded as CDX's
    s.type = d.type;
    s.length = d.keylen;
    s.descending = d.descending;
    specs.push_back(s);
    if (kind == IndexFile::kNdx || kind == IndexFile::kNtx || kind == IndexFile::kIdx) break;
  }
  switch (kind) {
    case IndexFile::kNdx:
      px.raw_header = NdxHeader(tags.front());
      break;
    case IndexFile::kNtx:
      px.raw_header = NtxHeader(tags.front());
      break;
    case IndexFile::kMdx:
      MdxHeaders(tags, mdx_block, &px);
      break;
    case IndexFile::kCdx:
      CdxHeaders(tags, &px);
      break;
    case IndexFile::kIdx:
      // A compact IDX: the header of a CDX tag, without the compound bit.
      CdxHeaders({tags.front()}, &px);
      px.tags.front().raw_header[14] &= ~0x40;
      px.raw_header = px.tags.front().raw_header;
      break;
    case IndexFile::kNsx:
      NsxHeaders(tags, &px);
      break;
  }
  if (px.tags.empty()) px.tags.resize(1);  // NDX/NTX: the one tag lives in the file header
  auto out = engine::DefaultFileSystem()->Open(path, engine::OpenMode::kCreateNew);
  std::vector<NoKeys> empty(specs.size());
  std::vector<KeyStream*> streams;
  for (auto& e : empty) streams.push_back(&e);
  switch (kind) {
    case IndexFile::kNdx:
      WriteNdx(*out, px, specs, streams);
      break;
    case IndexFile::kNtx:
      WriteNtx(*out, px, specs, streams);
      break;
    case IndexFile::kMdx:
      WriteMdx(*out, px, specs, streams);
      break;
    case IndexFile::kCdx:
      WriteCdx(*out, px, specs, streams);
      break;
    case IndexFile::kIdx:
      WriteIdx(*out, px, specs, streams);
      break;
    case IndexFile::kNsx:
      WriteNsx(*out, px, specs, streams, WriteOptions());
      break;
  }
}

inline void SetProductionFlag(const std::string& dbf_path) {
  auto f = engine::DefaultFileSystem()->Open(dbf_path, engine::OpenMode::kReadWrite);
  uint8_t b = 0;
  f->ReadAt(28, &b, 1);
  b |= 1;
  f->WriteAt(28, &b, 1);
}

}  // namespace testing_support
