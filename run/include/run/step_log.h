// run/step_log.h: the run log of the desktop program's runs.
//
// Contract: StepLog writes each step of a Perform run, as the run tells it
// (RunObserver::StepEnded, run/run_request.h), to the run log
// (engine/run_log.h): a line of the entry's source, table, function,
// outcome and message, stamped with the time it is written.  Write never
// throws: a log that cannot be written is said on standard error and stops
// nothing.
#pragma once

#include <string>

#include "engine/run_log.h"
#include "run/run_request.h"

namespace run {

class StepLog {
 public:
  explicit StepLog(std::string log_path);
  void Write(const RunStep& step) noexcept;

 private:
  engine::RunLog log_;
};

}  // namespace run
