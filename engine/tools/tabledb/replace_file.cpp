// A file replaced whole (see replace_file.h).
#include "replace_file.h"

#include <unistd.h>

#include "core/small_file.h"
#include "engine/error.h"

namespace tabledb {

void ReplaceFile(engine::FileSystem& fs, const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  try {
    if (fs.Stat(tmp, nullptr)) fs.Remove(tmp);  // a run of this process number that died
    auto f = fs.Open(tmp, engine::OpenMode::kCreateNew);
    engine::FileStat old;
    if (fs.Stat(path, &old)) f->TakeAccessOf(old);
    f->WriteAt(0, text.data(), text.size());
    f->Sync();
    f.reset();
    fs.Rename(tmp, path);
    fs.SyncDirectory(engine::DirName(path));
  } catch (const engine::Error& e) {
    try {
      if (fs.Stat(tmp, nullptr)) fs.Remove(tmp);
    } catch (const engine::Error&) {
      // Left behind: its name says what it is.
    }
    throw engine::Error(e.kind(), "Cannot write " + path + ": " + e.what());
  }
}

std::string ReadWhole(engine::FileSystem& fs, const std::string& path) {
  engine::FileStat st;
  if (!fs.Stat(path, &st) || !st.is_regular) return std::string();
  return engine::core::ReadHead(*fs.Open(path, engine::OpenMode::kRead), 16u << 20);
}

}  // namespace tabledb
