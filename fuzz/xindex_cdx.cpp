// Fuzz target: the .CDX index reader, walking every tag's tree, and the
// key conversions a check applies to what it finds (support/index_reader.h).
// Tags get blank and NUL fill in turn, as character and other keys do.
#include "support/index_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<char> fills = [] {
    std::vector<char> f;
    for (int i = 0; i < 64; ++i) f.push_back(i % 2 ? '\0' : ' ');
    return f;
  }();
  auto read = [](engine::xindex::ByteSource& src, const std::string& name, bool with_keys,
                 const engine::xindex::EntrySink* sink) {
    return engine::xindex::ReadCdx(src, name, with_keys, sink, &fills);
  };
  return fuzz_support::FuzzIndexReader(data, size, read, "fuzz.cdx");
}
