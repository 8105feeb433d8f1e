// Crash-safe replacement of a table's files.
//
// A maintenance step never writes into the files it replaces.  It opens the
// table's directory once (a Commit holds it open, and every call below is
// made relative to that handle, so a directory renamed or replaced by a link
// meanwhile is never followed), stages each new file beside its target
// under a hidden temporary name, fills it, and then calls Apply(), which
// does:
//
//   1. sync every staged file and lock it (the engine's lock, the share
//      mode, a write lock over the whole file); check that every rename and
//      removal the commit needs will be allowed (a shared sticky directory,
//      the directory's permissions, a file mounted from elsewhere; on a
//      share, a probe with two files of its own: whether open files may be
//      renamed there, or only closed ones) and that no file it replaces
//      changed since it was staged; where only closed files may be renamed,
//      close the staged files and wait until the share has closed them too
//      (rename_probe.h: AwaitServerClose), since an SMB server sets a
//      file's time at its close and the journal must record that time;
//   2. write the journal ".<table>.tdbjournal.tmp" listing every
//      replacement and removal, with what each replaced file and each
//      staged file is (size, modification time, CRC-32 of its first 4 KB;
//      device and inode where the file system keeps them stable:
//      journal_identity.h), and a checksum; sync it and the directory (so
//      the staged files' names are on disk before the journal is); check
//      once more that no other program has opened a file it replaces (the
//      openers, and the leases the table's exclusive open holds);
//   3. rename it to ".<table>.tdbjournal" and sync the directory.
//      THIS RENAME IS THE COMMIT POINT: before it the old files stand and the
//      staged ones are garbage; after it the new state is the table, even if
//      the process dies now;
//   4. lock the journal (JournalLock, journal_lock.h); rename each staged
//      file over its target, remove the files listed for removal, sync the
//      directory; where the file system renames only closed files, every
//      open this process has of them is closed first and the new files are
//      opened and locked again after (and the journal is let go before it
//      is removed);
//   5. remove the journal and sync the directory.
//
// A step that keeps the files it replaces (KeepGeneration; generations.h
// has the folder's layout) adds to this, without a copy:
//   1b. after the checks of step 1, the generation's folder is made beside
//       the table, ".tdbgenerations/<table>/<id>.tdbpart", holding only its
//       manifest, synced with its parents, on the table's file system;
//   2.  the journal ("tdbjournal 3") names it on a "G <id>" line;
//   4.  before each staged file is renamed over its target, the target is
//       moved (a rename) into the generation's folder, and each file listed
//       for removal is moved there instead of removed; once all are in place
//       and synced, "<id>.tdbpart" is renamed "<id>": the generation exists.
// A restore (PutBack) puts a generation's files back the same way: "P"
// lines rename them from the generation over their targets (the targets
// moved into the new generation first), and an "X" line removes the
// emptied generation at the end.  Every part is idempotent, so a recovery
// rolls it forward like the rest; one that may not (another program
// changed a file) moves a target whose replacement is not in place back to
// its name, and finishes the generation with what it holds.  Without a
// journal, a "<id>.tdbpart" holding nothing but its manifest goes with the
// staged files (roll back).  Between moving a target aside and renaming its
// replacement the table's name is empty for a moment; an open that finds
// it so finishes the journal first (engine/src/table.cpp).
//
// Recover() runs at every open that can take the table exclusively, one
// program at a time: it holds the journal's lock (the table's own names
// change hands during a roll forward, the journal's does not), reads the
// journal again under it, and counts what the program before it carried
// out as done.  A valid
// journal is rolled forward (steps 4-5, each idempotent) only while every
// file it would replace or remove is still exactly the one it records; if
// another program changed one after the commit point (or put a backup back),
// nothing is overwritten: the staged files still waiting are kept as
// "<target>.unapplied", the journal goes, and the open fails saying so.  A
// staged file that is missing although its target is not the staged file is
// never skipped silently either.  A journal of an older build ("tdbjournal
// 1", names only) is rolled forward while no file it names was modified
// after the journal was written, and kept aside like the above otherwise.
// Without a journal every leftover staged or journal temporary of this table
// is removed (roll back).  Journal entries are plain names of the table's own
// directory; anything else makes the journal invalid and it is not followed.
//
// Staged files are named ".<table>~<tag>.tdbnew", where the tag is the
// target's extension (and a checksum of its name when its stem is not the
// table's), and a table name over 200 bytes is cut to 150 and given a
// checksum in every such name, so a table whose name is as long as a name
// may be can still be maintained.  They are created with O_EXCL, never
// follow symbolic links, and take the owner, group, permissions and
// extended attributes of the file they replace (as far as the process may).
// A target that is a symbolic link is refused at Stage: a rename would put a
// private copy in place of the link and leave the real file unchanged.
// Other hard links of a target keep the old file.
//
// A program that stops on signals (engine/stop.h) has the staged files and
// the journal's temporary removed when it is stopped before the commit
// point, and finishes steps 4-5 first when it is stopped past it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/journal_lock.h"
#include "core/scratch.h"
#include "core/step_stop.h"
#include "engine/filesystem.h"

