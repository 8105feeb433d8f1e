// Crash-safe replacement of a table's files; the protocol and its commit
// point are described in commit.h.
#include "core/commit.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>

#include "core/generations.h"
#include "core/journal_identity.h"
#include "core/locked_open.h"
#include "core/names.h"
#include "core/rename_probe.h"
#include "core/share_check.h"
#include "core/small_file.h"
#include "core/staged_file.h"
#include "engine/error.h"

namespace engine::core {
namespace {

constexpr const char* kMagicV1 = "tdbjournal 1";  // older builds: names only
constexpr const char* kMagic = "tdbjournal 2";    // names and what each file was
// A commit that keeps the files it replaces as an earlier generation
// (generations.h), or puts one back: older builds do not follow it.
constexpr const char* kMagicV3 = "tdbjournal 3";
constexpr const char* kStagedSuffix = ".tdbnew";
constexpr const char* kKeptSuffix = ".unapplied";
// Names up to this long are used whole in the names of staged files and
// journals; a longer one is cut and given a checksum of the whole name, so
// every name made from it stays within the 255 bytes a file name may have.
constexpr size_t kWholeNameMax = 200;
constexpr size_t kCutNameLength = 150;

// `name` itself when short enough, else its first bytes (never cutting a
// UTF-8 sequence) and the checksum of the whole name.
std::string ShortKey(const std::string& name) {
  if (name.size() <= kWholeNameMax) return name;
  size_t cut = kCutNameLength;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "~" + Hex32(Crc32(name));
}

bool ValidEntryName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find_first_of("/\t\n\r") == std::string::npos &&
         n.find('\0') == std::string::npos;
}

// A name a step may not replace: a journal records one file a line, its
// fields apart by tabs.
Error BadName(const std::string& dir, const std::string& name) {
  const char* what = name.find('\n') != std::string::npos   ? "a newline"
                     : name.find('\r') != std::string::npos ? "a carriage return"
                     : name.find('\t') != std::string::npos ? "a tab"
                                                            : nullptr;
  if (!what) return Error(ErrorKind::kInvalid, "Bad file name: " + name);
  return Error(ErrorKind::kInvalid,
               "Bad file name: " + JoinPath(dir, name) + " holds " + what +
                   ", which a maintenance step cannot record in its journal; rename the file "
                   "to change it (it can be read as it is)");
}

std::string StagedPrefix(const std::string& table_name) { return "." + ShortKey(table_name) + "~"; }

bool IsStagedNameOf(const std::string& name, const std::string& table_name) {
  const std::string prefix = StagedPrefix(table_name);
  const std::string suffix = kStagedSuffix;
  return name.size() > prefix.size() + suffix.size() &&
         name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

using FileDesc = FileDescription;

struct JournalEntry {
  bool removal = false;
  std::string staged, target;
  FileDesc old;                            // what the target was (version 2)
  uint64_t new_device = 0, new_inode = 0;  // the staged file (version 2)
  // The staged file as described in full (its device and inode may be 0):
  // what this build records, so a recovery through another client of a
  // share, or after a remount, still knows it.  Older builds recorded the
  // device and inode only (present = false here).
  FileDesc staged_desc;
  // Version 3: the generation the "staged" file lies in (a restore puts
  // it back from there); empty for a staged file of the directory.
  std::string from_generation;
};

struct Journal {
  int version = 0;
  std::vector<JournalEntry> entries;
  // Version 3: the generation the replaced and removed files are moved
  // into ("<id>.tdbnew" until it is finished), and the generations a
  // restore empties (removed at the end).
  std::string keep;
  std::vector<std::string> consumed;
};

bool IsGenerationName(const std::string& id) {
  return id.size() >= 15 && id.find_first_not_of("0123456789-") == std::string::npos;
}

// Parses a journal; false when it is not a complete, valid journal.
bool ParseJournal(const std::string& text, Journal* out) {
  auto crc_pos = text.rfind("crc ");
  if (crc_pos == std::string::npos || (crc_pos != 0 && text[crc_pos - 1] != '\n')) return false;
  std::string body = text.substr(0, crc_pos);
  std::string crc_line = text.substr(crc_pos + 4);
  while (!crc_line.empty() && (crc_line.back() == '\n' || crc_line.back() == '\r'))
    crc_line.pop_back();
  if (crc_line != Hex32(Crc32(body))) return false;
  std::istringstream in(body);
  std::string line;
  if (!std::getline(in, line)) return false;
  if (line == kMagicV1)
    out->version = 1;
  else if (line == kMagic)
    out->version = 2;
  else if (line == kMagicV3)
    out->version = 3;
  else
    return false;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[1] != ' ') return false;
    JournalEntry e;
    auto fields = SplitTabs(line.substr(2));
    const size_t extra = out->version >= 2 ? 1 : 0;
    if (out->version >= 3 && (line[0] == 'G' || line[0] == 'X')) {
      if (fields.size() != 1 || !IsGenerationName(fields[0])) return false;
      if (line[0] == 'G') {
        if (!out->keep.empty()) return false;
        out->keep = fields[0];
      } else {
        out->consumed.push_back(fields[0]);
      }
      continue;
    }
    if (out->version >= 3 && line[0] == 'P') {
      // "P <generation>\t<name>": R's fields with the generation first.
      if (fields.size() != 5 || !IsGenerationName(fields[0])) return false;
      e.from_generation = fields[0];
      fields.erase(fields.begin());
    }
    if (line[0] == 'R' || !e.from_generation.empty()) {
      if (fields.size() != 2 + 2 * extra) return false;
      e.staged = fields[0];
      e.target = fields[1];
      if (!ValidEntryName(e.staged)) return false;
      if (extra) {
        // "device inode" (older builds), or "device inode size mtime crc":
        // an older build reads the first two of those alike.
        std::istringstream ids(fields[2]);
        if (!(ids >> e.new_device >> e.new_inode)) return false;
        if (fields[2].find(' ', fields[2].find(' ') + 1) != std::string::npos &&
            !ParseDescription(fields[2], &e.staged_desc))
          return false;
        if (!ParseDescription(fields[3], &e.old)) return false;
      }
    } else if (line[0] == 'D') {
      if (fields.size() != 1 + extra) return false;
      e.removal = true;
      e.target = fields[0];
      if (extra && !ParseDescription(fields[1], &e.old)) return false;
    } else {
      return false;
    }
    if (!ValidEntryName(e.target)) return false;
    out->entries.push_back(std::move(e));
  }
  return true;
}

