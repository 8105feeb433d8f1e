// File-name helpers: case-folded lookups, companion files, plain names (see names.h).
#include "core/names.h"

#include <algorithm>

#include "engine/error.h"

namespace engine::core {

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && UpperAscii(a) == UpperAscii(b);
}

std::vector<std::string> ListFiles(FileSystem& fs, const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs.ListDirectory(dir))
    if (e.is_regular) out.push_back(e.name);
  return out;
}

std::optional<std::string> FindIgnoreCase(const std::vector<std::string>& files,
                                          const std::string& name) {
  std::optional<std::string> folded;
  for (const auto& f : files) {
    if (f == name) return f;
    if (!folded && EqualsIgnoreCase(f, name)) folded = f;
  }
  return folded;
}

std::optional<std::string> FindCompanion(const std::vector<std::string>& files,
                                         const std::string& table_name, const std::string& ext) {
  const std::string stem = StemOf(table_name);
  std::vector<std::string> found;
  for (const auto& f : files)
    if (EqualsIgnoreCase(f, stem + ext)) found.push_back(f);
  if (found.size() <= 1) return found.empty() ? std::nullopt : std::optional(found.front());
  // The table's extension tells how its companions are written.
  const std::string own = ExtensionOf(table_name);
  std::string like = ext;
  const bool lower = !own.empty() && own == LowerAscii(own) && own != UpperAscii(own);
  if (lower) like = LowerAscii(ext);
  for (const auto& f : found)
    if (f == stem + like) return f;
  std::vector<std::string> same_stem;
  for (const auto& f : found)
    if (StemOf(f) == stem) same_stem.push_back(f);
  if (same_stem.size() == 1) return same_stem.front();
  std::string names;
  for (const auto& f : found) names += (names.empty() ? "" : ", ") + f;
  throw Error(ErrorKind::kInvalid, "Cannot tell which file belongs to " + table_name + ": " +
                                       names + " differ only in letter case");
}

std::optional<std::string> FindFileIgnoreCase(FileSystem& fs, const std::string& dir,
                                              const std::string& name) {
  return FindIgnoreCase(ListFiles(fs, dir), name);
}

void CheckPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw Error(ErrorKind::kInvalid, "Not a table name: \"" + name + "\"");
}

const char* DescribeFileType(FileType type) {
  switch (type) {
    case FileType::kRegular:
      return "a regular file";
    case FileType::kDirectory:
      return "a directory";
    case FileType::kFifo:
      return "a named pipe (FIFO)";
    case FileType::kCharDevice:
      return "a character device";
    case FileType::kBlockDevice:
      return "a block device";
    case FileType::kSocket:
      return "a socket";
    case FileType::kOther:
      break;
  }
  return "not a regular file";
}

std::string StemOf(const std::string& name) {
  auto pos = name.rfind('.');
  return pos == std::string::npos || pos == 0 ? name : name.substr(0, pos);
}

std::string ExtensionOf(const std::string& name) {
  auto pos = name.rfind('.');
  return pos == std::string::npos || pos == 0 ? std::string() : name.substr(pos);
}

}  // namespace engine::core
