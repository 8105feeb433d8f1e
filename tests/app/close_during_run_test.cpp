// Closing the main window during a run, and being asked to end from
// outside (SIGTERM, SIGINT, SIGHUP, the session's end): the run stops after
// the step in progress, which is never cut, every table stays whole, nothing
// more is printed, and then the window closes, which ends the program.  The
// step is held while the close is asked for.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "app/browse.h"
#include "app/quit_requests.h"
#include "engine/table.h"
#include "run_fixture.h"
#include "step_gate.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/test_printer.h"

namespace app_tests {
namespace {

using testing_support::ShownBox;

int64_t Records(const std::string& path) {
  auto t = engine::OpenTablePath(nullptr, path, false);
  EXPECT_TRUE(t->Verify().ok()) << path << ": " << t->Verify().Text();
  return t->CountRecords();
}

// Asks `until` from the event loop until it says true (at most 10 s), then
// runs `then`; the polling ends with `owner` at the latest.
void Poll(QObject* owner, const std::function<bool()>& until, const std::function<void()>& then) {
  auto* timer = new QTimer(owner);
  timer->setInterval(2);
  auto started = std::chrono::steady_clock::now();
  QObject::connect(timer, &QTimer::timeout, [=] {
    if (!until() && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) return;
    timer->stop();
    timer->deleteLater();
    then();
  });
  timer->start();
}

// Three tables of five records in the work list of a shown main window that
// answers signals and the session's end as the program does.
struct Scene {
  Scene() {
    for (const char* name : {"A.DBF", "B.DBF", "C.DBF"}) reports_testing::MakeParts(dir / name, 5);
    printer.keep_images = false;
    w().show();
    QApplication::setActiveWindow(&w());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w()));
    QObject::connect(&w(), &app::TfmChoose::Closed, [this] { ++closed; });
    app::ConnectQuitRequests(w(), quit_signals);
    program.AddAllFrom(dir.path());
  }
  ~Scene() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  app::TfmChoose& w() { return *program.fmChoose; }

  reportengine::TestPrinter printer;
  testing_support::ScriptedDialogs dialogs;
  testing_support::TempDir dir;
  app::TQuitSignals quit_signals;
  reports_testing::PrintingProgram program;
  int closed = 0;
};