std::string ReadAll(Directory& d, const std::string& name) {
  // No journal is larger than this.
  return ReadSmallFile(*d.Open(name, OpenMode::kRead), 1u << 20).value_or(std::string());
}

bool BelongsTo(const std::string& target, const std::string& table_name) {
  return EqualsIgnoreCase(StemOf(target), StemOf(table_name));
}

// The generation folders a journal names, opened as they are needed: the
// table's folder of generations, the one its commit keeps the replaced
// files in ("<id>.tdbnew" until it is finished, then "<id>"), and those a
// restore takes files from.
class GenerationDirs {
 public:
  GenerationDirs(Directory& d, std::string table) : d_(d), table_(std::move(table)) {}
  Directory* Folder() {
    if (!folder_tried_) {
      folder_tried_ = true;
      try {
        folder_ = GenerationsOf(d_, table_, /*make=*/false);
      } catch (const Error& e) {
        if (e.kind() != ErrorKind::kNotFound) throw;
      }
    }
    return folder_.get();
  }
  // The generation `id` as it stands now (unfinished or finished); null
  // when there is neither.
  Directory* Get(const std::string& id) {
    auto it = open_.find(id);
    if (it != open_.end()) return it->second.get();
    std::unique_ptr<Directory> dir;
    if (Directory* f = Folder()) {
      for (const std::string& name : {id + kUnfinishedSuffix, id})
        if (!dir && f->Stat(name, nullptr)) dir = f->OpenSubdirectory(name);
    }
    return open_.emplace(id, std::move(dir)).first->second.get();
  }
  void SyncAll() {
    for (auto& [id, dir] : open_)
      if (dir) dir->Sync();
  }

 private:
  Directory& d_;
  std::string table_;
  bool folder_tried_ = false;
  std::unique_ptr<Directory> folder_;
  std::map<std::string, std::unique_ptr<Directory>> open_;
};

// Where a journal's roll forward stands, entry by entry.
struct Progress {
  std::vector<bool> to_do;       // entry still to be carried out
  std::vector<std::string> why;  // why it cannot be (empty: it can)
  bool started = false;          // some entry is already carried out
  bool blocked() const {
    for (const auto& w : why)
      if (!w.empty()) return true;
    return false;
  }
};

// Where an entry's new file waits: the directory itself, or the generation
// a restore takes it from (null when that is gone).
Directory* SourceOf(Directory& d, GenerationDirs& gens, const JournalEntry& e) {
  return e.from_generation.empty() ? &d : gens.Get(e.from_generation);
}

// Works out, without changing anything, which entries are done, which are
// still to do, and which may not be done because the file they would
// replace or remove is no longer the one the step replaced: another program
// changed it, or someone put another file there, after the commit point.
// A replaced file that the journal's generation already holds, as it was,
// counts as unchanged (moved there, its replacement not yet in place).
// A journal of an older build records no descriptions; its files count as
// unchanged when none was modified after the journal was written.
// `stable`: the directory's file system keeps device and inode numbers.
Progress Assess(Directory& d, const std::string& table_name, const Journal& j,
                int64_t journal_mtime_ns, bool stable) {
  Progress p;
  GenerationDirs gens(d, table_name);
  for (const auto& e : j.entries) {
    bool to_do = false;
    std::string why;
    FileStat target_st;
    const bool target_present = d.Stat(e.target, &target_st);
    auto kept_already = [&] {
      if (j.keep.empty() || target_present || !e.old.present) return false;
      Directory* kept = gens.Get(j.keep);
      return kept && StillIs(*kept, e.target, e.old, stable);
    };
    auto changed = [&] {
      if (j.version >= 2) return !StillIs(d, e.target, e.old, stable) && !kept_already();
      return target_present && target_st.mtime_ns > journal_mtime_ns;
    };
    // Whether the file at `name` of `in` (stat `st`) is the one the step staged.
    auto is_staged = [&](Directory& in, const std::string& name, const FileStat& st) {
      if (e.staged_desc.present) return StillIs(in, name, e.staged_desc, stable);
      return st.device == e.new_device && st.inode == e.new_inode;
    };
    if (e.removal) {
      if (!target_present && (j.version < 2 || e.old.present)) {
        // Removed already (an older build's journal cannot tell whether the
        // file was there; its step removed it either way).
        p.started = p.started || j.version >= 2;
      } else if (changed()) {
        why = e.target + " changed after the step's commit point";
      } else {
        to_do = target_present;
      }
    } else {
      FileStat staged_st;
      Directory* source = SourceOf(d, gens, e);
      const bool staged_present = source && source->Stat(e.staged, &staged_st);
      if (staged_present) {
        if (j.version >= 2 && !is_staged(*source, e.staged, staged_st))
          why = e.staged + " is not the file the step staged";
        else if (changed())
          why = e.target + " changed after the step's commit point";
        else
          to_do = true;
        p.started = p.started || kept_already();
      } else if (j.version < 2 || (target_present && is_staged(d, e.target, target_st))) {
        p.started = true;  // renamed into place already
      } else {
        why = "the step's new " + e.target + " (" + e.staged + ") is missing";
      }
    }
    p.to_do.push_back(to_do);
    p.why.push_back(std::move(why));
  }
  return p;
}

