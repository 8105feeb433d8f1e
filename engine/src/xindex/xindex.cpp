// Index files of a dBASE/FoxPro table: discovery.  (Reading and rebuilding
// the tag lists arrive with the index readers and writers.)
#include "xindex/xindex.h"

#include "core/names.h"
#include "engine/error.h"

namespace engine::xindex {

std::vector<IndexFile> ListIndexFiles(const XTable& table) {
  std::vector<IndexFile> out;
  const std::string stem = core::StemOf(table.name);
  auto find = [&](const std::string& ext, IndexFile::Kind kind) {
    if (auto f = core::FindIgnoreCase(table.dir_files, stem + ext)) out.push_back({*f, kind});
  };
  if (table.foxpro)
    find(".CDX", IndexFile::kCdx);
  else
    find(".MDX", IndexFile::kMdx);
  find(".NDX", IndexFile::kNdx);
  find(".NTX", IndexFile::kNtx);
  return out;
}

std::vector<IndexInfo> ReadIndexes(FileSystem&, const XTable&) { return {}; }

void RebuildIndexes(FileSystem&, const XTable& table, int64_t, const RecordScan&, core::Commit&) {
  if (!ListIndexFiles(table).empty())
    throw Error(ErrorKind::kUnsupported,
                "Index files cannot be rebuilt yet: " + JoinPath(table.dir, table.name));
}

void VerifyIndexes(FileSystem&, const XTable&, int64_t, const RecordScan&,
                   std::vector<std::string>*) {}

}  // namespace engine::xindex
