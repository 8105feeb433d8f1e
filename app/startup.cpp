// app/startup.cpp: start-up in the program's fixed order.
#include "app/startup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <exception>
#include <optional>

#include "app/choose.h"
#include "app/command_line.h"
#include "app/directory_text.h"
#include "app/quit_requests.h"
#include "app/view_option.h"
#include "engine/catalog.h"
#include "engine/error.h"
#include "engine/filesystem.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "run/ttable.h"

namespace app {
namespace {

CreatePreviewWindowFn& PreviewHook() {
  static CreatePreviewWindowFn hook;
  return hook;
}

QString ErrorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return QString::fromUtf8(ex.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace

const char* const kApplicationTitle = "Korvel, Inc.'s Tabulon";
const char* const kDesktopId = "org.tabulon.Tabulon";

QIcon ProgramIcon() { return QIcon(QStringLiteral(":/icons/org.tabulon.Tabulon.svg")); }

void SetProgramIdentity() {
  QGuiApplication::setApplicationDisplayName(QString::fromUtf8(kApplicationTitle));
  QGuiApplication::setWindowIcon(ProgramIcon());
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
}

void SetCreatePreviewWindow(CreatePreviewWindowFn fn) { PreviewHook() = std::move(fn); }

std::shared_ptr<engine::Engine> StartDefaultEngine() {
  auto e = std::make_shared<engine::Engine>();
  e->fs().CurrentDirectory();  // the engine works relative to it; fails when it is gone
  return e;
}

TStartedProgram::~TStartedProgram() {
  fmPreview.reset();
  fmChoose.reset();
}

std::unique_ptr<TStartedProgram> StartUp(const StartEngineFn& start_engine) {
  auto program = std::make_unique<TStartedProgram>();
  // 1. The engine.
  try {
    program->engine = start_engine();
    if (!program->engine) throw std::runtime_error("The table engine could not be started");
  } catch (...) {
    platform::dialogs().ShowError(ErrorText(std::current_exception()));
    return nullptr;
  }
  // 2. The application title, and the program's icon and menu entry, which
  // the desktop shows for its windows.
  SetProgramIdentity();
  // 3. The main window (its creation shows its own errors and goes on).
  program->fmChoose = std::make_unique<TfmChoose>(program->engine);
  // 4. The preview window.
  if (PreviewHook()) {
    try {
      program->fmPreview = PreviewHook()(*program->fmChoose);
      if (program->fmPreview) program->fmPreview->hide();
    } catch (...) {
      platform::ShowUncaught(std::current_exception());
    }
  }
  return program;
}

void ApplyCommandLine(TfmChoose& fmChoose, const TCommandLine& line) {
  if (line.directory.isEmpty()) return;
  QString directory = AbsoluteDirectory(line.directory);
  QString table;
  engine::FileStat st;
  try {
    if (fmChoose.Table->Engine().fs().Stat(directory.toStdString(), &st) && !st.is_directory) {
      const qsizetype slash = directory.lastIndexOf(QLatin1Char('/'));
      table = directory.mid(slash + 1);
      directory = slash > 0 ? directory.left(slash) : QStringLiteral("/");
    }
  } catch (const engine::Error&) {
    // Not to be looked at: the box's own check says so below.
  }
  fmChoose.edDirectory->setText(directory);
  try {
    fmChoose.edDirectoryExit();
  } catch (...) {
    platform::ShowUncaught(std::current_exception());
    return;
  }
  if (!fmChoose.edDirectory->hasFocus()) fmChoose.lsTables->setFocus(Qt::OtherFocusReason);
  for (int i = 0; i < fmChoose.lsTables->count(); ++i) {
    QListWidgetItem* item = fmChoose.lsTables->item(i);
    if (!table.isEmpty() && item->text() == table) {
      item->setSelected(true);
      fmChoose.lsTables->setCurrentItem(item);
    }
  }
}

int RunTabulon(int& argc, char** argv) {
  TCommandLine line;
  if (std::optional<int> rc = HandleCommandLine(argc, argv, &line)) return *rc;
  if (line.action == TCommandLine::Action::kView)
    return RunTableView(argc, argv, line.view_table.toStdString());
  platform::TApplication application(argc, argv);
  // Closing the main window ends the program, whatever else is open.
  QApplication::setQuitOnLastWindowClosed(false);
  std::unique_ptr<TStartedProgram> program = StartUp();
  if (!program) return 1;
  // 5. Until the main window closes: by the user, or when a signal or the
  // desktop's logout asks the program to end (after the step in progress).
  QObject::connect(program->fmChoose.get(), &TfmChoose::Closed, &application,
                   &QCoreApplication::quit);
  TQuitSignals quit_signals;
  ConnectQuitRequests(*program->fmChoose, quit_signals);
  program->fmChoose->show();
  QTimer::singleShot(0, program->fmChoose.get(),
                     [&program, line] { ApplyCommandLine(*program->fmChoose, line); });
  const int rc = application.exec();
  program.reset();
  // Ended by a signal: the status a shell expects of it.
  return quit_signals.Received() ? 128 + quit_signals.Received() : rc;
}

}  // namespace app