// A free visible name that says the file is a step's result left unapplied.
std::string KeptName(Directory& d, const std::string& target) {
  const std::string base = ShortKey(target) + kKeptSuffix;
  std::string name = base;
  for (int n = 2; d.Stat(name, nullptr); ++n) name = base + "-" + std::to_string(n);
  return name;
}

// The generation a journal keeps is finished ("<id>.tdbnew" becomes
// "<id>"), and the generations a restore emptied go.  Each idempotent.
void FinishGenerations(Directory& d, const std::string& table_name, const Journal& j) {
  if (j.keep.empty() && j.consumed.empty()) return;
  auto folder = GenerationsOf(d, table_name, /*make=*/false);
  if (!folder) return;
  if (!j.keep.empty() && folder->Stat(j.keep + kUnfinishedSuffix, nullptr))
    folder->Rename(j.keep + kUnfinishedSuffix, j.keep);
  for (const auto& id : j.consumed) {
    if (!folder->Stat(id, nullptr)) continue;
    bool empty = true;
    {
      auto gen = folder->OpenSubdirectory(id);
      for (const auto& e : gen->List()) empty = empty && e.name == kManifestName;
      if (empty && gen->Stat(kManifestName, nullptr)) gen->Remove(kManifestName);
    }
    if (empty) folder->RemoveSubdirectory(id);
  }
  folder->Sync();
}

void RemoveJournal(Directory& d, const std::string& journal);

// The roll forward may not go on: every staged file still waiting is kept
// under a name that says so, the journal goes (the table stands as the
// other program left it), and the open fails saying what happened.  A
// replaced file already moved into the journal's generation whose
// replacement is not in place goes back to its name; files a restore was
// to put back stay in their generation.
// How a roll forward treats a rename the file system refuses while a file
// is open: fail (the step's own roll forward, whose files stay open), wait
// for closes it just made (OnceClosed), or close this process's own opens
// of the two files and wait (a recovery).
enum class WhenOpen { kFail, kWaitForCloses, kCloseAndWait };

void Carefully(Directory& d, WhenOpen when, const std::vector<std::string>& names,
               const std::function<void()>& once) {
  if (when == WhenOpen::kWaitForCloses) return OnceClosed(once);
  if (when == WhenOpen::kFail) return once();
  try {
    once();
  } catch (const Error& err) {
    if (!RefusedWhileOpen(err)) throw;
    for (const auto& n : names) d.CloseOpensOf(n);
    OnceClosed(once);
  }
}

[[noreturn]] void KeepAside(Directory& d, const std::string& table_name, const Journal& j,
                            const Progress& p, const std::string& journal) {
  std::string reasons, kept;
  for (const auto& why : p.why)
    if (!why.empty()) reasons += (reasons.empty() ? "" : "; ") + why;
  const std::string head = JoinPath(d.path(), table_name) +
                           ": an interrupted maintenance step could not be finished: " + reasons +
                           ". Nothing was overwritten";
  try {
    // A share may refuse to rename a file this process has just read (or
    // to remove the journal it holds locked) until the close reaches it.
    GenerationDirs gens(d, table_name);
    for (const auto& e : j.entries) {
      Directory* generation = j.keep.empty() ? nullptr : gens.Get(j.keep);
      const bool waiting =
          !e.removal && SourceOf(d, gens, e) && SourceOf(d, gens, e)->Stat(e.staged, nullptr);
      if (generation && !e.removal && !d.Stat(e.target, nullptr) &&
          generation->Stat(e.target, nullptr))
        Carefully(d, WhenOpen::kCloseAndWait, {},
                  [&] { generation->MoveTo(e.target, d, e.target); });
      if (!waiting || !e.from_generation.empty()) continue;
      const std::string name = KeptName(d, e.target);
      Carefully(d, WhenOpen::kCloseAndWait, {e.staged}, [&] { d.Rename(e.staged, name); });
      kept += (kept.empty() ? "" : ", ") + name + " (the new " + e.target + ")";
    }
    gens.SyncAll();
    Journal finished = j;
    finished.consumed.clear();
    FinishGenerations(d, table_name, finished);
    RemoveJournal(d, journal);
    d.Sync();
  } catch (const Error& e) {
    // What was done so far is said all the same; the journal stays, and
    // the next open of the table goes on from there.
    throw Error(ErrorKind::kIO,
                head +
                    (kept.empty() ? "" : "; the step's new files kept aside so far are " + kept) +
                    ". Its journal " + journal + " stays (" + e.what() +
                    "); open the table again once no other program has its files open");
  }
  std::string text = head + ": the table's files stand as they are now";
  if (!kept.empty())
    text += ", and the step's new files are kept as " + kept +
            ". Check the table; to take the step's result instead, put those files in place of "
            "the table's own while no program has it open, or simply run the step again";
  else
    text += ". Check the table, and run the step again if it is still wanted";
  throw Error(ErrorKind::kIO, text);
}

