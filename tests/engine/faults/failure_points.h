// One maintenance step of a table, run at a chosen failure point: the table
// opened exclusively over a fresh FaultFileSystem that fails its n-th change
// call in the given mode (or fails nothing, to count the change calls of a
// clean run).  The tests that walk every failure point of a step share it.
//
// Contract: ChangeCalls(path, step) runs `step` once without a failure and
// returns how many change calls it made.  RunFailing(path, n, mode, step)
// runs `step` with the n-th change call failing in `mode`, closes the table,
// and restarts the file system where the failure was a crash, so the files
// are as the next program would find them; it says whether the step threw
// an engine::Error (and its text) and how many faults fired.
// TellsOfTheChange(mode, run) says what such a failure must have told the
// caller in a mode without a crash, where the files are what the process
// saw: true when its message says the change is made (it passed the commit
// point); a crash may still lose what the process saw, so there it is
// nullopt (either may be).  Neither catches a failure to
// open the table.  FailurePointName(mode, n, changes) names the point for a
// trace ("crash at change 3 of 12").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/commit.h"
#include "engine/error.h"
#include "engine/table.h"
#include "support/fault_fs.h"

namespace faults_support {

using Step = std::function<void(engine::TableHandle&)>;

inline int64_t ChangeCalls(const std::string& path, const Step& step) {
  auto fs = std::make_shared<testing_support::FaultFileSystem>();
  auto t = engine::OpenTablePath(fs, path, true);
  fs->ResetCounters();
  step(*t);
  return fs->Count(testing_support::FaultOp::kChange);
}

struct FailedRun {
  bool threw = false;        // the step threw an engine::Error
  std::string message;       // its text
  int64_t faults_fired = 0;  // how many calls the file system failed
};

inline FailedRun RunFailing(const std::string& path, int64_t n, testing_support::FaultMode mode,
                            const Step& step) {
  auto fs = std::make_shared<testing_support::FaultFileSystem>();
  FailedRun run;
  {
    auto t = engine::OpenTablePath(fs, path, true);
    fs->ResetCounters();
    fs->FailAt(testing_support::FaultOp::kChange, n, mode);
    try {
      step(*t);
    } catch (const engine::Error& e) {
      run.threw = true;
      run.message = e.what();
    }
  }
  run.faults_fired = fs->faults_fired();
  if (fs->crashed()) fs->Restart();
  return run;
}

inline std::optional<bool> TellsOfTheChange(testing_support::FaultMode mode, const FailedRun& run) {
  if (mode == testing_support::FaultMode::kCrash ||
      mode == testing_support::FaultMode::kCrashUnordered)
    return std::nullopt;
  return run.message.find(engine::core::Commit::kChangeMadeText) != std::string::npos;
}

inline std::string FailurePointName(testing_support::FaultMode mode, int64_t n, int64_t changes) {
  return std::string(testing_support::FaultModeName(mode)) + " at change " + std::to_string(n) +
         " of " + std::to_string(changes);
}

}  // namespace faults_support
