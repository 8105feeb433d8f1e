// Fuzz target: the .DBF reader (header, descriptors, records, values) with
// a memo file.  Input: table bytes, then optionally "\xFF\xFEMEMO" and the
// bytes of a .DBT/.FPT companion.
#include <cstdint>
#include <string>

#include "dbf_memfs.h"
#include "engine/error.h"
#include "engine/table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string table = in, memo;
  auto split = in.find("\xFF\xFEMEMO");
  if (split != std::string::npos) {
    table = in.substr(0, split);
    memo = in.substr(split + 6);
  }
  auto fs = std::make_shared<dbf_fuzz::MemFs>();
  fs->Put("T.DBF", table);
  if (split != std::string::npos) {
    fs->Put("T.DBT", memo);
    fs->Put("T.FPT", memo);
  }
  try {
    auto t = engine::Database(fs, "/m").OpenTable("T.DBF", false);
    t->structure();
    t->CountRecords();
    try {
      t->ScanRecords([](const engine::Record&) { return true; });
    } catch (const engine::Error&) {
    }
    t->Verify();
  } catch (const engine::Error&) {
  }
  return 0;
}
