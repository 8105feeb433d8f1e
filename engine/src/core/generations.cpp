// Earlier generations of a table (see generations.h).
#include "core/generations.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "core/journal_identity.h"
#include "core/names.h"
#include "core/share_check.h"
#include "core/small_file.h"
#include "engine/error.h"
#include "engine/generations.h"

namespace engine::core {
namespace {

constexpr const char* kManifestMagic = "tdbgeneration 1";
constexpr int64_t kDay = int64_t{24} * 60 * 60;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A finished generation's id: digits and dashes only, as NewGenerationId
// makes them.
bool IsGenerationId(const std::string& name) {
  return name.size() >= 15 && name.find_first_not_of("0123456789-") == std::string::npos;
}

bool PlainName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find_first_of("/\t\n\r") == std::string::npos &&
         n.find('\0') == std::string::npos;
}

bool ToInt(const std::string& s, int64_t* out) {
  try {
    size_t used = 0;
    *out = std::stoll(s, &used);
    return used == s.size();
  } catch (...) {
    return false;
  }
}

std::string ReadManifest(Directory& d, const std::string& name) {
  // No manifest is larger than this.
  return ReadSmallFile(*d.Open(name, OpenMode::kRead), 1u << 20).value_or(std::string());
}

uint64_t BytesOf(Directory& gen) {
  uint64_t bytes = 0;
  for (const auto& e : gen.List()) {
    FileStat st;
    if (e.is_regular && gen.Stat(e.name, &st)) bytes += st.size;
  }
  return bytes;
}

// Removes every file of the folder `name` of `folder`, then the folder.
void RemoveFolder(Directory& folder, const std::string& name) {
  {
    auto gen = folder.OpenSubdirectory(name);
    for (const auto& e : gen->List())
      if (!e.is_directory) gen->Remove(e.name);
    gen->Sync();
  }
  folder.RemoveSubdirectory(name);
}

std::string SizeText(uint64_t bytes) {
  constexpr uint64_t kKB = 1024, kMB = kKB * 1024;
  if (bytes < 10 * kKB) return std::to_string(bytes) + " bytes";
  if (bytes < 10 * kMB) return std::to_string(bytes / kKB) + " KB";
  return std::to_string(bytes / kMB) + " MB";
}

std::string RemovedText(const std::string& table, const StoredGeneration& g, const char* why) {
  return "Removed the earlier generation " + g.id + " of " + table + " (kept by " +
         g.manifest.step + " on " + LocalTimeText(g.manifest.time) + ", " + SizeText(g.bytes) +
         ")" + why;
}

}  // namespace

std::string GenerationManifest::Text() const {
  std::string body = std::string(kManifestMagic) + "\n";
  body += "table\t" + table + "\n";
  body += "step\t" + step + "\n";
  body += "time\t" + std::to_string(time) + "\n";
  body += "records\t" + std::to_string(records) + "\t" + std::to_string(deleted) + "\n";
  for (const auto& f : kept) body += "kept\t" + f.name + "\t" + DescriptionText(f.desc) + "\n";
  for (const auto& n : absent) body += "absent\t" + n + "\n";
  for (const auto& f : others) body += "other\t" + f.name + "\t" + DescriptionText(f.desc) + "\n";
  return body + "crc " + Hex32(Crc32(body)) + "\n";
}

