// Database: finds a table of its directory and hands it to its format driver;
// what every TableHandle shares.
#include "engine/table.h"

#include "core/codepages.h"
#include "core/commit.h"
#include "core/listing_cache.h"
#include "core/names.h"
#include "drivers.h"
#include "engine/error.h"
#include "xindex/index_settings.h"

namespace engine {
namespace {

// A commit that keeps the files it replaces moves each one into the
// table's generation just before it puts the new one in its place: a
// commit interrupted between the two leaves the table's name empty for the
// next open, which finishes it here (under the journal's lock) and finds
// the table again.  Nothing when there is no such journal.
std::string AfterInterruptedCommit(FileSystem& fs, DirectoryListings* listings,
                                   const std::string& dir, const std::string& name) {
  const std::string journal_name = core::Commit::JournalName(name);
  std::string journal = core::CurrentListing(listings, fs, dir)->FindFile(journal_name);
  if (journal.empty()) {
    // A listing taken while a roll forward ran may have missed both the
    // table's new name and the journal: once the journal is gone (it goes
    // last), the current listing shows the table.
    if (!fs.Stat(JoinPath(dir, journal_name), nullptr))
      return core::CurrentListing(listings, fs, dir)->FindFile(name);
    journal = journal_name;
  }
  const size_t suffix = std::string(".tdbjournal").size();
  if (journal.size() <= suffix + 1) return std::string();
  core::Recover(fs, dir, journal.substr(1, journal.size() - 1 - suffix));
  return core::CurrentListing(listings, fs, dir)->FindFile(name);
}

}  // namespace

Database::Database(std::shared_ptr<FileSystem> fs, std::string directory, OpenOptions defaults,
                   std::shared_ptr<DirectoryListings> listings)
    : fs_(std::move(fs)),
      directory_(std::move(directory)),
      defaults_(std::move(defaults)),
      listings_(listings ? std::move(listings) : std::make_shared<DirectoryListings>()) {}

std::unique_ptr<TableHandle> Database::OpenTable(const std::string& name, bool exclusive,
                                                 const OpenOptions& given) const {
  core::CheckPlainName(name);
  OpenOptions options = given;
  if (options.codepage.empty()) {
    options.codepage = defaults_.codepage;
    options.codepage_source = defaults_.codepage_source;
  }
  if (!options.index_files) options.index_files = defaults_.index_files;
  options.alone = options.alone || defaults_.alone;
  if (!options.source_keep.count) options.source_keep.count = defaults_.source_keep.count;
  if (!options.source_keep.days) options.source_keep.days = defaults_.source_keep.days;
  if (options.settings_file.empty()) options.settings_file = defaults_.settings_file;
  if (!options.work.threads) options.work.threads = defaults_.work.threads;
  if (options.work.scratch_dir.empty()) options.work.scratch_dir = defaults_.work.scratch_dir;
  if (!options.work.sort_budget) options.work.sort_budget = defaults_.work.sort_budget;
  if (!options.codepage.empty()) options.codepage = core::CanonicalCodepage(options.codepage);
  // The exact spelling wins over another letter case, so a regular file
  // of that name settles it without a listing.
  FileStat exact;
  const bool found = fs_->Stat(JoinPath(directory_, name), &exact);
  std::string on_disk = name;
  if (!found || !exact.is_regular) {
    on_disk = core::CurrentListing(listings_.get(), *fs_, directory_)->FindFile(name);
    if (on_disk.empty()) on_disk = AfterInterruptedCommit(*fs_, listings_.get(), directory_, name);
    // Something else by that name (a FIFO, a device, a directory) is said
    // to be what it is: "does not exist" would send the user looking for a
    // file that is there.
    if (on_disk.empty() && found)
      throw Error(ErrorKind::kInvalid, JoinPath(directory_, name) + " is " +
                                           core::DescribeFileType(exact.type) +
                                           ", not a table file");
    if (on_disk.empty())
      throw Error(ErrorKind::kNotFound, "Table does not exist: " + JoinPath(directory_, name));
  }
  // The table's own section of tabledb.ini may say that nobody else uses it.
  if (exclusive && !options.alone) {
    const std::string ini = core::CurrentListing(listings_.get(), *fs_, directory_)
                                ->FindFile(xindex::kSettingsFileName);
    if (!ini.empty()) {
      const auto settings = xindex::ReadIndexSettings(*fs_, directory_, {ini});
      const auto* section = settings.For(on_disk);
      options.alone = section && section->alone;
    }
  }
  std::string ext = core::UpperAscii(core::ExtensionOf(on_disk));
  if (ext == ".DBF")
    return drivers::OpenDbfTable(fs_, directory_, on_disk, exclusive, options, listings_);
  if (ext == ".DB")
    return drivers::OpenParadoxTable(fs_, directory_, on_disk, exclusive, options, listings_);
  throw Error(ErrorKind::kUnsupported,
              "Not a table type the engine knows (.DB or .DBF): " + JoinPath(directory_, name));
}

int64_t TableHandle::Recall(const RecallRequest&) {
  throw Error(
      ErrorKind::kUnsupported,
      path() + ": only dBASE-family tables mark records deleted; there is nothing to recall");
}

SalvageSummary TableHandle::SalvageDeleted(const std::function<bool(const Remain&)>&) {
  throw Error(ErrorKind::kUnsupported,
              path() + ": a dBASE-family table keeps its deleted records in place, marked",
              Remedy::kDumpListsDeleted);
}

void TableHandle::Restore(const std::string&) {
  throw Error(ErrorKind::kUnsupported, path() + ": this table cannot be restored");
}

bool TableHandle::CheckPassword(const std::string&) {
  throw Error(ErrorKind::kUnsupported,
              path() + " is not password-protected: it has no password to check");
}

std::unique_ptr<TableHandle> OpenTablePath(std::shared_ptr<FileSystem> fs, const std::string& path,
                                           bool exclusive, const OpenOptions& options) {
  if (!fs) fs = DefaultFileSystem();
  if (!path.empty() && path.back() == '/') {
    // "DIR/" names a directory whatever lies there (a table name has no
    // slash in it).
    FileStat st;
    if (fs->Stat(path, &st) && st.type == FileType::kDirectory)
      throw Error(ErrorKind::kInvalid, path + " is a directory, not a table file");
    throw Error(ErrorKind::kInvalid,
                "Not a table name: \"" + path + "\" ends with /, so it names a directory");
  }
  std::string dir = path.find('/') == std::string::npos ? fs->CurrentDirectory() : DirName(path);
  return Database(fs, dir).OpenTable(BaseName(path), exclusive, options);
}

}  // namespace engine
