// app/window_run.h: the main window's side of a Perform run.
//
// Contract: the run (run/perform_run.h) takes values and tells an observer;
// these adapt the main window to both.
//  - TickedBoxes: the function boxes' ticked state as the run's request
//    carries it.
//  - TWindowRunObserver: what the run tells the window.  ShowStatus sets
//    lblStatus's text (whole); Confirm and ShowError go to the Dialogs
//    service (platform/dialogs.h); Untick clears the function's box, whose
//    toggled signal then re-evaluates Perform as a click would;
//    StopRequested is the window's own (a close asked for during the run);
//    StepEnded goes to the run log it was given (run/step_log.h), none
//    given, nowhere.
#pragma once

#include "run/run_request.h"

namespace run {
class StepLog;
}  // namespace run

namespace app {

class TfmChoose;

run::TickedFunctions TickedBoxes(const TfmChoose& window);

class TWindowRunObserver : public run::RunObserver {
 public:
  explicit TWindowRunObserver(TfmChoose& window, run::StepLog* log = nullptr)
      : window_(window), log_(log) {}

  void ShowStatus(const QString& text) override;
  bool Confirm(const QString& question) override;
  void ShowError(const QString& text) override;
  void Untick(run::RunFunction function) override;
  bool StopRequested() override;
  void StepEnded(const run::RunStep& step) override;

 private:
  TfmChoose& window_;
  run::StepLog* log_;
};

}  // namespace app
