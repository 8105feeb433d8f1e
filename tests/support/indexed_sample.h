// A sample dBASE III+ table with its memo file and an index: T.DBF (see
// dbf_sample.h, every third record deleted), T.DBT and T.NDX on NAME,
// built by the engine's own reindex.  Returns the table's path.
#pragma once

#include <string>

#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/empty_index.h"

namespace testing_support {

inline std::string WriteIndexedSample(const std::string& dir, int64_t records = 40) {
  SampleDbf s;
  s.records = records;
  const std::string path = dir + "/T.DBF";
  WriteSampleDbf(*engine::DefaultFileSystem(), path, s);
  CreateEmptyIndex(engine::xindex::IndexFile::kNdx, dir + "/T.NDX", {{"NAME", "NAME", "", 'C', 24}},
                   512);
  engine::OpenTablePath(nullptr, path, true)->Reindex();
  return path;
}

}  // namespace testing_support
