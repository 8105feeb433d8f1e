// app/window_run.cpp: the main window's request and observer of a run
// (see window_run.h).
#include "app/window_run.h"

#include <QCheckBox>
#include <QLabel>

#include "app/choose.h"
#include "platform/dialogs.h"
#include "run/step_log.h"

namespace app {

run::TickedFunctions TickedBoxes(const TfmChoose& window) {
  run::TickedFunctions ticked;
  for (run::RunFunction f : run::kRunFunctions) ticked[f] = window.FunctionBox(f)->isChecked();
  return ticked;
}

void TWindowRunObserver::ShowStatus(const QString& text) { window_.lblStatus->setText(text); }

bool TWindowRunObserver::Confirm(const QString& question) {
  return platform::dialogs().Confirm(question);
}

void TWindowRunObserver::ShowError(const QString& text) { platform::dialogs().ShowError(text); }

void TWindowRunObserver::Untick(run::RunFunction function) {
  window_.FunctionBox(function)->setChecked(false);
}

bool TWindowRunObserver::StopRequested() { return window_.StopRequested(); }

void TWindowRunObserver::StepEnded(const run::RunStep& step) {
  if (log_) log_->Write(step);
}

}  // namespace app
