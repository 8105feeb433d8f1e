// Opening a table's main file under the engine's lock (see table_file.h).
#include "core/table_file.h"

#include <algorithm>

#include "core/commit.h"
#include "core/names.h"
#include "engine/error.h"

namespace engine::core {

std::unique_ptr<File> OpenLockedTableFile(FileSystem& fs, const std::string& dir,
                                          const std::string& name, bool exclusive,
                                          std::vector<std::string>* files, std::string* notice) {
  const std::string path = JoinPath(dir, name);
  bool journal_left = false;  // a journal this user may not finish
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!journal_left && JournalExists(fs, dir, name)) {
      // A user who may not replace the table's files cannot finish the
      // journal; a reader still reads the table while the journal is not
      // begun, and is told the rest is left to a user who can.
      const std::string why = WhyCannotRecover(fs, dir, name);
      if (!why.empty()) {
        if (exclusive)
          throw Error(ErrorKind::kIO, path +
                                          ": an interrupted maintenance step waits to be "
                                          "finished, and this user cannot finish it (" +
                                          why + "); open the table once as a user who can");
        const std::string text = ReadableBesideJournal(fs, dir, name);
        if (notice) *notice = text;
        journal_left = true;
        continue;
      }
      auto f = fs.Open(path, OpenMode::kReadWrite);
      if (!f->TryLock(LockMode::kExclusive))
        throw BusyError(path + " is being changed by another program");
      Recover(fs, dir, name);
      continue;  // reopen: the file at the path may be new
    }
    auto f = fs.Open(path, exclusive ? OpenMode::kReadWrite : OpenMode::kRead);
    if (!f->TryLock(exclusive ? LockMode::kExclusive : LockMode::kShared))
      throw BusyError(path + (exclusive ? " is open elsewhere" : " is open exclusively elsewhere"));
    FileStat st;
    if (!fs.Stat(path, &st) || st.identity != f->Identity()) continue;  // replaced meanwhile
    if (exclusive) {
      Recover(fs, dir, name);  // leftovers of a step that never committed
      if (files) *files = ListFiles(fs, dir);
      return f;
    }
    std::vector<std::string> listed = ListFiles(fs, dir);
    // The shared lock keeps every step out, so staged files now are a dead
    // step's; a journal (a step killed after its commit point) is left for
    // the next exclusive open to finish.
    if (!journal_left &&
        std::find(listed.begin(), listed.end(), Commit::JournalName(name)) == listed.end())
      RemoveLeftovers(fs, dir, name, /*quietly=*/true, &listed);
    if (files) *files = std::move(listed);
    return f;
  }
  throw BusyError(path + " keeps changing");
}

}  // namespace engine::core
