// `tabledb demo DIR`: fills a directory with a few sample dBASE-family
// tables (with memo fields and an index) for trying the program out.
//
// Contract: creates DIR when missing; a table that already exists there is
// left as it is and reported; returns the names written.
#pragma once

#include <string>
#include <vector>

#include "engine/filesystem.h"

namespace tabledb {

std::vector<std::string> WriteDemoTables(engine::FileSystem& fs, const std::string& dir,
                                         std::vector<std::string>* skipped);

}  // namespace tabledb
