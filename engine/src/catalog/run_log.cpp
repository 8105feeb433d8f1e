// The run log: lines appended under a lock, rotated past a size (see
// engine/run_log.h).
#include "engine/run_log.h"

#include <chrono>
#include <thread>

#include "core/controls.h"
#include "engine/error.h"

namespace engine {
namespace {

// How long an append waits for another program's append to finish.
constexpr auto kLockWait = std::chrono::seconds(3);

// Makes `dir` and its missing parents.
void MakeDirectories(FileSystem& fs, const std::string& dir) {
  FileStat st;
  if (dir.empty() || dir == "/" || dir == "." || fs.Stat(dir, &st)) return;
  MakeDirectories(fs, DirName(dir));
  try {
    fs.MakeDirectory(dir, 0700);
  } catch (const Error&) {
    // Another run made it meanwhile.
    if (!fs.Stat(dir, &st) || !st.is_directory) throw;
  }
}

std::string LocalTime(std::time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[40];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm) == 0) return "?";
  std::string s = buf;
  if (s.size() >= 5) s.insert(s.size() - 2, ":");  // +0100 -> +01:00
  return s;
}

// The log, open and locked, as the path names it now.
std::unique_ptr<File> OpenLocked(FileSystem& fs, const std::string& path) {
  const auto give_up = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    std::unique_ptr<File> f;
    try {
      f = fs.Open(path, OpenMode::kReadWrite);
    } catch (const Error& e) {
      if (e.kind() != ErrorKind::kNotFound) throw;
      try {
        f = fs.Open(path, OpenMode::kCreateNew);
      } catch (const Error&) {
        if (fs.Stat(path, nullptr)) continue;  // another program made it first: open that one
        throw;
      }
    }
    if (f->TryLock(LockMode::kExclusive)) {
      // Rotated while this one waited: the path names another file now.
      FileStat st;
      if (fs.Stat(path, &st) && st.identity == f->Identity()) return f;
      continue;
    }
    if (std::chrono::steady_clock::now() > give_up)
      throw Error(ErrorKind::kBusy, "The run log " + path + " is held by another program");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

RunLog::RunLog(std::string path, std::shared_ptr<FileSystem> fs)
    : path_(std::move(path)), fs_(fs ? std::move(fs) : DefaultFileSystem()) {}

std::string RunLog::Format(const RunLogLine& l) {
  std::string out = LocalTime(l.when);
  for (const std::string* field : {&l.source, &l.table, &l.function, &l.outcome, &l.message})
    out += "\t" + core::EscapeControls(*field);
  return out;
}

void RunLog::Append(const std::vector<RunLogLine>& lines) {
  if (lines.empty()) return;
  std::string text;
  for (const auto& l : lines) text += Format(l) + "\n";
  MakeDirectories(*fs_, DirName(path_));
  auto f = OpenLocked(*fs_, path_);
  if (f->Size() > kRotateBytes) {
    // Under the lock of the old file: an append waiting for it finds the
    // path naming the new one and opens that.
    fs_->Rename(path_, path_ + ".1");
    f = OpenLocked(*fs_, path_);
  }
  f->WriteAt(f->Size(), text.data(), text.size());
}

}  // namespace engine
