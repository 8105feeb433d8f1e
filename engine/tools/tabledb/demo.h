// `tabledb demo DIR`: fills a directory with a few sample dBASE-family and
// Paradox tables (with memo fields and indexes) for trying the program out.
//
// Contract: creates DIR when missing; a table that already exists there is
// left as it is and reported; returns the names written.  Each sample is
// made whole in a scratch directory and put into DIR through the engine's
// crash-safe commit, so a full disk or a crash leaves either no sample table
// or the whole of it (table, memo and index files together).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/filesystem.h"

namespace tabledb {

std::vector<std::string> WriteDemoTables(const std::shared_ptr<engine::FileSystem>& fs,
                                         const std::string& dir, std::vector<std::string>* skipped);

}  // namespace tabledb