// Carries out the entries still to do (each idempotent), finishes the
// journal's generations and syncs.  Where the journal keeps a generation,
// each file replaced or removed is moved into it first.
void CarryOut(Directory& d, const std::string& table_name, const Journal& j, const Progress& p,
              WhenOpen when) {
  GenerationDirs gens(d, table_name);
  Directory* generation = j.keep.empty() ? nullptr : gens.Get(j.keep);
  if (!j.keep.empty() && !generation)
    throw Error(ErrorKind::kIO, JoinPath(d.path(), table_name) +
                                    ": the folder for the earlier generation " + j.keep +
                                    " of the interrupted step is missing");
  for (size_t i = 0; i < j.entries.size(); ++i) {
    if (!p.to_do[i]) continue;
    const auto& e = j.entries[i];
    if (generation && d.Stat(e.target, nullptr))
      Carefully(d, when, {e.target}, [&] { d.MoveTo(e.target, *generation, e.target); });
    if (e.removal) {
      if (!generation && d.Stat(e.target, nullptr))
        Carefully(d, when, {e.target}, [&] { d.Remove(e.target); });
      continue;
    }
    Directory* source = SourceOf(d, gens, e);
    if (!source)
      throw Error(ErrorKind::kIO, JoinPath(d.path(), e.target) + ": the earlier generation " +
                                      e.from_generation + " to put back is missing");
    Carefully(d, when, {e.target, e.staged}, [&] {
      if (source == &d)
        d.Rename(e.staged, e.target);
      else
        source->MoveTo(e.staged, d, e.target);
    });
  }
  gens.SyncAll();
  d.Sync();
  FinishGenerations(d, table_name, j);
}

// Removes a journal that is done.  Where the file system refuses to remove
// a file that is open (an SMB share), the opens this process has of it (the
// journal's lock) go first; one that another program removed meanwhile is
// gone as wanted.
void RemoveJournal(Directory& d, const std::string& journal) {
  try {
    d.Remove(journal);
  } catch (const Error& e) {
    if (e.kind() == ErrorKind::kNotFound) return;
    if (!RefusedWhileOpen(e)) throw;
    d.CloseOpensOf(journal);
    try {
      OnceClosed([&] { d.Remove(journal); });
    } catch (const Error& again) {
      if (again.kind() != ErrorKind::kNotFound) throw;
    }
  }
}

// The journal of `table_name` in `d`, parsed and checked to touch only the
// table's own files; false when there is none or it is not to be followed.
bool LoadJournal(Directory& d, const std::string& table_name, Journal* j, FileStat* st) {
  const std::string journal = Commit::JournalName(table_name);
  if (!d.Stat(journal, st)) return false;
  std::string text;
  try {
    text = ReadAll(d, journal);
  } catch (const Error& e) {
    // Finished and removed by another program since the Stat above (only a
    // look without the journal's lock can see that).
    if (e.kind() == ErrorKind::kNotFound) return false;
    throw;
  }
  if (!ParseJournal(text, j)) return false;
  // Only this table's own staged files may be moved, and only onto this
  // table's files; what a restore puts back are the table's files too.
  for (auto& e : j->entries) {
    if (!BelongsTo(e.target, table_name)) return false;
    if (e.removal) continue;
    if (e.from_generation.empty() ? !IsStagedNameOf(e.staged, table_name)
                                  : !BelongsTo(e.staged, table_name))
      return false;
  }
  return true;
}

bool RemoveLeftoversIn(Directory& d, const std::string& table_name, bool quietly,
                       std::vector<std::string>* files) {
  std::vector<std::string> listed;
  if (!files) {
    for (auto& e : d.List())
      if (e.is_regular) listed.push_back(e.name);
    files = &listed;
  }
  const std::string journal_tmp = Commit::JournalName(table_name) + ".tmp";
  bool changed = false;
  // Staged files and journal temporaries nobody committed.
  for (auto it = files->begin(); it != files->end();) {
    const std::string& name = *it;
    if (!IsStagedNameOf(name, table_name) && name != journal_tmp) {
      ++it;
      continue;
    }
    try {
      d.Remove(name);
      changed = true;
      it = files->erase(it);
    } catch (const Error& e) {
      if (e.kind() == ErrorKind::kNotFound) {  // another opener was first
        it = files->erase(it);
        continue;
      }
      if (!quietly) throw;
      ++it;
    }
  }
  // Folders for generations a step made before its commit point and never
  // used.
  try {
    changed = RemoveUnfinishedGenerations(d, table_name) || changed;
  } catch (const Error&) {
    if (!quietly) throw;
  }
  return changed;
}

}  // namespace

std::string Commit::JournalName(const std::string& table_name) {
  return "." + ShortKey(table_name) + ".tdbjournal";
}

std::string Commit::StagedName(const std::string& table_name, const std::string& target) {
  // The table's own files (same stem) are told apart by their extension;
  // any other file of it (an index with a name of its own) by a checksum of
  // its name too, so the name stays short whatever the target's length.
  std::string ext = ExtensionOf(target);
  if (ext.size() > 16) ext = ext.substr(0, 16);
  std::string tag =
      EqualsIgnoreCase(StemOf(target), StemOf(table_name)) ? ext : Hex32(Crc32(target)) + ext;
  return StagedPrefix(table_name) + tag + kStagedSuffix;
}

Commit::Commit(FileSystem& fs, std::string dir, std::string table_name, File* table_file)
    : fs_(fs), dir_(std::move(dir)), table_(std::move(table_name)) {
  dir_handle_ = fs_.OpenDirectory(dir_);
  started_ = static_cast<int64_t>(std::time(nullptr));
  const ShareView view = ViewOfDirectory(fs_, dir_);
  stable_ids_ = view.stable_identity;
  remote_ = !view.one_machine || !view.stable_identity;
  stop_ = std::make_unique<StepStop>(*dir_handle_);
  scratch_ = std::make_unique<StepScratchScope>(dir_handle_.get());
  if (table_file) {
    // The directory is the one the table was opened in: a path that now
    // leads elsewhere (renamed, replaced by a link) must not get the step.
    FileStat st;
    if (!dir_handle_->Stat(table_, &st) || st.identity != table_file->Identity())
      throw Error(ErrorKind::kIO, JoinPath(dir_, table_) +
                                      " is no longer the table that was opened (its directory "
                                      "was moved or replaced); nothing was changed");
  }
}

