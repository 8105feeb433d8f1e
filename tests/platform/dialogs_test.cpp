// The real message boxes: caption, icon and buttons of each kind, what the
// answer means, and which keys answer a confirmation.  A timer answers each
// box as soon as it is up.
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <vector>

namespace {

struct SeenBox {
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// Waits for the next message box, records it and presses `answer`.
void AnswerNextBox(SeenBox* seen, QMessageBox::StandardButton answer) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, seen, answer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    timer->stop();
    timer->deleteLater();
    seen->caption = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    seen->buttons = box->standardButtons();
    box->button(answer)->click();
  });
  timer->start();
}

TEST(RealDialogs, EachKindOfBoxHasItsCaptionIconAndButtons) {
  platform::Dialogs& d = platform::dialogs();
  SeenBox error, yes, no, plain, general;

  AnswerNextBox(&error, QMessageBox::Ok);
  d.ShowError("That directory does not exist!");
  EXPECT_EQ(error.caption, "Error");
  EXPECT_EQ(error.text, "That directory does not exist!");
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  EXPECT_EQ(error.buttons, QMessageBox::Ok);

  AnswerNextBox(&yes, QMessageBox::Yes);
  EXPECT_TRUE(d.Confirm("Sure?"));
  AnswerNextBox(&no, QMessageBox::No);
  EXPECT_FALSE(d.Confirm("Sure?"));
  EXPECT_EQ(yes.caption, "Confirm");
  EXPECT_EQ(yes.icon, QMessageBox::Question);
  EXPECT_EQ(yes.buttons, QMessageBox::Yes | QMessageBox::No);

  AnswerNextBox(&plain, QMessageBox::Ok);
  d.ShowPlain("Printing failed");
  EXPECT_EQ(plain.caption, "platform_tests");
  EXPECT_EQ(plain.caption, platform::ExecutableFileName());
  EXPECT_EQ(plain.icon, QMessageBox::NoIcon);
  EXPECT_EQ(plain.buttons, QMessageBox::Ok);

  AnswerNextBox(&general, QMessageBox::Ok);
  d.ShowGeneralError("Boom.");
  EXPECT_EQ(general.caption, QGuiApplication::applicationDisplayName());
  EXPECT_EQ(general.text, "Boom.");
  EXPECT_EQ(general.icon, QMessageBox::Critical);
  EXPECT_EQ(general.buttons, QMessageBox::Ok);
}

// The confirmation answered from the keyboard: only a deliberate key says
// Yes.  Each case's keys go to the box as soon as it is up.
TEST(RealDialogs, ReturnEnterAndEscapeAtAConfirmationAnswerNo) {
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  struct Case {
    const char* name;
    std::vector<Key> keys;
    bool yes;
  } cases[] = {
      {"Return", {{Qt::Key_Return, Qt::NoModifier}}, false},
      {"Enter", {{Qt::Key_Enter, Qt::KeypadModifier}}, false},
      {"Escape", {{Qt::Key_Escape, Qt::NoModifier}}, false},
      {"Space", {{Qt::Key_Space, Qt::NoModifier}}, false},
      {"Alt+Y", {{Qt::Key_Y, Qt::AltModifier}}, true},
      {"Shift+Tab, Return", {{Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Return, {}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QString focused;
    auto* timer = new QTimer;
    timer->setInterval(5);
    int ticks = 0;
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The keys go to the button that has the focus once the box gives it
      // one (a slow machine shows the box first); a box that never does is
      // a failure, not a test that waits for ever.
      if (box && box->isVisible() && !box->focusWidget() && ++ticks > 2000) {
        ADD_FAILURE() << "the confirmation took no focus within 10 s";
        box->reject();
      }
      if (!box || !box->isVisible() || !box->focusWidget()) return;
      timer->stop();
      timer->deleteLater();
      default_button = box->standardButton(box->defaultButton());
      if (auto* b = qobject_cast<QAbstractButton*>(box->focusWidget())) focused = b->text();
      for (const Key& k : c.keys) QTest::keyClick(box->focusWidget(), k.key, k.modifiers);
    });
    timer->start();
    EXPECT_EQ(platform::dialogs().Confirm("Are you sure?"), c.yes);
    EXPECT_EQ(default_button, QMessageBox::No);
    EXPECT_EQ(focused, "&No");
  }
}

}  // namespace
