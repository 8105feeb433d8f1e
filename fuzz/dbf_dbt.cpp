// Fuzz target: the .DBT memo reader.  The first two input bytes pick
// a block number; the rest is the memo file.  Every block the header names
// and the chosen one are read.
#include <cstdint>
#include <string>

#include "dbf/dbf_memo.h"
#include "engine/error.h"
#include "support/memory_fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint64_t pick = data[0] | (data[1] << 8);
  fuzz_support::MemoryFileSystem fs;
  fs.Put("/m/T.MEM", std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  for (auto kind : {engine::dbf::MemoKind::kDbt3, engine::dbf::MemoKind::kDbt4}) {
    try {
      engine::dbf::MemoReader r(fs.Open("/m/T.MEM", engine::OpenMode::kRead), kind);
      for (uint64_t b : {pick, r.first_block(), r.next_free(), r.next_free() - 1}) {
        try {
          r.Read(b);
        } catch (const engine::Error&) {
        }
      }
    } catch (const engine::Error&) {
    }
  }
  return 0;
}
