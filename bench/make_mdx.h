// Writes an empty production .MDX index (its tags' definitions, no keys
// yet) beside a dBASE IV table and sets the table's production-index flag,
// the way a database product creates the index before its first reindex;
// `tabledb reindex` then fills it.  Used by the benchmark generator to give
// the generated tables a multi-tag index file.
//
// Each tag is a bare field name: a character field gives a character key of
// the field's length, a numeric field the 12-byte numeric key of the format.
#pragma once

#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "xindex/index_model.h"
#include "xindex/keys.h"

namespace bench_support {

struct MdxTagDef {
  std::string name;   // tag name, at most 10 characters
  std::string field;  // the key expression: one field name
  char type = 'C';    // 'C' or 'N'
  int length = 0;     // character keys: the field's length
};

inline void WriteEmptyMdx(engine::FileSystem& fs, const std::string& dbf_path,
                          const std::vector<MdxTagDef>& tags) {
  using namespace engine::xindex;
  constexpr uint32_t kBlock = 1024;
  auto put16 = [](std::string* s, size_t off, uint32_t v) {
    (*s)[off] = static_cast<char>(v & 0xFF);
    (*s)[off + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  auto put_text = [](std::string* s, size_t off, const std::string& t) {
    s->replace(off, t.size(), t);
  };

  const std::string stem = dbf_path.substr(0, dbf_path.size() - 4);
  const std::string base = engine::BaseName(stem);
  ParsedIndex px;
  px.kind = IndexFile::kMdx;
  px.file = stem + ".MDX";
  px.block_size = static_cast<int>(kBlock);
  std::string h(2048, '\0');
  h[0] = 2;
  put_text(&h, 4, base.substr(0, 15));
  put16(&h, 20, kBlock / 512);
  put16(&h, 22, kBlock);
  h[24] = 1;     // production index
  h[25] = 0x30;  // tag slots
  h[26] = 0x20;  // descriptor length
  put16(&h, 28, static_cast<uint32_t>(tags.size()));
  h[31] = 0x1B;
  std::vector<KeySpec> specs;
  for (size_t k = 0; k < tags.size(); ++k) {
    const MdxTagDef& d = tags[k];
    const int keylen = d.type == 'N' ? 12 : d.length;
    const size_t at = 512 + 32 * (k + 1);
    put_text(&h, at + 4, d.name);
    h[at + 15] = 0x10;
    h[at + 19] = 0x02;
    h[at + 20] = d.type;
    TagInfo t;
    t.name = d.name;
    std::string th(1024, '\0');
    const int item = (keylen + 4 + 3) / 4 * 4;
    th[8] = 0x10;
    th[9] = d.type;
    th[11] = 0x1B;
    put16(&th, 12, static_cast<uint32_t>(keylen));
    put16(&th, 14, static_cast<uint32_t>((kBlock - 12) / item));
    put16(&th, 18, static_cast<uint32_t>(item));
    put_text(&th, 24, d.field);
    t.raw_header = th;
    px.tags.push_back(t);
    KeySpec key_def;
    key_def.kind = IndexFile::kMdx;
    key_def.type = d.type;
    key_def.length = keylen;
    specs.push_back(key_def);
  }
  px.raw_header = h;

  struct Empty : KeyStream {
    uint64_t Count() const override { return 0; }
    bool Next(std::string*, int64_t*) override { return false; }
  };
  std::vector<Empty> empty(tags.size());
  std::vector<KeyStream*> streams;
  for (auto& e : empty) streams.push_back(&e);
  {
    auto out = fs.Open(px.file, engine::OpenMode::kCreateNew);
    WriteMdx(*out, px, specs, streams);
    out->Sync();
  }
  // The table's header byte 28, bit 0: "has a production index".
  auto table = fs.Open(dbf_path, engine::OpenMode::kReadWrite);
  unsigned char flags = 0;
  table->ReadAt(28, &flags, 1);
  flags |= 0x01;
  table->WriteAt(28, &flags, 1);
  table->Sync();
}

}  // namespace bench_support
