// Database: finds a table of its directory and hands it to its format driver.
#include "engine/table.h"

#include "core/names.h"
#include "drivers.h"
#include "engine/error.h"

namespace engine {

Database::Database(std::shared_ptr<FileSystem> fs, std::string directory)
    : fs_(std::move(fs)), directory_(std::move(directory)) {}

std::unique_ptr<Table> Database::OpenTable(const std::string& name, bool exclusive,
                                           const OpenOptions& options) const {
  core::CheckPlainName(name);
  auto on_disk = core::FindFileIgnoreCase(*fs_, directory_, name);
  if (!on_disk)
    throw Error(ErrorKind::kNotFound, "Table does not exist: " + JoinPath(directory_, name));
  std::string ext = core::UpperAscii(core::ExtensionOf(*on_disk));
  if (ext == ".DBF") return drivers::OpenDbfTable(fs_, directory_, *on_disk, exclusive, options);
  if (ext == ".DB") return drivers::OpenParadoxTable(fs_, directory_, *on_disk, exclusive, options);
  throw Error(ErrorKind::kUnsupported,
              "Not a table type the engine knows (.DB or .DBF): " + JoinPath(directory_, name));
}

std::unique_ptr<Table> OpenTablePath(std::shared_ptr<FileSystem> fs, const std::string& path,
                                     bool exclusive, const OpenOptions& options) {
  if (!fs) fs = DefaultFileSystem();
  std::string dir = path.find('/') == std::string::npos ? fs->CurrentDirectory() : DirName(path);
  return Database(fs, dir).OpenTable(BaseName(path), exclusive, options);
}

}  // namespace engine
