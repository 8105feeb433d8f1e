// Fuzz target: the FoxPro .IDX reader (classic and compact layouts),
// walking the tree, and the key conversions a check applies to what it
// finds (support/index_reader.h).  The compact layout's trailing fill is a
// blank; a NUL for one input in two.
#include "support/index_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<char> blank{' '}, nul{'\0'};
  const std::vector<char>* fills = size % 2 ? &nul : &blank;
  auto read = [fills](engine::xindex::ByteSource& src, const std::string& name, bool with_keys,
                      const engine::xindex::EntrySink* sink) {
    return engine::xindex::ReadIdx(src, name, with_keys, sink, fills);
  };
  return fuzz_support::FuzzIndexReader(data, size, read, "fuzz.idx");
}