TEST(CloseDuringRun, TheRunStopsAfterTheStepInProgressAndTheProgramEnds) {
  struct Case {
    const char* name;
    bool during_report;  // else during the zap of A
    std::function<void(app::TfmChoose&)> ask;
    int signal_number;
  } cases[] = {
      {"the window closed", false, [](app::TfmChoose& w) { w.close(); }, 0},
      // The window takes no input during a step but for Exit.
      {"Exit clicked", false,
       [](app::TfmChoose& w) { QTest::mouseClick(w.btExit, Qt::LeftButton); }, 0},
      {"Exit clicked through the window system", false,
       [](app::TfmChoose& w) { ClickThroughTheWindow(w.btExit); }, 0},
      {"Alt+X", false,
       [](app::TfmChoose& w) {
         QApplication::setActiveWindow(&w);  // the printing box had taken it
         w.ckZap->setFocus();
         QTest::keyClick(w.ckZap, Qt::Key_X, Qt::AltModifier);
       },
       0},
      {"SIGTERM", false, [](app::TfmChoose&) { raise(SIGTERM); }, SIGTERM},
      {"SIGINT", false, [](app::TfmChoose&) { raise(SIGINT); }, SIGINT},
      {"SIGHUP", false, [](app::TfmChoose&) { raise(SIGHUP); }, SIGHUP},
      {"the session's end", false,
       [](app::TfmChoose&) {
         QEvent quit(QEvent::Quit);
         QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
       },
       0},
      {"the window closed during A's report", true, [](app::TfmChoose& w) { w.close(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    app::TfmChoose& w = scene.w();
    w.ckPrintStr->setChecked(true);
    w.ckSummary->setChecked(true);
    w.ckZap->setChecked(true);
    scene.dialogs.AnswerModal([](QDialog&) { return int(QDialog::Accepted); });
    scene.dialogs.AnswerConfirm(true);
    StepGate gate;
    bool asked = false;
    if (c.during_report) {
      scene.printer.on_handover = [&] {
        if (asked) return;
        asked = true;
        c.ask(w);
      };
    } else {
      auto ask_then_release = [&] {
        asked = true;
        c.ask(w);
        Poll(
            &w, [&] { return w.StopRequested(); }, [&] { gate.Release(); });
      };
      scene.program.fs->before_rename = [&](const std::string&, const std::string&) {
        if (w.lblStatus->text() == "Zapping A.DBF...") gate.Hold();
      };
      gate.OnEntered(&w, ask_then_release);
    }

    w.btPerformClick();
    QCoreApplication::processEvents();  // the close that the run left for its end

    EXPECT_TRUE(asked);
    EXPECT_FALSE(gate.held_too_long());
    EXPECT_TRUE(w.StopRequested());
    EXPECT_EQ(scene.closed, 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.Table->Active());
    EXPECT_EQ(Records(scene.dir / "A.DBF"), c.during_report ? 5 : 0);
    EXPECT_EQ(Records(scene.dir / "B.DBF"), 5);
    EXPECT_EQ(Records(scene.dir / "C.DBF"), 5);
    // A's report was printed whole; nothing after it.
    ASSERT_EQ(scene.printer.jobs.size(), 1u);
    EXPECT_EQ(scene.printer.jobs[0].title, "Printing Structure of A.DBF");
    EXPECT_TRUE(scene.printer.jobs[0].closed);
    EXPECT_TRUE(scene.dialogs.Texts(ShownBox::kError).empty());
    EXPECT_EQ(scene.quit_signals.Received(), c.signal_number);
  }
}

// Nobody may be there to answer a box when the program is asked to end: a
// box up at that moment is closed (the real boxes here), and the run stops
// before the next table.  The zap question is answered Yes by a click.
TEST(CloseDuringRun, ASignalClosesTheBoxThatIsUpAndTheRunStops) {
  testing_support::TempDir dir, config;
  for (const char* name : {"A.DBF", "C.DBF"}) reports_testing::MakeParts(dir / name, 5);
  app::TQuitSignals quit_signals;
  reports_testing::PrintingProgram program;
  app::TfmChoose& w = *program.fmChoose;
  app::ConnectQuitRequests(w, quit_signals);
  int closed = 0;
  QObject::connect(&w, &app::TfmChoose::Closed, [&] { ++closed; });
  w.show();
  const QString d = QString::fromStdString(dir.path());
  for (const char* name : {"A.DBF", "GONE.DBF", "C.DBF"})
    program.AddEntry(run::TWorkType::Make(false, d, name));
  w.ckZap->setChecked(true);
  QStringList boxes;
  QTimer answer;
  answer.setInterval(5);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || (!boxes.isEmpty() && boxes.back() == box->text())) return;
    boxes << box->text();
    if (box->windowTitle() == "Confirm")
      box->button(QMessageBox::Yes)->click();
    else
      raise(SIGTERM);  // the open failure's box: left unanswered
  });
  answer.start();
  w.btPerformClick();
  answer.stop();
  QCoreApplication::processEvents();

  ASSERT_EQ(boxes.size(), 2) << boxes.join('\n').toStdString();
  EXPECT_TRUE(boxes[1].startsWith("An error occured: ")) << boxes[1].toStdString();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(quit_signals.Received(), SIGTERM);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(Records(dir / "A.DBF"), 0);
  EXPECT_EQ(Records(dir / "C.DBF"), 5);
}

// Idle, a signal closes the window at once, and a modal dialog that is
// open with it (the browse dialog here) is cancelled first.
TEST(CloseDuringRun, AnIdleWindowClosesAtOnceWithItsDialog) {
  testing_support::TempDir config;
  app::TQuitSignals quit_signals;
  app::TfmChoose w(
      std::make_shared<engine::Engine>(engine::DefaultFileSystem(), config / "aliases.ini"));
  app::ConnectQuitRequests(w, quit_signals);
  int closed = 0;
  QObject::connect(&w, &app::TfmChoose::Closed, [&] { ++closed; });
  w.show();
  const QString before = w.edDirectory->text();
  Poll(
      &w,
      [] { return qobject_cast<app::TfmBrowse*>(QApplication::activeModalWidget()) != nullptr; },
      [] { raise(SIGTERM); });
  w.btBrowseClick();  // the real dialog, until the signal cancels it
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(w.edDirectory->text(), before);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(quit_signals.Received(), SIGTERM);
}

// The program itself: SIGTERM ends it with the status a shell expects of a
// program ended by that signal, not by the signal's default action.
TEST(CloseDuringRun, TheProgramEndsOnSigtermWithStatus143) {
  testing_support::TempDir data;
  reports_testing::MakeParts(data / "A.DBF", 2);
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(QString::fromStdString(testing_support::BinPath("tabulon")),
          {QString::fromStdString(data.path())});
  ASSERT_TRUE(p.waitForStarted(10000));
  // Up when it catches SIGTERM (bit 15 of the caught-signal mask).
  const std::string status = "/proc/" + std::to_string(p.processId()) + "/status";
  bool catches = false;
  for (int i = 0; i < 1000 && !catches; ++i) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("SigCgt:", 0) == 0)
        catches = (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    if (!catches) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(catches) << "the program never caught SIGTERM";
  kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
  EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
}

}  // namespace
}  // namespace app_tests