Commit::~Commit() {
  if (applied_) return;
  if (generations_ && !keep_id_.empty()) {
    // The generation's folder was made for nothing: it goes (else the next
    // open removes it).
    const std::string folder = keep_id_ + kUnfinishedSuffix;
    try {
      generations_->OpenSubdirectory(folder)->Remove(kManifestName);
      generations_->RemoveSubdirectory(folder);
      generations_.reset();
      RemoveEmptyFolders(*dir_handle_, table_);
    } catch (...) {
    }
  }
  for (auto& item : items_) {
    if (item.removal || !item.from_generation.empty()) continue;
    item.file.reset();
    try {
      dir_handle_->Remove(item.staged);
    } catch (...) {
      // Left for Recover at the next exclusive open.
    }
  }
}

File& Commit::Stage(const std::string& target) {
  if (!ValidEntryName(target)) throw BadName(dir_, target);
  Directory& d = *dir_handle_;
  Item item;
  item.target = target;
  item.staged = StagedName(table_, target);
  for (int n = 2;; ++n) {  // two targets whose short names meet
    bool taken = false;
    for (const auto& other : items_) taken = taken || other.staged == item.staged;
    if (!taken) break;
    item.staged = StagedPrefix(table_) + std::to_string(n) + "-" +
                  StagedName(table_, target).substr(StagedPrefix(table_).size());
  }
  // A target behind a symbolic link is another directory's file: replacing
  // the link here would leave the real table unchanged beside a private
  // copy.  (A second hard link keeps the old file, as a backup made with
  // links expects.)
  FileStat old;
  const bool replaces = d.Stat(target, &old);
  if (replaces && old.is_link)
    throw Error(ErrorKind::kUnsupported,
                JoinPath(dir_, target) +
                    " is a symbolic link; open the table where its files lie to change it");
  item.old = Describe(d, target, stable_ids_);
  item.identity = replaces ? old.identity : 0;
  if (d.Stat(item.staged, nullptr)) d.Remove(item.staged);  // garbage of an earlier failed step
  try {
    stop_->Atomically([&] {
      item.file = d.Open(item.staged, OpenMode::kCreateNew);
      stop_->Add(item.staged);
    });
  } catch (const Error& e) {
    // A directory this user may not change: say that, not the hidden name.
    const std::string why = d.WhyNotReplaceable(target);
    if (!why.empty())
      throw Error(ErrorKind::kIO, "Cannot replace " + JoinPath(dir_, target) + ": " + why +
                                      "; nothing was changed");
    // Any other reason (no room for another file, no inodes left) is said
    // of the table's file and its directory, not of the hidden name.
    const std::string staged_path = JoinPath(dir_, item.staged) + ": ";
    const std::string text = e.what();
    const auto at = text.find(staged_path);
    if (at == std::string::npos) throw;
    throw Error(e.kind(), "Cannot make the new " + target + " in " + dir_ + ": " +
                              text.substr(at + staged_path.size()) + "; nothing was changed");
  }
  items_.push_back(std::move(item));
  Item& added = items_.back();
  if (replaces) {
    added.file->TakeAccessOf(old);
    d.CopyAttributes(target, *added.file);
  }
  added.file = std::make_unique<StagedFile>(std::move(added.file), JoinPath(dir_, target));
  return *added.file;
}

void Commit::StageRemoval(const std::string& target) {
  if (!ValidEntryName(target)) throw BadName(dir_, target);
  Item item;
  item.target = target;
  item.removal = true;
  item.old = Describe(*dir_handle_, target, stable_ids_);
  FileStat st;
  if (dir_handle_->Stat(target, &st)) item.identity = st.identity;
  items_.push_back(std::move(item));
}

void Commit::CheckReplaceable() {
  Directory& d = *dir_handle_;
  for (auto& item : items_) {
    // A rename or removal the system will refuse is found now, while the
    // old files still stand, not after the commit point.
    const std::string why = d.WhyNotReplaceable(item.target);
    if (!why.empty())
      throw Error(ErrorKind::kIO, "Cannot " + std::string(item.removal ? "remove " : "replace ") +
                                      JoinPath(dir_, item.target) + ": " + why +
                                      "; nothing was changed");
    // The step read these files: if one changed meanwhile (another program
    // wrote it), the new files were made from what is no longer there.
    if (!StillIs(d, item.target, item.old, stable_ids_))
      throw BusyError(JoinPath(dir_, item.target) +
                      " was changed by another program while the step ran; nothing was changed");
  }
  // On a share, whether the renames will be allowed, tried with two files
  // of the step's own, while nothing is changed yet.
  if (remote_)
    close_before_renames_ = ProbeRenames(d, StagedPrefix(table_) + "probe-1" + kStagedSuffix,
                                         StagedPrefix(table_) + "probe-2" + kStagedSuffix) ==
                            RenameRule::kClosedFilesOnly;
}

void Commit::CheckUntouched() {
  // Just before the commit point: no other program may have opened a file
  // the step replaces since the table was opened (it would go on with the
  // replaced file).  The openers are looked for once more (to name them);
  // the leases of the table's exclusive open tell of every open since, even
  // of a process this user cannot look into, and of one that is still on
  // its way (a break lets it through only now): any of them stops the step.
  std::vector<uint64_t> ids;
  for (const auto& item : items_)
    if (item.identity) ids.push_back(item.identity);
  if (ids.empty()) return;
  const OpenerSearch found = fs_.FindOpeners(ids);
  for (const auto& o : found.openers)
    for (const auto& item : items_)
      if (item.identity == o.identity)
        throw BusyError(JoinPath(dir_, item.target) + " was opened by " +
                        DescribeHolder(o.pid, o.program) +
                        " while the step ran; nothing was changed");
  const std::string broken = fs_.BrokenLease(ids);
  if (!broken.empty())
    throw BusyError(broken +
                    " was opened by another program while the step ran; nothing was changed");
}

