// Fuzz target: a Paradox table (.DB, optionally followed by its .MB after
// the marker "PXFUZZMB") opened, scanned and verified through the engine,
// all in memory.  Any Error is a fine outcome; a crash is not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/error.h"
#include "engine/table.h"
#include "px_memfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fs = std::make_shared<pxfuzz::MemFs>();
  std::string in(reinterpret_cast<const char*>(data), size);
  auto cut = in.find("PXFUZZMB");
  fs->files["T.DB"] = in.substr(0, cut);
  if (cut != std::string::npos) fs->files["T.MB"] = in.substr(cut + 8);
  try {
    auto t = engine::OpenTablePath(fs, "/fz/T.DB", false);
    t->CountRecords();
    t->ScanRecords([](const engine::Record&) { return true; });
  } catch (const engine::Error&) {
  }
  try {
    auto t = engine::OpenTablePath(fs, "/fz/T.DB", false);
    t->Verify();
  } catch (const engine::Error&) {
  }
  return 0;
}
