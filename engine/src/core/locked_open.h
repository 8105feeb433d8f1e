// Opening a table's main file under the locks every program that shares it
// can see (docs/LOCKING.md has the protocol and why).
//
// Contract: returns the open, locked table file (read-write for an exclusive
// open, read-only for a shared one).  It carries the engine's own lock
// (File::TryLock: Tabulon opens exclude each other) and the share mode
// flock-based programs see (File::TryShareLock), both shared or both
// exclusive, for as long as it is open.  An exclusive open also requires
// that no other open holds any byte-range lock on the file (a record or file
// lock of another program) and that no other process has it open at all
// (FileSystem::FindOpeners, for programs that open files without locking).
// Any refusal throws BusyError ("Table is busy: ...", naming the holder
// where it can be seen), before anything is written.
//
// Before locking it finishes or undoes a maintenance commit an earlier
// process left half done (commit.h), which needs the same exclusive locks
// for a moment; if another open holds the table then, it throws BusyError.
// One program at a time does that, under the journal's lock
// (journal_lock.h): an open that finds another program finishing the
// journal (or a step rolling its own forward) waits for it, a few seconds
// at most, and then opens the table as that program left it.  A journal
// that appears while an open takes its lock is finished the same way
// before the table is read.
// It checks after locking that the path still names the locked file, so an
// open racing a commit never reads the replaced file.  Once locked, the
// files a step left behind without committing (a killed pack, say) are
// removed, by a shared open too, as far as the directory lets it.
// `listing`, when given, receives the directory's listing as it stands
// after the open, so the caller need not list the directory again; it is
// read through `listings` (core/listing_cache.h; null: a listing of its
// own).  A journal
// that this user may not finish (no right to replace the files) fails an
// exclusive open; a shared one reads the table as it was before that step
// when the journal is not begun yet, and `notice` (when given) receives the
// text that says so.
//
// An exclusive open also holds a write lock over the whole table file
// (File::HoldWholeFileLock: Samba tests it before each of its clients'
// reads and writes) and a write lease on it (RequireNoOtherOpeners), and is
// refused where the file system cannot show other machines' use of the
// table unless `alone` says nobody else uses it (share_check.h).  Scratch
// files a dead step left in the directory are removed (scratch.h).
//
// The table's other files (memo, indexes) are locked by CompanionLocks
// (companion_locks.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/dir_listing.h"
#include "engine/error.h"
#include "engine/filesystem.h"
#include "engine/listings.h"

namespace engine::core {

std::unique_ptr<File> OpenLockedTableFile(FileSystem& fs, const std::string& dir,
                                          const std::string& name, bool exclusive,
                                          std::shared_ptr<const DirListing>* listing = nullptr,
                                          std::string* notice = nullptr, bool alone = false,
                                          DirectoryListings* listings = nullptr);

// Throws BusyError when a process other than this one has any of `files`
// open.  `table_path` is the table they belong to (a file at that path is
// the table file itself); the message names it, each file open elsewhere,
// the program and process of each opener, and says when some processes
// could not be looked at.  Each file keeps the write lease that proved it
// open nowhere else (File::TakeWriteLease), for as long as it is open.  A
// search that saw nobody passes, however many processes it could not look
// at, unless the system refused a lease because another open exists and
// that open is not this process's own: then it is in a process this user
// may not look into, and the error says so.
void RequireNoOtherOpeners(FileSystem& fs, const std::string& table_path,
                           const std::vector<File*>& files);

// The busy error for a share lock (File::TryShareLock) that another program
// refused on `file`, a file of the table at `table_path`, naming the
// programs that have the file open where they can be seen.
Error ShareLockRefused(FileSystem& fs, File& file, const std::string& table_path, bool exclusive);

// The busy error for a byte-range lock of another open that keeps `file`
// (of the table at `table_path`) from its whole-file lock.
Error RangeLockRefused(File& file, const std::string& table_path);

// "hbcheck (process 1234)", "process 1234", or "another program" for an
// opener or lock holder.
std::string DescribeHolder(int64_t pid, const std::string& program);

}  // namespace engine::core
