// Lock files that other Paradox programs leave in a table's directory.
//
// Contract: FindForeignHolder looks, without changing anything, for signs
// that another program holds the table: the directory lock list
// PDOXUSRS.LCK naming the table, or a per-table lock file <table>.LCK.
// It returns a text for the busy error ("held by another Paradox program
// (PDOXUSRS.LCK)", with the user name when the directory's PDOXUSRS.NET
// names exactly one user), or nothing.  Lock and net files are never
// written or removed by the engine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/filesystem.h"

namespace engine::paradox {

std::optional<std::string> FindForeignHolder(FileSystem& fs, const std::string& dir,
                                             const std::vector<std::string>& dir_files,
                                             const std::string& table_name);

}  // namespace engine::paradox
