// functions/run_observer.h: what the Perform run tells about each of its
// steps as it ends, so a run log can say afterwards what the run did.
//
// Contract: the run (perform_run.cpp) calls StepEnded once per table and
// function it took up: "structure", "zap", "reindex", "pack" in the first
// pass and "summary" in the summary pass, with the outcome "done",
// "failed" (the message is the failure's text), "busy" (the table could
// not be had for exclusive use; every ticked function of that table is
// told so) or "skipped" (pack of a table that is not a dBASE table).  A
// table whose open failed otherwise tells "failed" for each ticked
// function.  A step a stop ended is not told.  The window installs the
// hook in RunControls::observer; none installed, nothing is told.  The
// hook must not throw.
//
// RunLogObserver is the one the program installs: it writes every step to
// the run log (engine/run_log.h) as it ends, a line of the entry's source,
// table, function, outcome and message.  A log that cannot be written is
// said on standard error and stops nothing.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "engine/run_log.h"

namespace functions {

struct RunStep {
  QString source, table, function, outcome, message;
};

struct RunObserver {
  std::function<void(const RunStep& step)> StepEnded;
};

class RunLogObserver {
 public:
  explicit RunLogObserver(std::string log_path);
  const RunObserver& Hooks() const { return hooks_; }

 private:
  engine::RunLog log_;
  RunObserver hooks_;
};

}  // namespace functions
