// The body shared by the index-file fuzz targets: one reader (ReadCdx,
// ReadMdx, ReadNdx, ReadNtx or ReadNsx) over the input, walking every tag's tree, and
// the key conversions a check applies to what it finds.  Any input gives
// keys or an engine::Error; anything else (a crash, a sanitizer report) is
// a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/error.h"
#include "xindex/index_model.h"
#include "xindex/keys.h"

namespace fuzz_support {

template <typename Reader>
int FuzzIndexReader(const uint8_t* data, size_t size, Reader read, const std::string& name) {
  using namespace engine::xindex;
  MemorySource src(data, size);
  try {
    ParsedIndex px = read(src, name, true, nullptr);
    for (size_t t = 0; t < px.keys.size(); ++t) {
      KeySpec key_def = px.tags[t].key;
      if (key_def.type == '?') key_def.type = 'C';
      for (const Entry& e : px.keys[t]) {
        std::string sort = SortFromStored(key_def, e.key);
        (void)KeyText(key_def, e.key);
        (void)StoredKey(key_def, sort);
      }
    }
  } catch (const engine::Error&) {
  }
  return 0;
}

}  // namespace fuzz_support
