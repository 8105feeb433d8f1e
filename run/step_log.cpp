// run/step_log.cpp: the run log of the Perform run (see step_log.h).
#include "run/step_log.h"

#include <QtGlobal>
#include <ctime>
#include <exception>
#include <utility>

namespace run {

StepLog::StepLog(std::string log_path) : log_(std::move(log_path)) {}

void StepLog::Write(const RunStep& s) noexcept {
  try {
    log_.Append({{std::time(nullptr), s.source.toStdString(), s.table.toStdString(),
                  s.function.toStdString(), s.outcome.toStdString(), s.message.toStdString()}});
  } catch (const std::exception& e) {
    qWarning("tabulon: the run log was not written: %s", e.what());
  }
}

}  // namespace run
