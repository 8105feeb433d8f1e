// Fuzz target: a Paradox table opened, read at random, scanned and
// verified through the engine (which checks its primary and secondary
// indexes against the records), its remains of removed records listed and
// the first put back, its blob file salvaged (repair --memo, a dry run and
// for real), then reindexed and its text converted into another code page,
// all in memory.  Input: the .DB bytes, then optionally
// companion files, each after "PXFUZZ" and its extension: MB, PX, Xnn/Ynn,
// XGn/YGn (see bundle.h).  Any Error is a fine outcome; a crash is not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bundle.h"
#include "engine/error.h"
#include "engine/table.h"
#include "support/memory_fs.h"
#include "support/random_reads.h"

namespace {

std::vector<std::string> Extensions() {
  std::vector<std::string> out = {"MB", "PX"};
  for (char xy : {'X', 'Y'}) {
    for (char d : std::string("123456789ABCDEF")) out.push_back(std::string(1, xy) + "0" + d);
    for (char d : std::string("0123456789")) out.push_back(std::string(1, xy) + "G" + d);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> kExts = Extensions();
  auto fs = std::make_shared<fuzz_support::MemoryFileSystem>();
  const std::string in(reinterpret_cast<const char*>(data), size);
  const fuzz_support::Bundle b = fuzz_support::Split(in, "PXFUZZ", kExts);
  fs->Put("/fz/T.DB", b.table);
  for (const auto& [ext, bytes] : b.files) fs->Put("/fz/T." + ext, bytes);
  try {
    auto t = engine::OpenTablePath(fs, "/fz/T.DB", false);
    t->CountRecords();
    fuzz_support::ReadAtRandom(*t);  // as the record view reads it
    t->ScanRecords([](const engine::Record&) { return true; });
  } catch (const engine::Error&) {
  }
  try {
    auto t = engine::OpenTablePath(fs, "/fz/T.DB", false);
    t->Verify();
  } catch (const engine::Error&) {
  }
  try {
    auto t = engine::OpenTablePath(fs, "/fz/T.DB", true);
    engine::RecallRequest put_back;
    t->SalvageDeleted([&](const engine::Remain& r) {
      if (put_back.salvage.empty()) put_back.salvage.push_back(r.id);
      return true;
    });
    if (!put_back.salvage.empty()) t->Recall(put_back);
  } catch (const engine::Error&) {
  }
  for (bool dry : {true, false}) {
    try {
      engine::RepairOptions memo;
      memo.memo = true;
      memo.dry_run = dry;
      engine::OpenTablePath(fs, "/fz/T.DB", !dry)->Repair(memo);
    } catch (const engine::Error&) {
    }
  }
  try {
    engine::OpenTablePath(fs, "/fz/T.DB", true)->Reindex();
  } catch (const engine::Error&) {
  }
  // Its text into another code page: a dry run, then for real.
  for (bool dry : {true, false}) {
    try {
      engine::ConvertOptions o;
      o.dry_run = dry;
      o.replacement = "?";
      engine::OpenTablePath(fs, "/fz/T.DB", !dry)->ConvertCodepage("CP1250", o);
    } catch (const engine::Error&) {
    }
  }
  return 0;
}
