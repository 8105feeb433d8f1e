// Things that stand where a table's companion file would (its memo file,
// an index file of its own name) but are not regular files: a named pipe,
// a device, a directory, a socket.  The engine never opens one (a FIFO
// would block, a device might act), and this says so instead of leaving it
// out in silence.
//
// Contract: OddCompanions(fs, dir, table_name, exts, odd) returns, for each
// entry of `odd` (names of `dir`'s entries that are no regular files, as
// core::FindTableFiles gives them) named like the table with one of the
// extensions `exts` (".NDX", ...; names compared without regard to ASCII
// case), its text "/d/T.NDX is a named pipe (FIFO)", in the order of
// `exts`.  A dangling symbolic link is not there.
#pragma once

#include <string>
#include <vector>

#include "engine/filesystem.h"

namespace engine::core {

std::vector<std::string> OddCompanions(FileSystem& fs, const std::string& dir,
                                       const std::string& table_name,
                                       const std::vector<std::string>& exts,
                                       const std::vector<std::string>& odd);

}  // namespace engine::core
