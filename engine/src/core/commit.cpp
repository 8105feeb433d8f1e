// Crash-safe replacement of a table's files; the protocol and its commit
// point are described in commit.h.
#include "core/commit.h"

#include <array>
#include <cstdint>
#include <sstream>

#include "core/names.h"
#include "engine/error.h"

namespace engine::core {
namespace {

constexpr const char* kMagic = "tdbjournal 1";

uint32_t Crc32(const std::string& data) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : data) c = table[(c ^ ch) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool ValidEntryName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find_first_of("/\t\n\r") == std::string::npos &&
         n.find('\0') == std::string::npos;
}

struct JournalEntry {
  bool removal = false;
  std::string staged, target;
};

// Parses a journal; false when it is not a complete, valid journal.
bool ParseJournal(const std::string& text, std::vector<JournalEntry>* out) {
  auto crc_pos = text.rfind("crc ");
  if (crc_pos == std::string::npos || (crc_pos != 0 && text[crc_pos - 1] != '\n')) return false;
  std::string body = text.substr(0, crc_pos);
  std::string crc_line = text.substr(crc_pos + 4);
  while (!crc_line.empty() && (crc_line.back() == '\n' || crc_line.back() == '\r'))
    crc_line.pop_back();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", Crc32(body));
  if (crc_line != buf) return false;
  std::istringstream in(body);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return false;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[1] != ' ') return false;
    JournalEntry e;
    std::string rest = line.substr(2);
    if (line[0] == 'R') {
      auto tab = rest.find('\t');
      if (tab == std::string::npos) return false;
      e.staged = rest.substr(0, tab);
      e.target = rest.substr(tab + 1);
      if (!ValidEntryName(e.staged) || !ValidEntryName(e.target)) return false;
    } else if (line[0] == 'D') {
      e.removal = true;
      e.target = rest;
      if (!ValidEntryName(e.target)) return false;
    } else {
      return false;
    }
    out->push_back(std::move(e));
  }
  return true;
}

std::string ReadAll(FileSystem& fs, const std::string& path) {
  auto f = fs.Open(path, OpenMode::kRead);
  uint64_t size = f->Size();
  if (size > (1u << 20)) return std::string();  // no journal is this large
  std::string s(size, '\0');
  s.resize(f->ReadAt(0, s.data(), s.size()));
  return s;
}

bool Exists(FileSystem& fs, const std::string& path) { return fs.Stat(path, nullptr); }

void RollForward(FileSystem& fs, const std::string& dir, const std::vector<JournalEntry>& entries) {
  for (const auto& e : entries) {
    std::string target = JoinPath(dir, e.target);
    if (e.removal) {
      if (Exists(fs, target)) fs.Remove(target);
    } else {
      std::string staged = JoinPath(dir, e.staged);
      if (Exists(fs, staged)) fs.Rename(staged, target);
    }
  }
  fs.SyncDirectory(dir);
}

bool BelongsTo(const std::string& target, const std::string& table_name) {
  return EqualsIgnoreCase(StemOf(target), StemOf(table_name));
}

}  // namespace

std::string Commit::JournalName(const std::string& table_name) {
  return "." + table_name + ".tdbjournal";
}

std::string Commit::StagedName(const std::string& table_name, const std::string& target) {
  return "." + table_name + "~" + target + ".tdbnew";
}

Commit::Commit(FileSystem& fs, std::string dir, std::string table_name)
    : fs_(fs), dir_(std::move(dir)), table_(std::move(table_name)) {}

Commit::~Commit() {
  if (applied_) return;
  for (auto& item : items_) {
    if (item.removal) continue;
    item.file.reset();
    try {
      fs_.Remove(JoinPath(dir_, item.staged));
    } catch (...) {
      // Left for Recover at the next exclusive open.
    }
  }
}

File& Commit::Stage(const std::string& target) {
  if (!ValidEntryName(target)) throw Error(ErrorKind::kInvalid, "Bad file name: " + target);
  Item item;
  item.target = target;
  item.staged = StagedName(table_, target);
  // A target behind a symbolic link is another directory's file: replacing
  // the link here would leave the real table unchanged beside a private
  // copy.  (A second hard link keeps the old file, as a backup made with
  // links expects.)
  const std::string target_path = JoinPath(dir_, target);
  FileStat old;
  const bool replaces = fs_.Stat(target_path, &old);
  if (replaces && old.is_link)
    throw Error(
        ErrorKind::kUnsupported,
        target_path + " is a symbolic link; open the table where its files lie to change it");
  std::string path = JoinPath(dir_, item.staged);
  if (Exists(fs_, path)) fs_.Remove(path);  // garbage of an earlier failed step
  item.file = fs_.Open(path, OpenMode::kCreateNew);
  items_.push_back(std::move(item));
  if (replaces) items_.back().file->TakeAccessOf(old);
  return *items_.back().file;
}

