// How many earlier generations a step keeps of a table, and for how long:
// the settings of engine::OpenOptions::keep resolved, field by field, from
// the caller's choice, the table's section of tabledb.ini, the alias, the
// alias file's global default, and the built-in default (two generations,
// 30 days).
//
// Contract: KeepPolicyFor reads tabledb.ini from `dir_files` (the table
// directory's listing) and the alias file's lines above its first section
// only as far as the fields are still unset; an error in either is the
// Error of the step that asked (it names the file and the line).
#pragma once

#include <string>
#include <vector>

#include "core/commit.h"
#include "engine/table.h"

namespace engine::catalog {

core::KeepPolicy KeepPolicyFor(FileSystem& fs, const std::string& dir,
                               const std::string& table_name,
                               const std::vector<std::string>& dir_files,
                               const OpenOptions& options);

// What a step that replaces a table's files tells KeepReplacedFiles.
struct KeepRequest {
  const char* step = "";                 // "zap", "pack", ...
  std::vector<std::string> table_files;  // every file of the table now
  int64_t records = -1, deleted = -1;    // the table's, -1 when not known
  uint64_t room = 0;                     // bytes the step will write (0: it moves files only)
};

// Prepares `commit` for a step of the table `table_name` of `dir`: makes
// room for `request.room` bytes (removing the directory's oldest
// generations where the disk is short) and keeps the replaced files as a
// generation as the table's settings say.
void KeepReplacedFiles(core::Commit& commit, FileSystem& fs, const std::string& dir,
                       const std::string& table_name, const std::vector<std::string>& dir_files,
                       const OpenOptions& options, KeepRequest request);

// What a step's commit did besides its change, for the step's notes
// (TableHandle::StepNotes): the generations it removed and the one it kept.
std::vector<std::string> CommitNotes(const core::Commit& commit, const std::string& table_path);

}  // namespace engine::catalog
