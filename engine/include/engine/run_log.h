// engine/run_log.h: the run log, where every run of the desktop program and
// every `tabledb maintain` writes what it did, a line per table and
// function, so a user can see afterwards what happened.
//
// Contract:
//  - The log is a text file (by default Engine::DefaultRunLogFile(),
//    $XDG_STATE_HOME/tabulon/runs.log).  Each line holds six fields
//    separated by tabs: the time (local, "2027-01-05T03:12:45+01:00"), the
//    source (a directory or an alias), the table, the function ("verify",
//    "repair", "reindex", "pack", "zap", "structure", "summary"), the
//    outcome ("ok", "found", "done", "skipped", "busy", "failed", "left")
//    and a message (what was found or done, or why not).  A control
//    character in a field (a tab, a line break) is written "\xNN"
//    (core/controls.h), so a line stays one line of six fields.
//  - Append() adds lines at the end, all in one write, under an exclusive
//    lock of the file (the engine's own, File::TryLock), waited for a few
//    seconds at most, so the runs of several programs never mix their
//    lines.  It makes the log's directory and its parents that are missing
//    (mode 0700, as the XDG rules want) and the file itself.  A log that
//    has grown past kRotateBytes is first renamed to "runs.log.1" (an older
//    one of that name goes) and a new one begun.
//  - Every failure throws engine::Error naming the log's path; a caller
//    reports it and goes on: a log that cannot be written stops no run.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/filesystem.h"

namespace engine {

struct RunLogLine {
  std::time_t when = 0;
  std::string source, table, function, outcome, message;
};

class RunLog {
 public:
  static constexpr uint64_t kRotateBytes = 4u << 20;

  explicit RunLog(std::string path, std::shared_ptr<FileSystem> fs = DefaultFileSystem());
  const std::string& path() const { return path_; }
  void Append(const std::vector<RunLogLine>& lines);
  // A line as Append writes it, without its line break.
  static std::string Format(const RunLogLine& line);

 private:
  std::string path_;
  std::shared_ptr<FileSystem> fs_;
};

}  // namespace engine
