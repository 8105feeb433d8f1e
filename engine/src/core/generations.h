// Earlier generations of a table: the files a maintenance step replaced,
// kept in a hidden folder beside the table so that the step can be undone.
//
// Layout, in the table's directory (same file system, so a generation is
// made by renames alone):
//
//   .tdbgenerations/<table>/<id>/             one generation
//   .tdbgenerations/<table>/<id>/.tdbgeneration   its manifest
//   .tdbgenerations/<table>/<id>/T.DBF ...    the files the step replaced, as they were
//
// <table> is the table file's name (cut as a commit cuts long names,
// Commit::ShortName); <id> is the step's time in UTC, "20250131-101530"
// ("-2", "-3" ... when two steps share a second).  A generation that a
// commit is still filling is "<id>.tdbpart" until its roll forward ends (the
// commit makes it, commit.h); one being removed is renamed "<id>.tdbgone"
// first.  Only folders without a suffix are generations.
//
// The manifest says which step kept the generation and when, the table's
// record counts then, the files it holds (each described as the journal
// describes files: journal_identity.h), the table's files the step made
// anew (absent before it), and the table's files the step left in place
// as they were then.  A restore puts the held files back only while those
// others are still as described, so it never mixes files of two states.
//
// Contract:
//  - KeepPolicy: how many generations of a table to keep (count; 0 keeps
//    none) and for how many days (0: no limit by age).
//  - ListGenerations: a table's generations, oldest first; folders that
//    are not finished generations, or whose manifest cannot be read, are
//    left out.
//  - Prune: removes the generations of a table beyond the policy, oldest
//    first; MakeRoom removes the oldest generations of every table of the
//    directory until the file system has `needed` bytes free.  Each says
//    what it removed, in a note a user can read.
//  - RemoveUnfinished: folders a commit made before its commit point and
//    never used (a "<id>.tdbpart" holding only its manifest), and removals
//    cut short ("<id>.tdbgone"), go.  A "<id>.tdbpart" that holds a kept
//    file is never removed: it is finished instead.  Call only without a
//    journal, under a lock that keeps every step of the table out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commit.h"
#include "engine/filesystem.h"

namespace engine::core {

inline constexpr const char* kGenerationsFolder = ".tdbgenerations";
inline constexpr const char* kManifestName = ".tdbgeneration";
inline constexpr const char* kUnfinishedSuffix = ".tdbpart";
inline constexpr const char* kGoingSuffix = ".tdbgone";

struct GenerationManifest {
  struct File {
    std::string name;
    FileDescription desc;
  };
  std::string table;                   // the table file's name
  std::string step;                    // "pack", "zap", "restore", ...
  int64_t time = 0;                    // seconds since the epoch
  int64_t records = -1, deleted = -1;  // the table's, -1 when not known
  std::vector<File> kept;              // the files the generation holds
  std::vector<std::string> absent;     // the table's files the step made anew
  std::vector<File> others;            // the table's files left in place

  std::string Text() const;
  // False when `text` is not a whole manifest.
  static bool Parse(const std::string& text, GenerationManifest* out);
};

struct StoredGeneration {
  std::string id;
  GenerationManifest manifest;
  uint64_t bytes = 0;  // what its files take
};

// The folder holding a table's generations, or null when there is none
// (with `make`, it is made, and its parents, with `mode`).  Something other
// than a directory by either name (a file, a symbolic link) is never
// followed: null, or with `make` an Error.
std::unique_ptr<Directory> GenerationsOf(Directory& d, const std::string& table_name, bool make,
                                         uint32_t mode = 0755);

std::vector<StoredGeneration> ListGenerations(Directory& d, const std::string& table_name);

// The table's folder of generations, and the top folder, go when they are
// empty (an unused generation was removed, say).
void RemoveEmptyFolders(Directory& d, const std::string& table_name);

// A free id for a generation made at `now` (seconds since the epoch).
std::string NewGenerationId(Directory& folder, int64_t now);

// Reads the manifest of the generation folder `name` of `folder`.
bool ReadManifest(Directory& folder, const std::string& name, GenerationManifest* out);
// Writes `m` as the manifest of the (new) generation folder `gen`, synced.
void WriteManifest(Directory& gen, const GenerationManifest& m);

// Removes the generation `id` of `folder` (renamed "<id>.tdbgone" first).
void RemoveGeneration(Directory& folder, const std::string& id);

std::vector<std::string> PruneGenerations(Directory& d, const std::string& table_name,
                                          const KeepPolicy& policy, int64_t now);
std::vector<std::string> MakeRoom(Directory& d, uint64_t needed);

bool RemoveUnfinishedGenerations(Directory& d, const std::string& table_name);

// Stages in `commit` the restore of the generation `id` (empty: the
// newest) of `table_name` in `dir`: each file it holds put back, each file
// its step made anew removed, the generation emptied.  Throws, staging
// nothing, when there is no such generation, or when a file it does not
// hold is no longer as it was when it was kept (naming the newer
// generation that holds that file's earlier state, where one does).
// Returns the generation.
StoredGeneration StageRestore(Commit& commit, FileSystem& fs, const std::string& dir,
                              const std::string& table_name, const std::string& id);

// "2025-01-31 10:15:30" in local time, for listings and notes.
std::string LocalTimeText(int64_t seconds);

}  // namespace engine::core