void Commit::StageRemoval(const std::string& target) {
  if (!ValidEntryName(target)) throw Error(ErrorKind::kInvalid, "Bad file name: " + target);
  Item item;
  item.target = target;
  item.removal = true;
  items_.push_back(std::move(item));
}

void Commit::Apply() {
  // 1. The staged files are durable and locked.  Their write-back is
  // started for all of them first, so the device writes them together.
  for (auto& item : items_)
    if (!item.removal) item.file->StartWriteback(0, 0);
  for (auto& item : items_) {
    if (item.removal) continue;
    item.file->Sync();
    if (!item.file->TryLock(LockMode::kExclusive) || !item.file->TryShareLock(LockMode::kExclusive))
      throw Error(ErrorKind::kIO, "Cannot lock " + item.file->path());
  }
  // 2. The journal, written under a temporary name and synced.
  std::string body = std::string(kMagic) + "\n";
  for (auto& item : items_) {
    if (item.removal)
      body += "D " + item.target + "\n";
    else
      body += "R " + item.staged + "\t" + item.target + "\n";
  }
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", Crc32(body));
  std::string text = body + "crc " + crc + "\n";
  std::string journal = JoinPath(dir_, JournalName(table_));
  std::string journal_tmp = journal + ".tmp";
  if (Exists(fs_, journal_tmp)) fs_.Remove(journal_tmp);
  {
    auto jf = fs_.Open(journal_tmp, OpenMode::kCreateNew);
    try {
      jf->WriteAt(0, text.data(), text.size());
      jf->Sync();
      // The staged files' names must be durable before the journal that
      // points at them can be.
      fs_.SyncDirectory(dir_);
    } catch (...) {
      jf.reset();
      try {
        fs_.Remove(journal_tmp);
      } catch (...) {
      }
      throw;
    }
  }
  // 3. The commit point.
  try {
    fs_.Rename(journal_tmp, journal);
  } catch (...) {
    try {
      fs_.Remove(journal_tmp);
    } catch (...) {
    }
    throw;
  }
  applied_ = true;  // from here on the new state wins
  fs_.SyncDirectory(dir_);
  // 4.-5. Roll forward and drop the journal.
  std::vector<JournalEntry> entries;
  for (auto& item : items_) entries.push_back({item.removal, item.staged, item.target});
  RollForward(fs_, dir_, entries);
  fs_.Remove(journal);
  fs_.SyncDirectory(dir_);
}

std::unique_ptr<File> Commit::TakeFile(const std::string& target) {
  for (auto& item : items_)
    if (!item.removal && item.target == target) return std::move(item.file);
  return nullptr;
}

std::vector<std::pair<std::string, std::unique_ptr<File>>> Commit::TakeFiles() {
  std::vector<std::pair<std::string, std::unique_ptr<File>>> out;
  for (auto& item : items_)
    if (!item.removal && item.file) out.emplace_back(item.target, std::move(item.file));
  return out;
}

bool JournalExists(FileSystem& fs, const std::string& dir, const std::string& table_name) {
  return Exists(fs, JoinPath(dir, Commit::JournalName(table_name)));
}

bool Recover(FileSystem& fs, const std::string& dir, const std::string& table_name) {
  bool changed = false;
  std::string journal = JoinPath(dir, Commit::JournalName(table_name));
  if (Exists(fs, journal)) {
    std::vector<JournalEntry> entries;
    if (ParseJournal(ReadAll(fs, journal), &entries)) {
      bool own = true;
      // Only this table's own staged files may be moved, and only onto this
      // table's files.
      for (auto& e : entries)
        own = own && BelongsTo(e.target, table_name) &&
              (e.removal || e.staged == Commit::StagedName(table_name, e.target));
      if (own) RollForward(fs, dir, entries);
    }
    fs.Remove(journal);
    changed = true;
  }
  changed = RemoveLeftovers(fs, dir, table_name, /*quietly=*/false) || changed;
  if (changed) fs.SyncDirectory(dir);
  return changed;
}

bool RemoveLeftovers(FileSystem& fs, const std::string& dir, const std::string& table_name,
                     bool quietly, std::vector<std::string>* files) {
  std::vector<std::string> listed;
  if (!files) {
    listed = ListFiles(fs, dir);
    files = &listed;
  }
  const std::string prefix = "." + table_name + "~";
  const std::string suffix = ".tdbnew";
  const std::string journal_tmp = Commit::JournalName(table_name) + ".tmp";
  bool changed = false;
  // Staged files and journal temporaries nobody committed.
  for (auto it = files->begin(); it != files->end();) {
    const std::string& name = *it;
    bool staged = name.size() > prefix.size() + suffix.size() &&
                  name.compare(0, prefix.size(), prefix) == 0 &&
                  name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!staged && name != journal_tmp) {
      ++it;
      continue;
    }
    try {
      fs.Remove(JoinPath(dir, name));
      changed = true;
      it = files->erase(it);
    } catch (const Error&) {
      if (!quietly) throw;
      ++it;
    }
  }
  return changed;
}

}  // namespace engine::core
