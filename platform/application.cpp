// The application object and the general error handler (see application.h).
#include "platform/application.h"

#include <new>
#include <stdexcept>

#include "platform/dialogs.h"

namespace platform {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowUncaught(std::current_exception());
  }
  return false;
}

void ShowUncaught(std::exception_ptr e) {
  QString text;
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    text = QStringLiteral("Out of memory");
  } catch (const std::exception& ex) {
    text = QString::fromUtf8(ex.what());
  } catch (...) {
    text = QStringLiteral("Unknown error");
  }
  // The error's text followed by a full stop (not doubled).
  if (!text.endsWith('.')) text += '.';
  dialogs().ShowGeneralError(text);
}

}  // namespace platform
