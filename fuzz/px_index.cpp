// Fuzz target: the Paradox index readers on one file: read as a tree file
// (.PX/.Y/.YG: every level-1 entry from the root) and as a data-style file
// (.X/.XG: the block chain and every block), in memory.
#include "paradox/px_index.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/error.h"
#include "paradox/px_format.h"
#include "support/memory_fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::MemoryFileSystem fs;
  fs.Put("/fz/T.X", std::string(reinterpret_cast<const char*>(data), size));
  try {
    auto f = fs.Open("/fz/T.X", engine::OpenMode::kRead);
    engine::paradox::Header h = engine::paradox::ReadHeader(*f, "/fz/T.X");
    std::vector<std::string> problems;
    try {
      engine::paradox::ReadTreeLeaves(*f, h, "/fz/T.X", &problems);
    } catch (const engine::Error&) {
    }
    engine::paradox::BlockFile blocks(*f, h, "/fz/T.X");
    std::vector<uint8_t> buf;
    for (const auto& b : engine::paradox::WalkChain(blocks, h, "/fz/T.X", &problems))
      blocks.Read(b.number, &buf);
  } catch (const engine::Error&) {
  }
  return 0;
}
