// Fuzz target: the .NSX index reader, walking every tag's tree, and the
// key conversions a check applies to what it finds (support/index_reader.h).
#include "support/index_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_support::FuzzIndexReader(data, size, engine::xindex::ReadNsx, "fuzz.nsx");
}
