// Fuzz target: the .NTX index reader, walking every tag's tree, and the
// key conversions a check applies to what it finds.
#include <cstddef>
#include <cstdint>

#include "engine/error.h"
#include "xindex/index_model.h"
#include "xindex/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace engine::xindex;
  MemorySource src(data, size);
  try {
    ParsedIndex px = ReadNtx(src, "fuzz.ntx", true);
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
