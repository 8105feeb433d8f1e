// Whether a directory's file system lets a commit rename its files there,
// found before the commit point by trying it with two files of its own;
// and, where only closed files may be renamed, when a file just closed is
// closed on the server too.
//
// Local disks rename any file over another at any time.  A share may not:
// through an SMB client (smbnetfs) a file that is open, or a file over one
// that is open, cannot be renamed (EBUSY), and some file systems refuse to
// rename over an existing file at all.  A commit that learnt that only
// after its commit point could neither finish nor undo.
//
// Contract: ProbeRenames(d, a, b) creates the entries `a` and `b` of `d`
// (new files; leftovers of an earlier probe under those names are removed
// first), renames `a` over `b` while both are open, and, where that is
// refused, again with both closed; it removes what is left and returns which
// worked.  Where neither works it throws Error (kIO) saying that files
// cannot be replaced there and that nothing was changed.  It changes
// nothing else.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "engine/error.h"
#include "engine/filesystem.h"

namespace engine::core {

enum class RenameRule {
  kOpenFiles,        // open files may be renamed, and renamed over
  kClosedFilesOnly,  // only files no open holds
};

RenameRule ProbeRenames(Directory& d, const std::string& a, const std::string& b);

// A rename or removal the file system refused because a file is open
// (EBUSY; through an SMB client a rename over a file another client has
// open fails with EEXIST, where closed files are replaced).
bool RefusedWhileOpen(const Error& e);

// Runs `op` (a rename or removal of files this process just closed); while
// the file system refuses it because a file is still open, tries again for
// up to `wait` (five seconds unless said): a FUSE file system learns of a
// close a moment after it (its daemon is told later), and a file another
// program keeps open is reported after that.
void OnceClosed(const std::function<void()>& op,
                std::chrono::milliseconds wait = std::chrono::seconds(5));

// On a file system that renames closed files only: returns once the file
// `name` of `d`, which this process has just closed, is closed on the
// server as well, found by renaming it to `aside` (a free name of the
// caller's) and back (OnceClosed).  Through a FUSE client the close reaches
// the server a moment after close() returns, and an SMB server sets the
// modification time of a written file when it closes it: only after this
// does a Stat show the time the file keeps.  Throws Error when the file
// stays open elsewhere past OnceClosed's wait; the file is then under
// whichever of the two names it had.
void AwaitServerClose(Directory& d, const std::string& name, const std::string& aside);

}  // namespace engine::core
