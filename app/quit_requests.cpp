// The program asked to end from outside (see quit_requests.h).
#include "app/quit_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/choose.h"
#include "run/perform_run.h"

#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

namespace app {
namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe, for the handler; -1 while none is installed.
volatile std::sig_atomic_t g_write_end = -1;

extern "C" void OnQuitSignal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  const int fd = static_cast<int>(g_write_end);
  if (fd >= 0) {
    const ssize_t n = write(fd, &byte, 1);
    (void)n;  // a full pipe already holds a request
  }
  errno = saved;
}

}  // namespace

TQuitSignals::TQuitSignals(QObject* parent) : QObject(parent) {
  if (g_write_end >= 0 || pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TQuitSignals::ReadPipe);
  g_write_end = pipe_[1];
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &old_[i]);
  installed_ = true;
}

TQuitSignals::~TQuitSignals() {
  if (installed_) {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &old_[i], nullptr);
    g_write_end = -1;
  }
  delete notifier_;
  for (int fd : pipe_)
    if (fd >= 0) close(fd);
}

void TQuitSignals::ReadPipe() {
  unsigned char bytes[16];
  for (;;) {
    const ssize_t n = read(pipe_[0], bytes, sizeof bytes);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (received_ == 0) received_ = bytes[i];
      emit Requested(bytes[i]);
    }
  }
}

void RequestQuit(TfmChoose& fmChoose) {
  std::vector<QPointer<QWidget>> modal;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isModal()) modal.emplace_back(w);
  for (const QPointer<QWidget>& w : modal) {
    if (!w) continue;
    if (auto* dialog = qobject_cast<QDialog*>(w.data()))
      dialog->reject();
    else
      w->close();
  }
  fmChoose.close();
}

void ConnectQuitRequests(TfmChoose& fmChoose, TQuitSignals& quit_signals) {
  QObject::connect(
      &quit_signals, &TQuitSignals::Requested, &fmChoose, [&fmChoose](int signal_number) {
        if (run::IsRunning() && !fmChoose.StopRequested())
          std::fprintf(stderr, "tabulon: %s: the run ends after the step in progress\n",
                       strsignal(signal_number));
        RequestQuit(fmChoose);
      });
#ifndef QT_NO_SESSIONMANAGER
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, &fmChoose,
                   [&fmChoose](QSessionManager&) {
                     if (run::IsRunning()) RequestQuit(fmChoose);
                   });
#endif
}

}  // namespace app