namespace engine::core {

// What a file was when a step staged its replacement: enough to tell later
// whether it is still exactly that file with those bytes.
struct FileDescription {
  bool present = false;
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtime_ns = 0;
  uint32_t head_crc = 0;  // CRC-32 of its first 4 KB
};

// How many earlier generations of a table to keep (0: none) and for how
// many days (0: no limit by age); see generations.h.
struct KeepPolicy {
  int count = 2;
  int days = 30;
};

// What a step that keeps the files it replaces tells its commit.
struct GenerationPlan {
  std::string step;  // "pack", "zap", "restore", ...
  KeepPolicy policy;
  // Every file of the table as the step found it (the table, memo or blob
  // and index files): those the step leaves in place are described in the
  // generation, so a restore can tell whether they still match it.
  std::vector<std::string> table_files;
  int64_t records = -1, deleted = -1;  // the table's, -1 when not known
};

class Commit {
 public:
  // Holds `dir` open for the whole step: every file of the commit is
  // staged, renamed and removed in the directory as it was opened now.
  // `table_file`, the step's open table file, must still be the table's file
  // in that directory (else the path no longer leads to the table that was
  // opened, and the step is refused).
  Commit(FileSystem& fs, std::string dir, std::string table_name, File* table_file = nullptr);
  ~Commit();  // not applied: removes the staged files
  Commit(const Commit&) = delete;
  Commit& operator=(const Commit&) = delete;

  // A new empty file that will replace (or create) `target` in the directory.
  // The error of a write, truncate or sync of it names `target` besides its
  // own hidden name (core/staged_file.h); a name the journal cannot record
  // (a tab, a newline) is refused saying so, and a file that cannot be made
  // is said of `target` and the directory.
  File& Stage(const std::string& target);
  // `target` is removed at the commit (no-op when it does not exist then).
  void StageRemoval(const std::string& target);

  // The files the commit replaces or removes are kept as the table's
  // newest earlier generation (generations.h) instead of going: a folder
  // made before the commit point, the files moved into it by the roll
  // forward, the journal recording both.  Generations beyond the plan's
  // policy are removed once the commit is done.  A policy count of 0, or a
  // file system without directories, keeps none.  Call before Apply.
  void KeepGeneration(GenerationPlan plan);
  // A restore: the file `name` of the generation `id` is put back over
  // `name` by the roll forward (a rename, no copy); the generation is
  // removed once it is empty (Consume).
  void PutBack(const std::string& id, const std::string& name);
  void Consume(const std::string& id);
  // Before anything is staged: where the directory's file system has less
  // than `needed` bytes free, the oldest generations of the directory's
  // tables are removed until it has (each said in notes()).
  void MakeRoom(uint64_t needed);
  // After Apply: the generation kept (empty when none), and what the
  // commit did besides that a user should hear of.
  const std::string& kept_generation() const { return keep_id_; }
  const std::vector<std::string>& notes() const { return notes_; }
  // The table's name as every name the commit makes uses it (cut, with a
  // checksum, past 200 bytes).
  static std::string ShortName(const std::string& table_name);

