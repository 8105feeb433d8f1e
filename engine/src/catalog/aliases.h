// The alias file: an INI file with one section per alias and a PATH= line
// (and, optionally, CODEPAGE= the code page its tables' text is read in,
// and MAINTAIN= the options of `tabledb maintain` for its tables).
//
// Contract: Load reads the whole file; a missing file gives no aliases, and
// something else by its name (a directory, a named pipe) is an Error saying
// what it is.  A line that is neither a [section], a KEY=VALUE pair, a
// comment (; or #) nor blank, a line with a NUL byte, a key outside any
// section, or a duplicate alias is an Error naming the file and the line.  An alias without PATH is
// not a directory alias: it is listed and its parameters can be read, but it has no tables (the
// engine says so when its tables are asked for).  Alias names compare
// without regard to ASCII case; they keep the spelling of the file.  A
// second PATH, CODEPAGE, ALONE or MAINTAIN in one section is an Error;
// whether the code page is one iconv knows is checked where the alias's
// tables are opened, whether MAINTAIN's words are options where they are
// used.  ALONE=yes (or no) says that nobody else uses the alias's tables
// now (engine::OpenOptions::alone); a value that is not yes or no is an
// Error naming the file and the line.  KEEP=N and KEEP_DAYS=N
// (core/keep_setting.h) set an alias's earlier generations, and above the
// first section the defaults for every table (the only keys allowed there).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/filesystem.h"

namespace engine::catalog {

struct Alias {
  std::string name;
  std::vector<std::pair<std::string, std::string>> params;  // in file order
  std::string path;                                         // the PATH value, or empty
  std::string codepage;                                     // the CODEPAGE value, or empty
  int line = 0;                                             // of its [section]
  int codepage_line = 0;                                    // of its CODEPAGE= line
  bool alone = false;                                       // ALONE=yes
  int alone_line = 0;                                       // of its ALONE= line
  std::string maintain;                                     // the MAINTAIN value, or empty
  int maintain_line = 0;                                    // of its MAINTAIN= line
  std::optional<int> keep, keep_days;                       // KEEP=, KEEP_DAYS=
};

// The settings above the first section: defaults for every table.
struct AliasDefaults {
  std::optional<int> keep, keep_days;  // KEEP=, KEEP_DAYS=
};

std::vector<Alias> LoadAliases(FileSystem& fs, const std::string& file);
// Only the lines above the first section (the rest of the file is not
// judged here); no file gives no defaults.
AliasDefaults LoadAliasDefaults(FileSystem& fs, const std::string& file);

}  // namespace engine::catalog