bool GenerationManifest::Parse(const std::string& text, GenerationManifest* out) {
  *out = GenerationManifest();
  const auto crc_pos = text.rfind("crc ");
  if (crc_pos == std::string::npos || crc_pos == 0 || text[crc_pos - 1] != '\n') return false;
  const std::string body = text.substr(0, crc_pos);
  std::string crc = text.substr(crc_pos + 4);
  while (!crc.empty() && (crc.back() == '\n' || crc.back() == '\r')) crc.pop_back();
  if (crc != Hex32(Crc32(body))) return false;
  std::istringstream in(body);
  std::string line;
  if (!std::getline(in, line) || line != kManifestMagic) return false;
  while (std::getline(in, line)) {
    const auto f = SplitTabs(line);
    const std::string& key = f[0];
    if (key == "table" && f.size() == 2 && PlainName(f[1])) {
      out->table = f[1];
    } else if (key == "step" && f.size() == 2) {
      out->step = f[1];
    } else if (key == "time" && f.size() == 2) {
      if (!ToInt(f[1], &out->time)) return false;
    } else if (key == "records" && f.size() == 3) {
      if (!ToInt(f[1], &out->records) || !ToInt(f[2], &out->deleted)) return false;
    } else if ((key == "kept" || key == "other") && f.size() == 3 && PlainName(f[1])) {
      File file{f[1], {}};
      if (!ParseDescription(f[2], &file.desc)) return false;
      (key == "kept" ? out->kept : out->others).push_back(std::move(file));
    } else if (key == "absent" && f.size() == 2 && PlainName(f[1])) {
      out->absent.push_back(f[1]);
    } else {
      return false;
    }
  }
  return !out->table.empty();
}

namespace {

// Whether `name` of `d` is a real directory (not a link to one); false
// when absent.  `other`: there is something else by that name.
bool IsFolder(Directory& d, const std::string& name, bool* other) {
  FileStat st;
  if (!d.Stat(name, &st)) return false;
  const bool folder = st.is_directory && !st.is_link;
  if (other) *other = !folder;
  return folder;
}

Error NotAFolder(Directory& d, const std::string& name) {
  return Error(ErrorKind::kInvalid, JoinPath(d.path(), name) +
                                        " is not a directory of its own (a file, or a link); the "
                                        "tables' earlier generations are kept in a folder by "
                                        "that name");
}

std::unique_ptr<Directory> OpenOrMake(Directory& d, const std::string& name, bool make,
                                      uint32_t mode) {
  bool other = false;
  if (!IsFolder(d, name, &other)) {
    if (other && make) throw NotAFolder(d, name);
    if (!make || other) return nullptr;
    d.MakeSubdirectory(name, mode);
    d.Sync();
  }
  return d.OpenSubdirectory(name);
}

}  // namespace

std::unique_ptr<Directory> GenerationsOf(Directory& d, const std::string& table_name, bool make,
                                         uint32_t mode) {
  const std::string key = Commit::ShortName(table_name);
  // Another table's open may remove the top folder once it is empty just
  // as this one makes its own folder in it: made again then.
  for (int attempt = 0;; ++attempt) {
    try {
      auto all = OpenOrMake(d, kGenerationsFolder, make, mode);
      return all ? OpenOrMake(*all, key, make, mode) : nullptr;
    } catch (const Error& e) {
      if (!make || attempt == 2 || e.kind() != ErrorKind::kNotFound) throw;
    }
  }
}

void RemoveEmptyFolders(Directory& d, const std::string& table_name) {
  if (!IsFolder(d, kGenerationsFolder, nullptr)) return;
  auto all = d.OpenSubdirectory(kGenerationsFolder);
  const std::string key = Commit::ShortName(table_name);
  try {
    if (IsFolder(*all, key, nullptr) && all->OpenSubdirectory(key)->List().empty()) {
      all->RemoveSubdirectory(key);
      all->Sync();
    }
    if (all->List().empty()) {
      d.RemoveSubdirectory(kGenerationsFolder);
      d.Sync();
    }
  } catch (const Error& e) {
    // Another table's step made its folder meanwhile: not empty after all.
    if (e.kind() == ErrorKind::kNotFound) return;
    FileStat st;
    if (all->Stat(key, &st) || !all->List().empty()) return;
    throw;
  }
}

bool ReadManifest(Directory& folder, const std::string& name, GenerationManifest* out) {
  try {
    auto gen = folder.OpenSubdirectory(name);
    if (!gen->Stat(kManifestName, nullptr)) return false;
    return GenerationManifest::Parse(ReadManifest(*gen, kManifestName), out);
  } catch (const Error&) {
    return false;
  }
}

void WriteManifest(Directory& gen, const GenerationManifest& m) {
  const std::string text = m.Text();
  auto f = gen.Open(kManifestName, OpenMode::kCreateNew);
  f->WriteAt(0, text.data(), text.size());
  f->Sync();
}