  // Commits; every staged file is locked exclusively (the engine's lock and
  // the share mode, File::TryLock and TryShareLock) before it is renamed, so
  // no new file is ever visible unlocked; the locks last while its File is
  // open (TakeFile, TakeFiles).  Throws on failure before the commit point
  // (the old files stand); a failure after it is finished by Recover at the
  // next open, and Apply reports it.
  void Apply();
  // Apply(), then `after` (what the step does once its change stands:
  // taking the new files, reading the table again).  Past the commit point
  // the change is the table's whatever fails next, so an Error thrown from
  // there on keeps its kind and text and adds that the change is made (and,
  // when Apply did not finish, that the table's next open completes it):
  // a caller is never told that a step failed which in fact took effect.
  void ApplyThen(const std::function<void()>& after);
  // The words every such message carries.
  static constexpr const char* kChangeMadeText = "the change itself is made";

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
    std::string from_generation;  // PutBack: the generation `staged` lies in
    FileDescription old;          // the target as the step found it
    uint64_t identity = 0;        // of that target (File::Identity), 0 when absent
  };
  void CheckReplaceable();
  void CheckUntouched();
  void PrepareGeneration();
  std::string JournalText();
  void AfterwardsPrune();
  void CloseStaged();
  void LetGoBeforeRenames();
  void TakeBackAfterRenames();
  FileSystem& fs_;
  std::string dir_, table_;
  std::unique_ptr<Directory> dir_handle_;
  std::unique_ptr<StepStop> stop_;             // what a signal must clean up (engine/stop.h)
  std::unique_ptr<StepScratchScope> scratch_;  // sorts of the step spill beside the table
  std::vector<Item> items_;
  std::unique_ptr<JournalLock> journal_lock_;  // held while the journal is carried out
  bool applied_ = false;                       // past the commit point
  bool finished_ = false;                      // every rename and removal done, the journal gone
  // What the directory's file system keeps and allows (share_view.h,
  // rename_probe.h): device and inode numbers that name a file for every
  // client; a share (renames probed first); renames of open files refused.
  bool stable_ids_ = true;
  bool remote_ = false;
  bool close_before_renames_ = false;
  // Generations: the plan, the table's folder of them, the new one being
  // made ("<id>.tdbpart" until the roll forward ends), the ones a restore
  // takes files from and empties.
  std::unique_ptr<GenerationPlan> keep_;
  std::unique_ptr<Directory> generations_;
  std::string keep_id_;
  std::vector<std::string> consumed_;
  std::vector<std::string> notes_;
  int64_t started_ = 0;  // seconds since the epoch, when the step began
};

// Finishes or undoes an interrupted commit of `table_name` in `dir`.  Call
// only while holding the table's exclusive lock.  `held`: the journal's
// lock, taken before the table's; without it Recover takes it itself,
// waiting up to RecoveryWait() for a program that holds it, and throws
// BusyError when it cannot.  `files`: the names among which to look for
// leftovers, as RemoveLeftovers takes them (null: list the directory).
// Returns true when it changed anything.
bool Recover(FileSystem& fs, const std::string& dir, const std::string& table_name,
             JournalLock* held = nullptr, std::vector<std::string>* files = nullptr);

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

// Why this process could not finish a journal of `table_name` in `dir` (it
// may not replace the files, as WhyNotReplaceable tells); empty when it can
// or there is no journal.  Changes nothing.
std::string WhyCannotRecover(FileSystem& fs, const std::string& dir, const std::string& table_name);

// For a reader that may not finish a pending journal: when no part of the
// journal has been carried out yet, the old files are the table as it was
// just before the step, whole, and may be read; returns the notice to give
// the reader.  Throws (naming what to do) when the journal is half carried
// out or damaged, since the files then mix two states.  Changes nothing.
std::string ReadableBesideJournal(FileSystem& fs, const std::string& dir,
                                  const std::string& table_name);

// True when a journal of `table_name` exists in `dir` (cheap test at open).
bool JournalExists(FileSystem& fs, const std::string& dir, const std::string& table_name);

}  // namespace engine::core
