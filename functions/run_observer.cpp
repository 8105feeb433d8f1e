// The run log of the Perform run (see functions/run_observer.h).
#include "functions/run_observer.h"

#include <QtGlobal>
#include <ctime>
#include <exception>

namespace functions {

RunLogObserver::RunLogObserver(std::string log_path) : log_(std::move(log_path)) {
  hooks_.StepEnded = [this](const RunStep& s) {
    try {
      log_.Append({{std::time(nullptr), s.source.toStdString(), s.table.toStdString(),
                    s.function.toStdString(), s.outcome.toStdString(), s.message.toStdString()}});
    } catch (const std::exception& e) {
      qWarning("tabulon: the run log was not written: %s", e.what());
    }
  };
}

}  // namespace functions
