// Opening a table's main file under the engine's and the peers' locks (see
// locked_open.h).
#include "core/locked_open.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/commit.h"
#include "core/journal_lock.h"
#include "core/listing_cache.h"
#include "core/names.h"
#include "core/samba_status.h"
#include "core/scratch.h"
#include "core/share_check.h"
#include "engine/error.h"

namespace engine::core {
namespace {

// What of the directory an open looks after: the table's own files (what
// a dead step of it left), and the engine's scratch files.
TableFilesQuery OwnFiles(const std::string& name) {
  TableFilesQuery q;
  q.table = name;
  q.directory_prefixes = {kScratchPrefix};
  return q;
}

// "a record or file lock of hbcheck (process 12): a write lock on 1 byte at
// offset 2147483645".
std::string DescribeRangeLock(const RangeLock& lock) {
  std::string range = lock.length == 0 ? fmt::format("from offset {} on", lock.start)
                      : lock.length == 1
                          ? fmt::format("on 1 byte at offset {}", lock.start)
                          : fmt::format("on {} bytes from offset {}", lock.length, lock.start);
  return "a record or file lock of " + DescribeHolder(lock.pid, lock.program) + ": " +
         (lock.write ? "a write lock " : "a read lock ") + range;
}

// Takes the engine's lock and the share mode on `f`; throws BusyError when
// either is refused, or, for an exclusive open, when another open holds a
// byte-range lock on the file.  `changing`: a commit is to be finished.
void LockTableFile(FileSystem& fs, File& f, const std::string& path, bool exclusive,
                   bool changing) {
  const LockMode mode = exclusive ? LockMode::kExclusive : LockMode::kShared;
  if (!f.TryLock(mode))
    throw BusyError(path + (changing    ? " is being changed by another program"
                            : exclusive ? " is open elsewhere"
                                        : " is open exclusively elsewhere"));
  if (!f.TryShareLock(mode)) throw ShareLockRefused(fs, f, path, exclusive);
  if (exclusive) {
    if (auto lock = f.FindRangeLock())
      throw BusyError(path + " carries " + DescribeRangeLock(*lock));
    if (!f.HoldWholeFileLock()) throw RangeLockRefused(f, path);
  }
}

// A lease refused because another open exists, and nobody found who has
// the file open: that open is in a process this user may not look into
// (another user's; smbd serving a client), and the step must not go ahead,
// unless it is this process's own.  Only where a refused lease does mean
// another open (share_view.h).
void RequireOpenSomewhereSeen(FileSystem& fs, const std::string& table_path,
                              const std::vector<File*>& refused) {
  for (File* f : refused) {
    if (fs.OpensHere(f->Identity()) != 1) continue;  // this process's own, or cannot tell
    if (!ViewOfDirectory(fs, DirName(table_path)).lease_counts_opens) return;
    const std::string what =
        f->path() == table_path ? table_path : table_path + ": " + BaseName(f->path());
    throw BusyError(what +
                    " is open in a process this user cannot look into; run the step as root or as "
                    "the user that process runs as");
  }
}

// What Samba itself says of the openers that are its smbd processes: the
// client machine and user behind each (empty when none is, or Samba's view
// cannot be read).
std::vector<SambaOpen> SambaClientsOf(const OpenerSearch& found, const std::vector<uint64_t>& ids) {
  for (const auto& o : found.openers)
    if (o.program == "smbd") return SambaOpensOf(ids, o.pid);
  return {};
}

}  // namespace

Error RangeLockRefused(File& file, const std::string& table_path) {
  const std::string what =
      file.path() == table_path ? table_path : table_path + ": " + BaseName(file.path());
  if (auto lock = file.FindRangeLock())
    return BusyError(what + " carries " + DescribeRangeLock(*lock));
  return BusyError(what + " carries a record or file lock of another program");
}

std::string DescribeHolder(int64_t pid, const std::string& program) {
  if (pid <= 0) return "another program";
  const std::string p = fmt::format("process {}", pid);
  return program.empty() ? p : program + " (" + p + ")";
}

Error ShareLockRefused(FileSystem& fs, File& file, const std::string& table_path, bool exclusive) {
  std::string who;
  for (const auto& o : fs.FindOpeners({file.Identity()}).openers)
    who += (who.empty() ? "" : ", ") + DescribeHolder(o.pid, o.program);
  const std::string what =
      file.path() == table_path ? table_path : table_path + ": " + BaseName(file.path());
  return BusyError(what + (exclusive ? " is open in " : " is open exclusively in ") +
                   (who.empty() ? "another program" : who));
}

void RequireNoOtherOpeners(FileSystem& fs, const std::string& table_path,
                           const std::vector<File*>& files) {
  // Only the files the system cannot prove to be open here alone are
  // looked for among the processes, which takes a look at every one.  The
  // lease that proves it is kept while the file is open: another program
  // that opens the file then breaks it, and the step learns of it.
  std::vector<File*> unproven, refused;
  for (File* f : files) {
    const File::Lease lease = f->TakeWriteLease();
    if (lease == File::Lease::kHeld) continue;
    unproven.push_back(f);
    if (lease == File::Lease::kOtherOpen) refused.push_back(f);
  }
  if (unproven.empty()) return;
  std::vector<uint64_t> ids;
  for (File* f : unproven) ids.push_back(f->Identity());
  const OpenerSearch found = fs.FindOpeners(ids);
  if (found.openers.empty()) {
    RequireOpenSomewhereSeen(fs, table_path, refused);
    return;
  }
  const std::vector<SambaOpen> samba = SambaClientsOf(found, ids);
  std::string text;
  for (size_t i = 0; i < unproven.size(); ++i) {
    std::string who;
    for (const auto& o : found.openers) {
      if (o.identity != ids[i]) continue;
      who += (who.empty() ? "" : ", ") + DescribeHolder(o.pid, o.program);
      for (const auto& c : samba)
        if (c.identity == o.identity && c.pid == o.pid) who += " for " + DescribeSambaOpen(c);
    }
    if (who.empty()) continue;
    // The table file is named by the message's start; other files by name.
    const bool table_file = unproven[i]->path() == table_path;
    text += (text.empty() ? (table_file ? " " : ": ") : "; ") +
            (table_file ? std::string() : BaseName(unproven[i]->path()) + " ") + "is open in " +
            who;
  }
  if (found.unseen > 0)
    text += fmt::format(" ({} processes could not be checked: {})", found.unseen, found.unseen_why);
  else if (found.unseen < 0)
    text += " (other processes could not be checked: " + found.unseen_why + ")";
  throw BusyError(table_path + text);
}

std::unique_ptr<File> OpenLockedTableFile(FileSystem& fs, const std::string& dir,
                                          const std::string& name, bool exclusive,
                                          std::shared_ptr<const DirListing>* listing,
                                          std::string* notice, bool alone,
                                          DirectoryListings* listings) {
  const std::string path = JoinPath(dir, name);
  bool journal_left = false;  // a journal this user may not finish
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!journal_left && JournalExists(fs, dir, name)) {
      // A user who may not replace the table's files cannot finish the
      // journal; a reader still reads the table while the journal is not
      // begun, and is told the rest is left to a user who can.
      const std::string why = WhyCannotRecover(fs, dir, name);
      if (!why.empty()) {
        if (exclusive)
          throw Error(ErrorKind::kIO, path +
                                          ": an interrupted maintenance step waits to be "
                                          "finished, and this user cannot finish it (" +
                                          why + "); open the table once as a user who can");
        const std::string text = ReadableBesideJournal(fs, dir, name);
        if (notice) *notice = text;
        journal_left = true;
        continue;
      }
      // One program at a time carries the journal out; one that finds
      // another doing it waits, then opens the table as that one left it.
      auto d = fs.OpenDirectory(dir);
      JournalLock held = JournalLock::Take(*d, name, RecoveryWait());
      if (held.state() == JournalLock::State::kBusy)
        throw BusyError(path +
                        " is being changed by another program (it is finishing an interrupted "
                        "maintenance step)");
      if (held.held()) {
        auto f = fs.Open(path, OpenMode::kReadWrite);
        LockTableFile(fs, *f, path, /*exclusive=*/true, /*changing=*/true);
        RequireNoOtherOpeners(fs, path, {f.get()});
        Recover(fs, dir, name, &held);
      }
      continue;  // reopen: the file at the path may be new
    }
    auto f = fs.Open(path, exclusive ? OpenMode::kReadWrite : OpenMode::kRead);
    LockTableFile(fs, *f, path, exclusive, /*changing=*/false);
    FileStat st;
    if (!fs.Stat(path, &st) || st.identity != f->Identity()) continue;  // replaced meanwhile
    if (exclusive) {
      RequireOthersSeen(fs, dir, path, *f, alone);
      RequireNoOtherOpeners(fs, path, {f.get()});
      // A journal that came meanwhile (a step that died just after its
      // commit point) is finished the way above, under its own lock.
      if (!journal_left && JournalExists(fs, dir, name)) continue;
      auto listed = CurrentListing(listings, fs, dir);
      std::vector<std::string> own = FindTableFiles(*listed, OwnFiles(name)).files;
      // Leftovers of a step that never committed, and scratch nobody holds.
      bool changed = Recover(fs, dir, name, nullptr, &own);
      changed = RemoveDeadScratch(fs, dir, &own) || changed;
      if (changed) listed = CurrentListing(listings, fs, dir);
      if (listing) *listing = std::move(listed);
      return f;
    }
    auto listed = CurrentListing(listings, fs, dir);
    std::vector<std::string> own = FindTableFiles(*listed, OwnFiles(name)).files;
    bool changed = RemoveDeadScratch(fs, dir, &own);
    // The shared lock keeps every step out, so staged files now are a dead
    // step's.  A journal that came meanwhile (a step that died just after
    // its commit point) means the files may mix two states: it is finished
    // first, as above.
    const bool journal_listed =
        std::find(own.begin(), own.end(), Commit::JournalName(name)) != own.end();
    if (journal_listed && !journal_left) continue;
    if (!journal_listed && !journal_left)
      changed = RemoveLeftovers(fs, dir, name, /*quietly=*/true, &own) || changed;
    if (changed) listed = CurrentListing(listings, fs, dir);
    if (listing) *listing = std::move(listed);
    return f;
  }
  throw BusyError(path + " keeps changing");
}

}  // namespace engine::core
