// Writes an empty single-tag .NDX index (key expression, key length, no
// keys yet), the way a database product creates an index before its first
// reindex; `tabledb reindex` then fills it.  Used by the benchmark
// generator and the kill test to give generated tables an index file.
#pragma once

#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "xindex/index_model.h"
#include "xindex/keys.h"

namespace bench_support {

inline void WriteEmptyNdx(engine::FileSystem& fs, const std::string& path, const std::string& expr,
                          int key_length, bool numeric = false) {
  using namespace engine::xindex;
  if (numeric) key_length = 8;  // NDX numeric keys are doubles
  ParsedIndex px;
  px.kind = IndexFile::kNdx;
  px.file = path;
  std::string h(512, '\0');
  auto put16 = [&h](size_t off, uint32_t v) {
    h[off] = static_cast<char>(v & 0xFF);
    h[off + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  const int entry = (key_length + 8 + 3) / 4 * 4;
  put16(12, static_cast<uint32_t>(key_length));
  put16(14, static_cast<uint32_t>(504 / entry));
  put16(16, numeric ? 1 : 0);
  put16(18, static_cast<uint32_t>(entry));
  h.replace(24, expr.size(), expr);
  px.raw_header = h;
  px.tags.resize(1);
  KeySpec key_def;
  key_def.kind = IndexFile::kNdx;
  key_def.type = numeric ? 'N' : 'C';
  key_def.length = key_length;
  struct Empty : KeyStream {
    uint64_t Count() const override { return 0; }
    bool Next(std::string*, int64_t*) override { return false; }
  } empty;
  auto out = fs.Open(path, engine::OpenMode::kCreateNew);
  WriteNdx(*out, px, {key_def}, {&empty});
  out->Sync();
}

}  // namespace bench_support