std::vector<StoredGeneration> ListGenerations(Directory& d, const std::string& table_name) {
  std::vector<StoredGeneration> out;
  auto folder = GenerationsOf(d, table_name, /*make=*/false);
  if (!folder) return out;
  for (const auto& e : folder->List()) {
    if (!e.is_directory || !IsGenerationId(e.name)) continue;
    StoredGeneration g;
    g.id = e.name;
    if (!ReadManifest(*folder, e.name, &g.manifest) || g.manifest.table != table_name) continue;
    g.bytes = BytesOf(*folder->OpenSubdirectory(e.name));
    out.push_back(std::move(g));
  }
  // Ids sort as their times do; one second's "-2" after the plain id.
  std::sort(out.begin(), out.end(), [](const StoredGeneration& a, const StoredGeneration& b) {
    if (a.manifest.time != b.manifest.time) return a.manifest.time < b.manifest.time;
    if (a.id.size() != b.id.size()) return a.id.size() < b.id.size();
    return a.id < b.id;
  });
  return out;
}

std::string NewGenerationId(Directory& folder, int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  const std::string base = buf;
  // Past every id of that second the folder holds (in any state), so an
  // id never names two generations, even after the older one went.
  int last = 0;
  for (const auto& e : folder.List()) {
    if (e.name.compare(0, base.size(), base) != 0) continue;
    const std::string rest = e.name.substr(base.size());
    int n = 1;
    if (!rest.empty() && rest[0] == '-') n = std::atoi(rest.c_str() + 1);
    last = std::max(last, n);
  }
  return last == 0 ? base : base + "-" + std::to_string(last + 1);
}

void RemoveGeneration(Directory& folder, const std::string& id) {
  const std::string going = id + kGoingSuffix;
  folder.Rename(id, going);
  folder.Sync();
  RemoveFolder(folder, going);
  folder.Sync();
}

std::vector<std::string> PruneGenerations(Directory& d, const std::string& table_name,
                                          const KeepPolicy& policy, int64_t now) {
  std::vector<std::string> notes;
  auto gens = ListGenerations(d, table_name);
  auto folder = GenerationsOf(d, table_name, /*make=*/false);
  if (!folder) return notes;
  const size_t keep = static_cast<size_t>(std::max(0, policy.count));
  for (size_t i = 0; i < gens.size(); ++i) {
    const bool too_many = gens.size() - i > keep;
    const bool too_old = policy.days > 0 && now - gens[i].manifest.time > policy.days * kDay;
    if (!too_many && !too_old) continue;
    RemoveGeneration(*folder, gens[i].id);
    notes.push_back(RemovedText(
        table_name, gens[i],
        too_many ? ": more than the generations to keep" : ": older than the days to keep"));
  }
  return notes;
}

std::vector<std::string> MakeRoom(Directory& d, uint64_t needed) {
  std::vector<std::string> notes;
  auto free = d.FreeSpace();
  if (!free || *free >= needed || !IsFolder(d, kGenerationsFolder, nullptr)) return notes;
  // Every table's generations, oldest first.
  struct Candidate {
    std::string key;
    StoredGeneration g;
  };
  std::vector<Candidate> all;
  auto top = d.OpenSubdirectory(kGenerationsFolder);
  for (const auto& e : top->List()) {
    if (!e.is_directory) continue;
    auto folder = top->OpenSubdirectory(e.name);
    for (const auto& g : folder->List()) {
      if (!g.is_directory || !IsGenerationId(g.name)) continue;
      Candidate c{e.name, {}};
      c.g.id = g.name;
      if (!ReadManifest(*folder, g.name, &c.g.manifest)) continue;
      c.g.bytes = BytesOf(*folder->OpenSubdirectory(g.name));
      all.push_back(std::move(c));
    }
  }
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    return a.g.manifest.time < b.g.manifest.time ||
           (a.g.manifest.time == b.g.manifest.time && a.g.id < b.g.id);
  });
  for (const auto& c : all) {
    if (free && *free >= needed) break;
    auto folder = top->OpenSubdirectory(c.key);
    RemoveGeneration(*folder, c.g.id);
    notes.push_back(RemovedText(c.g.manifest.table, c.g, " to make room for the step"));
    free = d.FreeSpace();
  }
  return notes;
}