void Commit::CloseStaged() {
  // The file system renames closed files only.  The staged files are closed
  // before the journal describes them: a share may set a file's time when
  // it is closed (SMB does), and the journal must record what will stay.
  // Through a FUSE client a close reaches the server a moment later, and
  // only then does the server set the time of a file written through it:
  // each written file is waited for until the server has closed it too.
  Directory& d = *dir_handle_;
  for (auto& item : items_) {
    if (item.removal) continue;
    item.file.reset();
    d.CloseOpensOf(item.staged);
  }
  const std::string aside = StagedPrefix(table_) + "closing" + kStagedSuffix;
  stop_->Add(aside);
  for (auto& item : items_) {
    if (item.removal || !item.from_generation.empty()) continue;
    try {
      AwaitServerClose(d, item.staged, aside);
    } catch (const Error& e) {
      throw Error(e.kind(), "Cannot replace " + JoinPath(dir_, item.target) + ": " + e.what() +
                                "; nothing was changed");
    }
  }
}

void Commit::LetGoBeforeRenames() {
  // Past the commit point: every open this process has of the files the
  // step replaces is closed too (the journal, in place now, keeps every
  // other step of this table waiting).
  for (auto& item : items_) dir_handle_->CloseOpensOf(item.target);
}

void Commit::TakeBackAfterRenames() {
  // The new files, open and locked again, as TakeFile hands them on.
  Directory& d = *dir_handle_;
  for (auto& item : items_) {
    if (item.removal || item.file) continue;
    item.file = d.Open(item.target, OpenMode::kReadWrite);
    (void)item.file->TryLock(LockMode::kExclusive);
    (void)item.file->TryShareLock(LockMode::kExclusive);
    (void)item.file->HoldWholeFileLock();
  }
}

void Commit::PrepareGeneration() {
  if (!keep_) return;
  Directory& d = *dir_handle_;
  GenerationManifest m;
  m.table = table_;
  m.step = keep_->step;
  m.time = started_;
  m.records = keep_->records;
  m.deleted = keep_->deleted;
  for (const auto& item : items_) {
    if (item.old.present)
      m.kept.push_back({item.target, item.old});
    else if (!item.removal)
      m.absent.push_back(item.target);
  }
  if (m.kept.empty()) return;  // nothing is replaced: nothing to keep
  for (const auto& name : keep_->table_files) {
    bool target = false;
    for (const auto& item : items_) target = target || EqualsIgnoreCase(item.target, name);
    if (target) continue;
    FileDescription desc = Describe(d, name, stable_ids_);
    if (desc.present) m.others.push_back({name, desc});
  }
  // The folder takes the directory's own access (less the sticky bit and
  // the like), so whoever may change the tables may change their
  // generations.
  FileStat dir_st;
  uint32_t mode = 0755;
  if (d.Stat(".", &dir_st) && dir_st.has_access) mode = (dir_st.permissions & 0777) | 0700;
  try {
    generations_ = GenerationsOf(d, table_, /*make=*/true, mode);
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::kUnsupported)
      throw Error(e.kind(), "Cannot keep the earlier generation of " + JoinPath(dir_, table_) +
                                ": " + e.what() +
                                "; nothing was changed (KEEP=0 in tabledb.ini turns keeping off)");
    keep_.reset();  // a file system without directories keeps none
    return;
  }
  // Renames do not cross file systems: a folder mounted there cannot hold
  // them, and a failed move after the commit point would stop the step.
  FileStat folder_st, table_st;
  if (d.Stat(kGenerationsFolder, &folder_st) && d.Stat(table_, &table_st) &&
      folder_st.device != 0 && table_st.device != 0 && folder_st.device != table_st.device)
    throw Error(ErrorKind::kIO, JoinPath(dir_, kGenerationsFolder) +
                                    " is on another file system than the table, so it cannot "
                                    "keep the table's earlier generations; nothing was changed");
  keep_id_ = NewGenerationId(*generations_, started_);
  const std::string folder = keep_id_ + kUnfinishedSuffix;
  generations_->MakeSubdirectory(folder, mode);
  WriteManifest(*generations_->OpenSubdirectory(folder), m);
  generations_->OpenSubdirectory(folder)->Sync();
  generations_->Sync();
}

std::string Commit::JournalText() {
  Directory& d = *dir_handle_;
  const bool v3 = !keep_id_.empty() || !consumed_.empty();
  std::string body = std::string(v3 ? kMagicV3 : kMagic) + "\n";
  if (!keep_id_.empty()) body += "G " + keep_id_ + "\n";
  for (auto& item : items_) {
    if (item.removal) {
      body += "D " + item.target + "\t" + DescriptionText(item.old) + "\n";
      continue;
    }
    std::unique_ptr<Directory> source;
    if (!item.from_generation.empty())
      source = generations_->OpenSubdirectory(item.from_generation);
    const FileDesc staged = Describe(source ? *source : d, item.staged, stable_ids_);
    if (!staged.present)
      throw Error(ErrorKind::kIO, JoinPath(dir_, item.staged) + " went missing before the commit");
    body += (item.from_generation.empty() ? "R " : "P " + item.from_generation + "\t") +
            item.staged + "\t" + item.target + "\t" + DescriptionText(staged) + "\t" +
            DescriptionText(item.old) + "\n";
  }
  for (const auto& id : consumed_) body += "X " + id + "\n";
  return body + "crc " + Hex32(Crc32(body)) + "\n";
}

