// The settings file of a directory of tables, tabledb.ini: which index
// files belong to which table, for everything that opens the tables (the
// main window's runs, the reports, every tabledb command).
//
//   ; tabledb.ini, beside the tables
//   [CUSTOMER.DBF]          a table of this directory (the extension may be left out)
//   INDEX=CUSTNAME.NTX      one line per index file of that table, besides the
//   INDEX=CUSTID.NTX        ones named after it (CUSTOMER.CDX, CUSTOMER.NTX, ...)
//
// Contract:
//  - ReadIndexSettings finds the file in the directory's listing, whatever
//    its letter case; without one there are no settings.
//  - A section lists the table's index files outright: for that table
//    nothing is guessed.  Names compare without regard to ASCII case.
//  - A line that is neither [TABLE], INDEX=FILE, a comment (; or #) nor
//    blank, a key other than INDEX, an INDEX outside a section, a value
//    that is not a plain file name, or a second section for one table is
//    an Error (kCorrupt) naming the file and the line.
#pragma once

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
