// Opening a table's main file under the engine's lock.
//
// Contract: returns the open, locked table file (read-write for an exclusive
// open, read-only for a shared one).  Before locking it finishes or undoes a
// maintenance commit an earlier process left half done (commit.h), which
// needs the exclusive lock for a moment; if another open holds the table
// then, or holds a conflicting lock, it throws BusyError.  It checks after
// locking that the path still names the locked file, so an open racing a
// commit never reads the replaced file.  Once locked, the files a step left
// behind without committing (a killed pack, say) are removed, by a shared
// open too, as far as the directory lets it.  `files`, when given, receives
// the directory's regular files as they stand after the open, so the caller
// need not list the directory again.  A journal that this user may not
// finish (no right to replace the files) fails an exclusive open; a shared
// one reads the table as it was before that step when the journal is not
// begun yet, and `notice` (when given) receives the text that says so.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/filesystem.h"

namespace engine::core {

std::unique_ptr<File> OpenLockedTableFile(FileSystem& fs, const std::string& dir,
                                          const std::string& name, bool exclusive,
                                          std::vector<std::string>* files = nullptr,
                                          std::string* notice = nullptr);

}  // namespace engine::core
