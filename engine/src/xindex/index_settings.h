// The settings file of a directory of tables, tabledb.ini: which index
// files belong to which table, for everything that opens the tables (the
// main window's runs, the reports, every tabledb command).
//
//   ; tabledb.ini, beside the tables
//   [CUSTOMER.DBF]          a table of this directory (the extension may be left out)
//   INDEX=CUSTNAME.NTX      one line per index file of that table, besides the
//   INDEX=CUSTID.NTX        ones named after it (CUSTOMER.CDX, CUSTOMER.NTX, ...)
//   ALONE=yes               nobody else uses the table now: an exclusive open goes
//                           ahead on a share that cannot show other machines' use
//   KEEP=2                  earlier generations a step keeps of the table (0: none)
//   KEEP_DAYS=30            and for how many days (0: no limit by age)
//
// Contract:
//  - ReadIndexSettings finds the file in the directory's listing, whatever
//    its letter case; without one there are no settings.
//  - A section lists the table's index files outright: for that table
//    nothing is guessed.  Names compare without regard to ASCII case.
//  - ALONE=yes (or no) says whether nobody else uses the table now
//    (engine::OpenOptions::alone); the default is no.
//  - KEEP=N and KEEP_DAYS=N (core/keep_setting.h): the table's earlier
//    generations; a value that is not a number of 0 to 100000, or a second
//    one in a section, is an Error naming the file and the line.
//  - A line that is neither [TABLE], INDEX=FILE, ALONE=yes|no, a comment
//    (; or #) nor blank, another key, a key outside a section, an INDEX
//    value that is not a plain file name, an ALONE value that is not yes or
//    no, a second ALONE in a section, or a second section for one table is
//    an Error (kCorrupt) naming the file and the line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/filesystem.h"

namespace engine::xindex {

struct IndexSettings {
  struct Listed {
    std::string file;  // as the INDEX= setting names it
    int line = 0;      // that setting's line
  };
  struct Section {
    std::string name;  // as the section names it
    std::vector<Listed> index_files;
    int line = 0;
    bool alone = false;  // ALONE=yes
    int alone_line = 0;  // its line, 0 when the section has none
    // KEEP= and KEEP_DAYS= (core/keep_setting.h), when the section has them.
    std::optional<int> keep, keep_days;
  };
  std::string path;               // the settings file, empty when there is none
  std::vector<Section> sections;  // one for each table, in file order

  // The section of the table file `table_name`, or null.
  const Section* For(const std::string& table_name) const;
  // Whether some section lists `index_file`.
  bool Lists(const std::string& index_file) const;
};

// The name the settings file has in a directory.
inline constexpr const char* kSettingsFileName = "tabledb.ini";

IndexSettings ReadIndexSettings(FileSystem& fs, const std::string& dir,
                                const std::vector<std::string>& dir_files);

}  // namespace engine::xindex
