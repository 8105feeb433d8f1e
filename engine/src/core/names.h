// Name helpers: case-insensitive lookup of a table's companion files by
// listing its directory (never by joining user text into a path), and the
// check that a table name is a plain file name of that directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/filesystem.h"

namespace engine::core {

// ASCII-only case folding, as the file formats' own tools compare names.
std::string UpperAscii(std::string s);
std::string LowerAscii(std::string s);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// The regular files of `dir`, names as on disk.
std::vector<std::string> ListFiles(FileSystem& fs, const std::string& dir);

// The on-disk name of the regular file in `files` equal to `name` ignoring
// ASCII case; an exact match wins over a case-folded one.
std::optional<std::string> FindIgnoreCase(const std::vector<std::string>& files,
                                          const std::string& name);
// The on-disk name of the companion file of the table `table_name` with
// the extension `ext` (".FPT", ".MDX", ...), found without regard to case.
// Where several files differ only in case, the one written the way the
// table's own name is written wins (people.dbf -> people.fpt, PEOPLE.DBF ->
// PEOPLE.FPT), then the one with the table's exact stem; if that still
// leaves more than one, an Error (kInvalid) names them: taking a guess
// could read or rewrite another table's file.
std::optional<std::string> FindCompanion(const std::vector<std::string>& files,
                                         const std::string& table_name, const std::string& ext);
std::optional<std::string> FindFileIgnoreCase(FileSystem& fs, const std::string& dir,
                                              const std::string& name);

// Throws kInvalid unless `name` is a plain file name: not empty, no '/',
// no NUL, not "." or "..".
void CheckPlainName(const std::string& name);

// "a named pipe (FIFO)", "a character device", ... for messages.
const char* DescribeFileType(FileType type);

// "CUSTOMER.DBF" -> "CUSTOMER", ".DBF" (extension with its dot; empty if none).
std::string StemOf(const std::string& name);
std::string ExtensionOf(const std::string& name);

}  // namespace engine::core
