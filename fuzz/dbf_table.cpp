// Fuzz target: the .DBF reader (header, descriptors, records, values) with
// its memo, index and .cpg files, opened, described, read at random (as the
// record view reads it), counted, read and verified (which checks every
// index against the records), then reindexed, its memo file salvaged
// (repair --memo), packed and its text converted
// into another code page (a dry run, one into UTF-8 and one with a
// replacement character), all in memory.  Input: the table bytes, then
// optionally "\xFF\xFEMEMO" and the bytes of a .DBT/.FPT companion,
// "\xFF\xFEMDX", "\xFF\xFECDX", "\xFF\xFENDX", "\xFF\xFENTX" or "\xFF\xFENSX"
// and the bytes of that index file, and "\xFF\xFECPG" and the text of a .cpg
// file (see bundle.h).
#include <cstdint>
#include <string>

#include "bundle.h"
#include "engine/error.h"
#include "engine/table.h"
#include "support/memory_fs.h"
#include "support/random_reads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const fuzz_support::Bundle b =
      fuzz_support::Split(in, "\xFF\xFE", {"MEMO", "MDX", "CDX", "NDX", "NTX", "NSX", "CPG"});
  auto fs = std::make_shared<fuzz_support::MemoryFileSystem>();
  fs->Put("/m/T.DBF", b.table);
  for (const auto& [ext, bytes] : b.files) {
    if (ext == "MEMO") {
      fs->Put("/m/T.DBT", bytes);
      fs->Put("/m/T.FPT", bytes);
    } else {
      fs->Put("/m/T." + ext, bytes);
    }
  }
  try {
    auto t = engine::Database(fs, "/m").OpenTable("T.DBF", false);
    t->StructureUncounted();
    fuzz_support::ReadAtRandom(*t);  // as the record view reads it
    t->structure();
    t->CountRecords();
    try {
      t->ScanRecords([](const engine::Record&) { return true; });
    } catch (const engine::Error&) {
    }
    t->Verify();
  } catch (const engine::Error&) {
  }
  // Maintenance of what may be a damaged table: an Error or a new table.
  for (int step = 0; step < 6; ++step) {
    try {
      auto t = engine::Database(fs, "/m").OpenTable("T.DBF", step != 2);
      engine::RepairOptions memo;
      memo.memo = true;
      engine::ConvertOptions dry;
      dry.dry_run = true;
      engine::ConvertOptions replacing;
      replacing.replacement = "?";
      if (step == 0)
        t->Reindex();
      else if (step == 1)
        t->Pack();
      else if (step == 2)
        t->ConvertCodepage("CP852", dry);
      else if (step == 3)
        t->ConvertCodepage("UTF-8", {});
      else if (step == 4)
        t->ConvertCodepage("CP1251", replacing);
      else
        t->Repair(memo);
    } catch (const engine::Error&) {
    }
  }
  return 0;
}
