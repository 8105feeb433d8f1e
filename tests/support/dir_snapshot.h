// Snapshots of a directory's regular files (name -> bytes, hidden files
// included) for tests that check a maintenance step left exactly the old or
// exactly the new state; and small file helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace testing_support {

using DirSnapshot = std::map<std::string, std::string>;

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Regular files only (symbolic links are left out); names starting with ".faultfs-" (the fault file
// system's bookkeeping) are left out.
inline DirSnapshot SnapshotDir(const std::string& dir) {
  DirSnapshot out;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind(".faultfs-", 0) == 0) continue;
    if (e.is_regular_file() && !e.is_symlink()) out[name] = ReadFileBytes(e.path().string());
  }
  return out;
}

// Makes the directory hold exactly `snap`: files that differ are rewritten,
// others removed (files already right are left alone, which keeps loops fast).
inline void RestoreDir(const std::string& dir, const DirSnapshot& snap) {
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind(".faultfs-", 0) == 0) continue;
    auto it = snap.find(name);
    if (it == snap.end() || e.is_symlink() || !e.is_regular_file() ||
        ReadFileBytes(e.path().string()) != it->second)
      std::filesystem::remove_all(e.path());
  }
  for (auto& [name, bytes] : snap) {
    std::string path = dir + "/" + name;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path)))
      WriteFileBytes(path, bytes);
  }
}

// Names only, for readable failure messages.
inline std::string ListNames(const DirSnapshot& snap) {
  std::string out;
  for (auto& [name, bytes] : snap) out += name + "(" + std::to_string(bytes.size()) + ") ";
  return out;
}

}  // namespace testing_support
