// Fuzz target: the .DBF reader (header, descriptors, records, values) with
// its memo and index files, opened, described, counted, read and verified
// (which checks every index against the records).  Input: the table bytes,
// then optionally "\xFF\xFEMEMO" and the bytes of a .DBT/.FPT companion,
// and "\xFF\xFEMDX", "\xFF\xFECDX", "\xFF\xFENDX" or "\xFF\xFENTX" and the
// bytes of that index file (see bundle.h).
#include <cstdint>
#include <string>

#include "bundle.h"
#include "dbf_memfs.h"
#include "engine/error.h"
#include "engine/table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const fuzz_support::Bundle b =
      fuzz_support::Split(in, "\xFF\xFE", {"MEMO", "MDX", "CDX", "NDX", "NTX"});
  auto fs = std::make_shared<dbf_fuzz::MemFs>();
  fs->Put("T.DBF", b.table);
  for (const auto& [ext, bytes] : b.files) {
    if (ext == "MEMO") {
      fs->Put("T.DBT", bytes);
      fs->Put("T.FPT", bytes);
    } else {
      fs->Put("T." + ext, bytes);
    }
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
