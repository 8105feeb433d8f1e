// Crash-safe replacement of a table's files.
//
// A maintenance step never writes into the files it replaces.  It stages
// each new file beside its target under a hidden temporary name, fills it,
// and then calls Apply(), which does:
//
//   1. sync every staged file;
//   2. write the journal ".<table>.tdbjournal.tmp" listing every
//      replacement and removal with a checksum, sync it and the directory
//      (so the staged files' names are on disk before the journal is);
//   3. rename it to ".<table>.tdbjournal" and sync the directory.
//      THIS RENAME IS THE COMMIT POINT: before it the old files stand and the
//      staged ones are garbage; after it the new state is the table, even if
//      the process dies now;
//   4. rename each staged file over its target, remove the files listed for
//      removal, sync the directory;
//   5. remove the journal and sync the directory.
//
// Recover() runs at every open that can take the table exclusively: a valid
// journal is rolled forward (steps 4-5, each idempotent), and without one
// every leftover staged or journal temporary of this table is removed (roll
// back).  Journal entries are plain names of the table's own directory;
// anything else makes the journal invalid and it is not followed.
//
// Staged files are named ".<table>~<target>.tdbnew", created with O_EXCL,
// and never follow symbolic links.  A staged file takes the owner, group and
// permissions of the file it replaces (as far as the process may).  A target
// that is a symbolic link is refused at Stage: a rename would put a private
// copy in place of the link and leave the real file unchanged.  Other hard
// links of a target keep the old file.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/filesystem.h"

namespace engine::core {

class Commit {
 public:
  Commit(FileSystem& fs, std::string dir, std::string table_name);
  ~Commit();  // not applied: removes the staged files
  Commit(const Commit&) = delete;
  Commit& operator=(const Commit&) = delete;

  // A new empty file that will replace (or create) `target` in the directory.
  File& Stage(const std::string& target);
  // `target` is removed at the commit (no-op when it does not exist then).
  void StageRemoval(const std::string& target);

  // Commits; every staged file is locked exclusively (the engine's lock and
  // the share mode, File::TryLock and TryShareLock) before it is renamed, so
  // no new file is ever visible unlocked; the locks last while its File is
  // open (TakeFile, TakeFiles).  Throws on failure
  // before the commit point (the old files stand); a failure after it is
  // finished by Recover at the next open, and Apply reports it.
  void Apply();

  // After Apply: the open (and locked) new file that now stands at `target`.
  std::unique_ptr<File> TakeFile(const std::string& target);
  // After Apply: every new file not taken yet, with its target name.
  std::vector<std::pair<std::string, std::unique_ptr<File>>> TakeFiles();

  static std::string JournalName(const std::string& table_name);
  static std::string StagedName(const std::string& table_name, const std::string& target);

 private:
  struct Item {
    std::string target;
    std::string staged;
    std::unique_ptr<File> file;
    bool removal = false;
  };
  FileSystem& fs_;
  std::string dir_, table_;
  std::vector<Item> items_;
  bool applied_ = false;
};

// Finishes or undoes an interrupted commit of `table_name` in `dir`.  Call
// only while holding the table's exclusive lock.  Returns true when it
// changed anything.
bool Recover(FileSystem& fs, const std::string& dir, const std::string& table_name);

// Removes the staged files and journal temporaries of `table_name` that no
// commit will use (those of a step whose process died before its commit
// point).  Call only while holding a lock on the table that keeps every
// maintenance step out (shared or exclusive), and only when no journal
// exists.  `quietly`: a file that cannot be removed (a read-only directory,
// another reader faster) is left.  `files`: the directory's listing when the
// caller has it (the removed names are taken out of it); null lists the
// directory.  True when it removed anything.
bool RemoveLeftovers(FileSystem& fs, const std::string& dir, const std::string& table_name,
                     bool quietly, std::vector<std::string>* files = nullptr);

// True when a journal of `table_name` exists in `dir` (cheap test at open).
bool JournalExists(FileSystem& fs, const std::string& dir, const std::string& table_name);

}  // namespace engine::core
