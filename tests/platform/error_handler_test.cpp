// The general error handler: what escapes an event handler is shown in the
// general error box and the program goes on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <stdexcept>

#include "platform/application.h"
#include "support/scripted_dialogs.h"

namespace {

using testing_support::ScriptedDialogs;
using testing_support::ShownBox;

// Throws what it is told to from its event handler; counts what it handled.
class Thrower : public QObject {
 public:
  std::function<void()> action;
  int handled = 0;
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    ++handled;
    if (action) action();
    return true;
  }
};

TEST(GeneralErrorHandler, ShowsTheTextWithAFullStopCaptionedWithTheTitle) {
  struct Case {
    std::function<void()> raise;
    QString shown;
  } cases[] = {
      {[] { throw std::runtime_error("Directory does not exist: /x"); },
       "Directory does not exist: /x."},
      {[] { throw std::runtime_error("Already a sentence."); }, "Already a sentence."},
      {[] { throw 42; }, "Unknown error."},
  };
  for (const Case& c : cases) {
    ScriptedDialogs dialogs;
    Thrower t;
    t.action = c.raise;
    QEvent ev(QEvent::User);
    QCoreApplication::sendEvent(&t, &ev);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].kind, ShownBox::kGeneral);
    EXPECT_EQ(dialogs.shown()[0].caption, QGuiApplication::applicationDisplayName());
    EXPECT_EQ(dialogs.shown()[0].text, c.shown);
  }
}

TEST(GeneralErrorHandler, TheProgramGoesOnAfterAnError) {
  ScriptedDialogs dialogs;
  Thrower t;
  t.action = [] { throw std::runtime_error("first"); };
  QEvent ev(QEvent::User);
  QCoreApplication::sendEvent(&t, &ev);
  t.action = nullptr;
  QCoreApplication::sendEvent(&t, &ev);
  // A posted event is delivered by the event loop too.
  QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  EXPECT_EQ(t.handled, 3);
  EXPECT_EQ(dialogs.Texts(ShownBox::kGeneral), std::vector<QString>{"first."});
}

}  // namespace
