// Writing a file that others read while it may be rewritten (tabledb
// maintain's report and metrics file).
//
// Contract: ReplaceFile(fs, path, text) writes `text` to a new file beside
// `path` ("<path>.tmp-<pid>", a name node_exporter's textfile collector
// passes over, as it reads only *.prom files), syncs it, renames it over
// `path` and syncs the directory: a reader sees the old file or the new one,
// whole, never a part.  A new file gets the permissions any new file gets
// under the umask, a replaced one keeps its own.  On failure the temporary
// file is removed and engine::Error names `path`.  ReadWhole returns a
// file's text, or empty when there is none.
#pragma once

#include <string>

#include "engine/filesystem.h"

namespace tabledb {

void ReplaceFile(engine::FileSystem& fs, const std::string& path, const std::string& text);
std::string ReadWhole(engine::FileSystem& fs, const std::string& path);

}  // namespace tabledb