void Commit::AfterwardsPrune() {
  if (!keep_ || keep_id_.empty()) return;
  try {
    for (auto& note : PruneGenerations(*dir_handle_, table_, keep_->policy, started_))
      notes_.push_back(std::move(note));
  } catch (const Error& e) {
    notes_.push_back(std::string("The earlier generations beyond those to keep were not all "
                                 "removed: ") +
                     e.what());
  }
}

void Commit::Apply() {
  Directory& d = *dir_handle_;
  // 1. The staged files are durable and locked.  Their write-back is
  // started for all of them first, so the device writes them together.
  // (What a restore puts back is durable already, and is locked as they are.)
  for (auto& item : items_)
    if (!item.removal && item.from_generation.empty()) item.file->StartWriteback(0, 0);
  for (auto& item : items_) {
    if (item.removal) continue;
    if (item.from_generation.empty()) item.file->Sync();
    if (!item.file->TryLock(LockMode::kExclusive) ||
        !item.file->TryShareLock(LockMode::kExclusive) || !item.file->HoldWholeFileLock())
      throw Error(ErrorKind::kIO, "Cannot lock " + item.file->path());
  }
  CheckReplaceable();
  if (close_before_renames_) CloseStaged();
  // The folder of the generation the replaced files go to, with its
  // manifest, while the old files still stand.
  PrepareGeneration();
  // 2. The journal, written under a temporary name and synced.  It records
  // what each replaced file is now, so a recovery can tell a file that
  // another program changed after the commit point.
  const std::string text = JournalText();
  const std::string journal = JournalName(table_);
  const std::string journal_tmp = journal + ".tmp";
  if (d.Stat(journal_tmp, nullptr)) d.Remove(journal_tmp);
  {
    std::unique_ptr<File> jf;
    stop_->Atomically([&] {
      jf = d.Open(journal_tmp, OpenMode::kCreateNew);
      stop_->Add(journal_tmp);
    });
    try {
      jf->WriteAt(0, text.data(), text.size());
      jf->Sync();
      // The staged files' names must be durable before the journal that
      // points at them can be.
      d.Sync();
      CheckUntouched();
    } catch (...) {
      jf.reset();
      try {
        d.Remove(journal_tmp);
      } catch (...) {
      }
      throw;
    }
  }
  // 3. The commit point.
  try {
    // A stop comes before this rename (and removes the staged files) or
    // after it (and waits for the roll forward).
    // (Where only closed files may be renamed, the journal just closed is
    // renamed once the share has closed it too.)
    stop_->Atomically([&] {
      if (close_before_renames_)
        OnceClosed([&] { d.Rename(journal_tmp, journal); });
      else
        d.Rename(journal_tmp, journal);
      stop_->Committed();
    });
  } catch (...) {
    try {
      d.Remove(journal_tmp);
    } catch (...) {
    }
    throw;
  }
  applied_ = true;  // from here on the new state wins
  d.Sync();
  // An opener that finds the journal now waits for this step rather than
  // carrying it out beside it.  (Not had at once only when such an opener
  // holds it for the moment it takes to be refused the table's lock.)  The
  // step's own locks on the table's files keep such an opener out
  // besides, so a journal that cannot be read back now does not stop the
  // roll forward.
  try {
    journal_lock_ = std::make_unique<JournalLock>(JournalLock::Take(d, table_, RecoveryWait()));
  } catch (const Error&) {
    // Rolled forward without it.
  }
  // 4.-5. Roll forward (the replaced files into the generation first) and
  // drop the journal.  Every file was checked just before the commit
  // point; a rename that fails now is reported, and the next open finishes
  // the journal.
  if (close_before_renames_) LetGoBeforeRenames();
  Journal j;
  if (!ParseJournal(text, &j))
    throw Error(ErrorKind::kIO, JoinPath(dir_, journal) + " does not read back");
  Progress all;
  all.to_do.assign(j.entries.size(), true);
  all.why.assign(j.entries.size(), std::string());
  CarryOut(d, table_, j, all, close_before_renames_ ? WhenOpen::kWaitForCloses : WhenOpen::kFail);
  if (close_before_renames_) TakeBackAfterRenames();
  for (auto& item : items_)
    if (!item.from_generation.empty() && item.file)
      item.file = std::make_unique<MovedFile>(std::move(item.file), JoinPath(dir_, item.target));
  RemoveJournal(d, journal);
  d.Sync();
  journal_lock_.reset();
  finished_ = true;
  stop_->Finished();
  AfterwardsPrune();
}

void Commit::KeepGeneration(GenerationPlan plan) {
  if (plan.policy.count <= 0) return;
  keep_ = std::make_unique<GenerationPlan>(std::move(plan));
}

void Commit::PutBack(const std::string& id, const std::string& name) {
  if (!ValidEntryName(name) || !IsGenerationName(id)) throw BadName(dir_, name);
  Directory& d = *dir_handle_;
  if (!generations_) generations_ = GenerationsOf(d, table_, /*make=*/false);
  if (!generations_)
    throw Error(ErrorKind::kNotFound, JoinPath(dir_, table_) + " has no earlier generations");
  Item item;
  item.target = name;
  item.staged = name;
  item.from_generation = id;
  item.file = generations_->OpenSubdirectory(id)->Open(name, OpenMode::kReadWrite);
  FileStat old;
  const bool replaces = d.Stat(name, &old);
  if (replaces && old.is_link)
    throw Error(ErrorKind::kUnsupported,
                JoinPath(dir_, name) +
                    " is a symbolic link; open the table where its files lie to change it");
  item.old = Describe(d, name, stable_ids_);
  item.identity = replaces ? old.identity : 0;
  items_.push_back(std::move(item));
}

