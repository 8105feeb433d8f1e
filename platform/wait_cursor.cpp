// The hourglass cursor of a run (see wait_cursor.h).
#include "platform/wait_cursor.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

namespace platform {

void ProcessPendingMessages() { QCoreApplication::processEvents(); }

WaitCursor::WaitCursor() {
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  ProcessPendingMessages();
}

WaitCursor::~WaitCursor() {
  try {
    Restore();
  } catch (...) {
  }
}

void WaitCursor::Restore() {
  if (!active_) return;
  active_ = false;
  QGuiApplication::restoreOverrideCursor();
  ProcessPendingMessages();
}

}  // namespace platform
