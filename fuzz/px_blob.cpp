// Fuzz target: the Paradox .MB blob reader on its own.  Input: one byte
// picks the blob field type (memo, binary, formatted memo, OLE, graphic),
// one byte the leader length (0..63), then the field bytes (leader and the
// 10-byte pointer), then the blob file.  The value behind the pointer is
// read, once from the blob file and once with no blob file at all; an Error
// is a fine outcome, a crash or an out-of-bounds read is not.
#include "paradox/px_blob.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/error.h"
#include "paradox/px_format.h"
#include "support/memory_fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace engine::paradox;
  static const uint8_t kTypes[] = {kMemo, kBinary, kFmtMemo, kOle, kGraphic};
  if (size < 2) return 0;
  FieldDesc f;
  f.type = kTypes[data[0] % sizeof kTypes];
  f.size_byte = data[1] % 64;
  f.size = f.size_byte + 10;
  if (size < 2 + static_cast<size_t>(f.size)) return 0;
  const std::string field(reinterpret_cast<const char*>(data) + 2, static_cast<size_t>(f.size));
  fuzz_support::MemoryFileSystem fs;
  fs.Put("/fz/T.MB",
         std::string(reinterpret_cast<const char*>(data) + 2 + f.size, size - 2 - f.size));
  auto mb = fs.Open("/fz/T.MB", engine::OpenMode::kRead);
  for (engine::File* file : {mb.get(), static_cast<engine::File*>(nullptr)}) {
    try {
      std::string v = ReadBlobValue(file, "/fz/T.MB", f,
                                    reinterpret_cast<const uint8_t*>(field.data()), 1, "Note");
      (void)v.size();
    } catch (const engine::Error&) {
    }
  }
  return 0;
}