void Commit::Consume(const std::string& id) {
  if (!IsGenerationName(id)) throw BadName(dir_, id);
  consumed_.push_back(id);
}

void Commit::MakeRoom(uint64_t needed) {
  for (auto& note : core::MakeRoom(*dir_handle_, needed)) notes_.push_back(std::move(note));
}

std::string Commit::ShortName(const std::string& table_name) { return ShortKey(table_name); }

void Commit::ApplyThen(const std::function<void()>& after) {
  try {
    Apply();
    after();
  } catch (const Error& e) {
    if (!applied_) throw;
    // What the next open can do: finish the renames, once the program
    // that keeps a file open (where open files cannot be renamed) lets go.
    const char* rest = finished_ ? ": only reading the table again after it failed)"
                       : RefusedWhileOpen(e)
                           ? ", and the next open of the table completes it once no other "
                             "program has the table's files open)"
                           : ", and the next open of the table completes it)";
    throw Error(e.kind(), std::string(e.what()) + " (" + kChangeMadeText + rest);
  }
}

std::unique_ptr<File> Commit::TakeFile(const std::string& target) {
  for (auto& item : items_)
    if (!item.removal && item.target == target) return Unstaged(std::move(item.file));
  return nullptr;
}

std::vector<std::pair<std::string, std::unique_ptr<File>>> Commit::TakeFiles() {
  std::vector<std::pair<std::string, std::unique_ptr<File>>> out;
  for (auto& item : items_)
    if (!item.removal && item.file) out.emplace_back(item.target, Unstaged(std::move(item.file)));
  return out;
}

bool JournalExists(FileSystem& fs, const std::string& dir, const std::string& table_name) {
  return fs.Stat(JoinPath(dir, Commit::JournalName(table_name)), nullptr);
}

bool Recover(FileSystem& fs, const std::string& dir, const std::string& table_name,
             JournalLock* held, std::vector<std::string>* files) {
  auto d = fs.OpenDirectory(dir);
  bool changed = false;
  const std::string journal = Commit::JournalName(table_name);
  std::optional<JournalLock> own;
  if (!held && d->Stat(journal, nullptr)) {
    own.emplace(JournalLock::Take(*d, table_name, RecoveryWait()));
    if (own->state() == JournalLock::State::kBusy)
      throw BusyError(JoinPath(dir, table_name) +
                      " is being changed by another program (it is finishing an interrupted "
                      "maintenance step)");
    if (own->held()) held = &*own;
  }
  // Read and judged only under the journal's lock: what a program before
  // this one carried out is seen as done (a staged file already renamed
  // into place), never as a change of another program's.
  Journal j;
  FileStat jst;
  if (held && LoadJournal(*d, table_name, &j, &jst)) {
    Progress p = Assess(*d, table_name, j, jst.mtime_ns, ViewOfDirectory(fs, dir).stable_identity);
    if (p.blocked()) KeepAside(*d, table_name, j, p, journal);
    CarryOut(*d, table_name, j, p, WhenOpen::kCloseAndWait);
  }
  if (held && d->Stat(journal, nullptr)) {
    // Done, or not to be followed (damaged, or naming other files).
    RemoveJournal(*d, journal);
    changed = true;
  }
  changed = RemoveLeftoversIn(*d, table_name, /*quietly=*/false, files) || changed;
  if (changed) d->Sync();
  return changed;
}

std::string WhyCannotRecover(FileSystem& fs, const std::string& dir,
                             const std::string& table_name) {
  auto d = fs.OpenDirectory(dir);
  std::string why = d->WhyNotReplaceable(Commit::JournalName(table_name));
  Journal j;
  FileStat jst;
  if (why.empty() && LoadJournal(*d, table_name, &j, &jst))
    for (const auto& e : j.entries)
      if (why.empty()) why = d->WhyNotReplaceable(e.target);
  return why;
}

std::string ReadableBesideJournal(FileSystem& fs, const std::string& dir,
                                  const std::string& table_name) {
  auto d = fs.OpenDirectory(dir);
  const std::string path = JoinPath(dir, table_name);
  Journal j;
  FileStat jst;
  if (!LoadJournal(*d, table_name, &j, &jst))
    throw Error(ErrorKind::kCorrupt, path + ": a damaged maintenance journal (" +
                                         Commit::JournalName(table_name) +
                                         ") lies beside the table; open it as a user who may "
                                         "change the directory to clear it");
  Progress p = Assess(*d, table_name, j, jst.mtime_ns, ViewOfDirectory(fs, dir).stable_identity);
  bool untouched = !p.started && !p.blocked();
  for (size_t i = 0; i < j.entries.size() && untouched; ++i)
    untouched = p.to_do[i] || (j.entries[i].removal && !j.entries[i].old.present);
  if (!untouched)
    throw Error(ErrorKind::kIO,
                path +
                    ": an interrupted maintenance step is half finished and this user may "
                    "not finish it; open the table once as a user who may change " +
                    dir + " (its owner, say), which completes it");
  return "An interrupted maintenance step of this table waits to be finished by a user who may "
         "change " +
         dir + "; the table is read as it was before that step";
}

bool RemoveLeftovers(FileSystem& fs, const std::string& dir, const std::string& table_name,
                     bool quietly, std::vector<std::string>* files) {
  auto d = fs.OpenDirectory(dir);
  return RemoveLeftoversIn(*d, table_name, quietly, files);
}

}  // namespace engine::core
