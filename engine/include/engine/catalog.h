// engine/catalog.h: the engine session: aliases and table lists.
//
// Contract:
//  - Aliases come from an INI file (default $XDG_CONFIG_HOME/tabledb/aliases.ini,
//    or ~/.config/tabledb/aliases.ini), one section per alias with a PATH= line
//    and, optionally, a CODEPAGE= line: the code page its tables' text is
//    read in, whatever their marks or their text show ("CP852", "1250"), and
//    an ALONE=yes line: nobody else uses its tables now, so exclusive opens
//    go ahead where other machines' use cannot be seen (OpenOptions::alone).
//    An unknown code page is an Error naming the alias, the file and the
//    line when the alias's tables are opened.
//    A missing file means no aliases; a malformed file or an alias without
//    PATH is an Error naming the file and the line.
//  - A source is a directory when it is empty or contains '/', '\' or ':';
//    otherwise it is an alias name.  An empty directory source is the
//    current directory.
//  - ListTables lists the .DB and .DBF files (any letter case) of a source,
//    named as on disk; a missing directory or unknown alias is an Error.
//  - The databases an engine opens share its DirectoryListings
//    (engine/listings.h): a run over the tables of a directory lists it
//    once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/listings.h"
#include "engine/table.h"

namespace engine {

class Engine {
 public:
  // `alias_file` empty: the default location.
  explicit Engine(std::shared_ptr<FileSystem> fs = DefaultFileSystem(),
                  std::string alias_file = std::string());

  static std::string DefaultAliasFile();
  static bool IsDirectorySource(const std::string& source);

  const std::string& alias_file() const { return alias_file_; }
  FileSystem& fs() const { return *fs_; }
  const std::shared_ptr<FileSystem>& shared_fs() const { return fs_; }

  std::vector<std::string> ListAliases() const;
  // "NAME=value" lines; a directory alias gives "PATH=" + dir first, then
  // "CODEPAGE=" + its code page when it names one, and no others.
  std::vector<std::string> ListAliasParameters(const std::string& alias) const;
  // `pattern`: empty lists all; otherwise a case-insensitive glob (* and ?)
  // on the file name.  `extensions`: names with ".EXT".  `system_tables`:
  // ignored (no system tables in a directory).
  std::vector<std::string> ListTables(const std::string& source, const std::string& pattern = "",
                                      bool extensions = true, bool system_tables = false) const;
  // The directory a source stands for (an alias's PATH).
  std::string ResolveDirectory(const std::string& source) const;
  // The database of a source; an alias's CODEPAGE applies to its tables.
  std::unique_ptr<Database> OpenDatabase(const std::string& source) const;
  // The options a source's tables are opened with (its code page and ALONE
  // settings).
  OpenOptions SourceOptions(const std::string& source) const;
  // An alias's MAINTAIN= value (the words `tabledb maintain` takes as its
  // defaults for the alias's tables), and in `where` "FILE, line N (alias
  // NAME)"; empty for a directory source and an alias without one.  An
  // unknown alias is an Error.
  std::string MaintainDefaults(const std::string& source, std::string* where = nullptr) const;
  // $XDG_STATE_HOME/tabulon/runs.log (XDG_STATE_HOME, when set to an
  // absolute path, else ~/.local/state): the run log (engine/run_log.h).
  static std::string DefaultRunLogFile();

 private:
  std::shared_ptr<FileSystem> fs_;
  std::string alias_file_;
  std::shared_ptr<DirectoryListings> listings_;
};

}  // namespace engine
