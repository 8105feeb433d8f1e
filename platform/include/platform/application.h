// platform/application.h: the application object with the general error
// handler.
//
// Contract: an exception that escapes any event handler is caught in
// notify() and shown with Dialogs::ShowGeneralError (caption the application
// title, the error's text and a full stop, stop icon, OK); the program then
// goes on.  ShowUncaught is the same box for code that catches by itself
// (window creation).
#pragma once

#include <QApplication>
#include <exception>

namespace platform {

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the general error box for the exception in flight (call inside catch).
void ShowUncaught(std::exception_ptr e);

}  // namespace platform
