// Paradox lock files: reading only (see px_lock.h).
//
// PDOXUSRS.LCK layout as far as it is known: a 110-byte stub, the directory
// path, and at 0x400 the marker FF FF 01 00 00 00 followed by 20-byte entries
// (u16 slot, u16 0, u16 2, char[14] name): the directory itself ("PARADOX")
// and the tables in use, by name without extension in 8.3 form.
// PDOXUSRS.NET: 34-byte user slots from 0x0C, the user name at +2.
#include "paradox/px_lock.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/names.h"
#include "core/small_file.h"

namespace engine::paradox {
namespace {

std::string ReadPrefix(FileSystem& fs, const std::string& path, size_t max) {
  try {
    return core::ReadHead(*fs.Open(path, OpenMode::kRead), max);
  } catch (...) {
    return std::string();  // unreadable: no evidence either way
  }
}

// The 8.3 forms under which a lock list may name the table's stem.
bool NamesTable(const std::string& entry, const std::string& stem) {
  std::string e = core::UpperAscii(entry), s = core::UpperAscii(stem);
  if (e == s) return true;
  if (s.size() > 8 && e.size() == 8 && e[6] == '~' &&
      std::isdigit(static_cast<unsigned char>(e[7])))
    return e.compare(0, 6, s, 0, 6) == 0;
  return false;
}

std::vector<std::string> NetUsers(const std::string& net) {
  std::vector<std::string> users;
  for (size_t off = 0x0C; off + 34 <= net.size() && off < 0x27E6; off += 34) {
    const char* p = net.data() + off + 2;
    size_t n = strnlen(p, 15);
    if (n == 0 || n == 15) continue;
    std::string name(p, n);
    bool printable = true;
    for (unsigned char c : name) printable = printable && c >= 0x20 && c < 0x7F;
    if (printable) users.push_back(name);
  }
  return users;
}

}  // namespace

std::optional<std::string> FindForeignHolder(FileSystem& fs, const std::string& dir,
                                             const std::vector<std::string>& files,
                                             const std::string& table_name) {
  const std::string stem = core::StemOf(table_name);
  std::optional<std::string> found;
  if (auto lck = core::FindIgnoreCase(files, "PDOXUSRS.LCK")) {
    std::string s = ReadPrefix(fs, JoinPath(dir, *lck), 1 << 16);
    static const char kMark[6] = {'\xFF', '\xFF', 1, 0, 0, 0};
    if (s.size() >= 0x406 && std::memcmp(s.data() + 0x400, kMark, 6) == 0) {
      for (size_t off = 0x406; off + 20 <= s.size() && off < 0x800; off += 20) {
        const char* name = s.data() + off + 6;
        std::string entry(name, strnlen(name, 14));
        if (entry.empty()) break;
        if (NamesTable(entry, stem)) {
          found = "held by another Paradox program (" + *lck + ")";
          break;
        }
      }
    }
  }
  const std::string upper = core::UpperAscii(stem);
  if (!found && upper != "PARADOX" && upper != "PDOXUSRS") {
    if (auto lck = core::FindIgnoreCase(files, stem + ".LCK"))
      found = "held by another Paradox program (" + *lck + ")";
  }
  if (!found) return found;
  if (auto net = core::FindIgnoreCase(files, "PDOXUSRS.NET")) {
    auto users = NetUsers(ReadPrefix(fs, JoinPath(dir, *net), 0x2800));
    if (users.size() == 1) *found += ", user " + users[0];
  }
  return found;
}

}  // namespace engine::paradox