bool RemoveUnfinishedGenerations(Directory& d, const std::string& table_name) {
  auto folder = GenerationsOf(d, table_name, /*make=*/false);
  if (!folder) {
    // A step killed between making the top folder and its own: the top
    // folder alone, empty, is left of it.
    RemoveEmptyFolders(d, table_name);
    return false;
  }
  bool changed = false;
  for (const auto& e : folder->List()) {
    if (!e.is_directory) continue;
    if (EndsWith(e.name, kGoingSuffix)) {
      RemoveFolder(*folder, e.name);
      changed = true;
    } else if (EndsWith(e.name, kUnfinishedSuffix)) {
      bool holds_files = false;
      for (const auto& f : folder->OpenSubdirectory(e.name)->List())
        holds_files = holds_files || (f.name != kManifestName && f.is_regular);
      const std::string id =
          e.name.substr(0, e.name.size() - std::string(kUnfinishedSuffix).size());
      if (holds_files)
        folder->Rename(e.name, id);  // never lose a kept file
      else
        RemoveFolder(*folder, e.name);
      changed = true;
    }
  }
  if (changed) folder->Sync();
  folder.reset();
  RemoveEmptyFolders(d, table_name);
  return changed;
}

StoredGeneration StageRestore(Commit& commit, FileSystem& fs, const std::string& dir,
                              const std::string& table_name, const std::string& id) {
  auto d = fs.OpenDirectory(dir);
  const auto gens = ListGenerations(*d, table_name);
  const std::string path = JoinPath(dir, table_name);
  if (gens.empty())
    throw Error(ErrorKind::kNotFound, path + " has no earlier generations to restore");
  size_t at = gens.size() - 1;
  if (!id.empty()) {
    at = gens.size();
    for (size_t i = 0; i < gens.size(); ++i)
      if (gens[i].id == id) at = i;
    if (at == gens.size())
      throw Error(ErrorKind::kNotFound, path + " has no earlier generation " + id,
                  Remedy::kGenerationsListsThem);
  }
  const StoredGeneration& g = gens[at];
  const bool stable = ViewOfDirectory(fs, dir).stable_identity;
  for (const auto& other : g.manifest.others) {
    if (StillIs(*d, other.name, other.desc, stable)) continue;
    std::string newer;
    for (size_t i = at + 1; i < gens.size() && newer.empty(); ++i)
      for (const auto& k : gens[i].manifest.kept)
        if (EqualsIgnoreCase(k.name, other.name)) newer = gens[i].id;
    throw Error(ErrorKind::kInvalid,
                path + ": the earlier generation " + g.id + " holds only some of the table's " +
                    "files, and " + other.name + ", which it does not hold, has changed since " +
                    "(putting the generation back alone would mix two states of the table); " +
                    (newer.empty() ? std::string("nothing was changed")
                                   : "restore the newer generation " + newer +
                                         " first; nothing was changed"));
  }
  for (const auto& k : g.manifest.kept) commit.PutBack(g.id, k.name);
  for (const auto& name : g.manifest.absent)
    if (d->Stat(name, nullptr)) commit.StageRemoval(name);
  commit.Consume(g.id);
  return g;
}

std::string LocalTimeText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace engine::core

namespace engine {

std::vector<GenerationInfo> ListGenerations(FileSystem& fs, const std::string& dir,
                                            const std::string& table_name) {
  std::vector<GenerationInfo> out;
  auto d = fs.OpenDirectory(dir);
  for (const auto& g : core::ListGenerations(*d, table_name)) {
    GenerationInfo info;
    info.id = g.id;
    info.step = g.manifest.step;
    info.time = g.manifest.time;
    info.records = g.manifest.records;
    info.deleted = g.manifest.deleted;
    for (const auto& k : g.manifest.kept) info.files.push_back({k.name, k.desc.size});
    info.created = g.manifest.absent;
    info.bytes = g.bytes;
    out.push_back(std::move(info));
  }
  return out;
}

std::string GenerationTimeText(int64_t seconds) { return core::LocalTimeText(seconds); }

}  // namespace engine
