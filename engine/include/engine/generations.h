// engine/generations.h: a table's earlier generations, as a user sees them.
//
// Every step that replaces a table's files with new contents (zap, pack,
// repair, set-codepage, recall, restore) keeps the files it replaces in a
// hidden folder beside the table (engine/src/core/generations.h has the
// layout), as many and as long as the settings say (OpenOptions::keep).
// TableHandle::Restore puts one back.
//
// Contract: ListGenerations gives the generations of the table file
// `table_name` of `dir`, oldest first; a table without any gives none.  It
// reads only the generations' folder, so it works whatever state the table
// itself is in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/filesystem.h"

namespace engine {

struct GenerationInfo {
  struct File {
    std::string name;
    uint64_t size = 0;
  };
  std::string id;                    // what restore --generation takes
  std::string step;                  // the step that kept it: "pack", "zap", ...
  int64_t time = 0;                  // when, in seconds since the epoch
  int64_t records = -1;              // the table's records then (-1: not known)
  int64_t deleted = -1;              // of them marked deleted (-1: not known)
  std::vector<File> files;           // the files it holds, as they were
  std::vector<std::string> created;  // the table's files the step made anew
  uint64_t bytes = 0;                // what it takes on the disk
};

std::vector<GenerationInfo> ListGenerations(FileSystem& fs, const std::string& dir,
                                            const std::string& table_name);

// "2025-01-31 10:15:30", local time.
std::string GenerationTimeText(int64_t seconds);

}  // namespace engine
