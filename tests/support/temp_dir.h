// A temporary directory for a test, removed with everything in it at the
// end; and helpers to find the shared fixture tables.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tabulon-test-XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    if (!p) std::abort();
    path_ = p;
  }
  // A directory whose name varies in digits only, so its path prints the
  // same width in a proportional font every run (report tests that lay
  // paths out in columns need that; mkdtemp's letters do not give it).
  struct DigitsOnly {};
  explicit TempDir(DigitsOnly) {
    const auto base = std::filesystem::temp_directory_path();
    for (unsigned n = 0;; ++n) {
      std::string p =
          (base / ("tabulon-test-" + std::to_string(getpid()) + "-" + std::to_string(n))).string();
      if (mkdir(p.c_str(), 0700) == 0) {
        path_ = p;
        return;
      }
      if (errno != EEXIST || n > 100000) std::abort();
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The fixture folder, or empty when it is absent (tests then skip, saying so).
inline std::string FixturesDir() {
  std::error_code ec;
  if (std::filesystem::is_directory(TABULON_FIXTURES, ec)) return TABULON_FIXTURES;
  return std::string();
}

// Path of a built program (tabledb, tabulon).
inline std::string BinPath(const std::string& name) {
  return std::string(TABULON_BIN_DIR) + "/" + name;
}

}  // namespace testing_support
