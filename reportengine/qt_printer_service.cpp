// reportengine/qt_printer_service.cpp: the printer service over QPrinter
// (see qt_printer_service.h).
//
// A job is painted into a temporary file.  The commit point of a job is its
// successful PrinterEndDoc: only then is the file renamed onto the output
// file (same directory, so the rename is atomic) or handed to the queue.
#include "reportengine/qt_printer_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>

#include "platform/dialogs.h"
#include "reportengine/report_errors.h"

namespace reportengine {

namespace {
[[noreturn]] void Fail(const QString& text) { throw PrinterError(text.toStdString()); }

// A new empty file with a name of its own in `dir` for a job that becomes
// the user's file: created with mode 0666, so the user's umask gives it the
// permissions any new file gets (a QTemporaryFile would be private, 0600,
// and keep that through the rename).  Empty when none could be made.
QString CreateOutputJobFile(const QString& dir) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString name = dir + QStringLiteral("/.pagewright-") +
                         QString::number(QRandomGenerator::global()->generate64(), 36) +
                         QStringLiteral(".tmp");
    const int fd =
        ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) break;
  }
  return QString();
}

// The first of NAME-n.EXT, NAME-(n+1).EXT, ... beside `file` that does not
// exist; *n is set to the number taken.
QString NumberedFile(const QString& file, int* n) {
  const QFileInfo fi(file);
  const QString stem = fi.completeBaseName().isEmpty() ? fi.fileName() : fi.completeBaseName();
  const QString ext = fi.completeBaseName().isEmpty() || fi.suffix().isEmpty()
                          ? QString()
                          : QStringLiteral(".") + fi.suffix();
  for (;; ++*n) {
    const QString candidate = fi.absolutePath() + QStringLiteral("/") + stem + QStringLiteral("-") +
                              QString::number(*n) + ext;
    if (!QFileInfo::exists(candidate)) return candidate;
  }
}
}  // namespace

// The drawing surface of the job: the job's painter, a scratch image once
// the job is cancelled, and a failure while no job is open.
class QtPrinterService::JobSurface : public TSurface {
 public:
  explicit JobSurface(QtPrinterService& s) : s_(s) {}
  int ResolutionX() const override { return s_.printer_->logicalDpiX(); }
  int ResolutionY() const override { return s_.printer_->logicalDpiY(); }

 protected:
  QPainter& BeginDraw() override {
    if (!s_.painter_) Fail(QStringLiteral("Printer is not currently printing"));
    if (s_.cancelled_) {
      if (s_.discard_.isNull()) s_.discard_ = QImage(1, 1, QImage::Format_RGB32);
      scratch_ = std::make_unique<QPainter>(&s_.discard_);
      return *scratch_;
    }
    return *s_.painter_;
  }
  void EndDraw() override { scratch_.reset(); }
  QPaintDevice* MetricsDevice() override { return s_.printer_.get(); }

 private:
  QtPrinterService& s_;
  std::unique_ptr<QPainter> scratch_;
};

QtPrinterService::QtPrinterService()
    : printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
  // Without any queue Qt sets the printer up as its PDF writer; that is then
  // the current printer (the print dialog offers it as printing to a file).
  pdf_writer_ = printer_->outputFormat() == QPrinter::PdfFormat;
  surface_ = std::make_unique<JobSurface>(*this);
}

QtPrinterService::~QtPrinterService() {
  if (painter_) {
    Cancel();
    painter_.reset();
  }
}

bool QtPrinterService::HasPrinter() const {
  if (pdf_writer_) return true;
  return printer_->outputFormat() == QPrinter::NativeFormat && !printer_->printerName().isEmpty();
}

void QtPrinterService::RequirePrinter() const {
  if (!HasPrinter()) Fail(QStringLiteral("There is no default printer currently selected"));
}

TPrinterDevice QtPrinterService::GetPrinterDevice() {
  RequirePrinter();
  TPrinterDevice d;
  d.Device = pdf_writer_ ? QString::fromLatin1(kPdfWriter) : printer_->printerName();
  d.Driver = pdf_writer_ ? QString::fromLatin1(kPdfWriter) : QStringLiteral("CUPS");
  d.Port = port_;
  d.Settings = reinterpret_cast<std::uintptr_t>(printer_.get());
  return d;
}

void QtPrinterService::SetPrinterDevice(const TPrinterDevice& device) {
  if (painter_) Fail(QStringLiteral("Printer is printing"));
  bool had = HasPrinter();
  QPageLayout::Orientation orientation =
      had ? printer_->pageLayout().orientation() : QPageLayout::Portrait;
  if (device.Device == QLatin1String(kPdfWriter)) {
    if (!pdf_writer_) printer_->setOutputFormat(QPrinter::PdfFormat);
    pdf_writer_ = true;
  } else if (pdf_writer_ || device.Device != printer_->printerName()) {
    if (QPrinterInfo::printerInfo(device.Device).isNull())
      Fail(QStringLiteral("Printer selected is not valid"));
    if (printer_->outputFormat() != QPrinter::NativeFormat)
      printer_->setOutputFormat(QPrinter::NativeFormat);
    printer_->setPrinterName(device.Device);
    if (printer_->outputFormat() != QPrinter::NativeFormat ||
        printer_->printerName() != device.Device)
      Fail(QStringLiteral("Printer selected is not valid"));
    pdf_writer_ = false;
  }
  port_ = device.Port;
  if (had) printer_->setPageOrientation(orientation);
}

TPrinterOrientation QtPrinterService::PrinterOrientation() {
  RequirePrinter();
  return printer_->pageLayout().orientation() == QPageLayout::Landscape ? poLandscape : poPortrait;
}

void QtPrinterService::SetPrinterOrientation(TPrinterOrientation orientation) {
  RequirePrinter();
  if (painter_) Fail(QStringLiteral("Printer is printing"));
  if (!printer_->setPageOrientation(orientation == poLandscape ? QPageLayout::Landscape
                                                               : QPageLayout::Portrait))
    Fail(QStringLiteral("The printer does not support this orientation"));
}

QPoint QtPrinterService::PrinterResolution() {
  RequirePrinter();
  return QPoint(printer_->logicalDpiX(), printer_->logicalDpiY());
}

QPoint QtPrinterService::QueryPhysicalPageSize() {
  RequirePrinter();
  QRect full = printer_->pageLayout().fullRectPixels(printer_->resolution());
  return QPoint(full.width(), full.height());
}

QPoint QtPrinterService::QueryPrintingOffset() {
  RequirePrinter();
  QPageLayout layout = printer_->pageLayout();
  int res = printer_->resolution();
  QRect full = layout.fullRectPixels(res);
  QRect paint = layout.paintRectPixels(res);
  return paint.topLeft() - full.topLeft();
}

TSurface& QtPrinterService::PrinterSurface() { return *surface_; }

void QtPrinterService::PrinterBeginDoc() {
  RequirePrinter();
  if (painter_) Fail(QStringLiteral("Printing in progress"));
  QString dir;
  job_target_.clear();
  job_queue_.clear();
  if (!port_.isEmpty()) {
    job_target_ = QFileInfo(port_).absoluteFilePath();
    dir = QFileInfo(job_target_).absolutePath();
    if (!dialog_port_.isEmpty() && port_ == dialog_port_ && ++dialog_jobs_ > 1)
      job_target_ = NumberedFile(job_target_, &dialog_jobs_);
  } else if (pdf_writer_) {
    Fail(QStringLiteral("The PDF printer needs an output file"));
  } else {
    job_queue_ = printer_->printerName();
    dir = QDir::tempPath();
  }
  if (!job_target_.isEmpty()) {
    job_file_ = CreateOutputJobFile(dir);
  } else {
    // Spool data for the queue stays private to the user.
    QTemporaryFile tmp(dir + QStringLiteral("/.pagewright-XXXXXX.tmp"));
    tmp.setAutoRemove(false);
    if (tmp.open()) job_file_ = tmp.fileName();
  }
  if (job_file_.isEmpty()) Fail(QStringLiteral("Cannot create the print file in ") + dir);
  printer_->setDocName(title_);
  printer_->setOutputFileName(job_file_);
  abort_marked_ = false;
  cancelled_ = false;
  painter_ = std::make_unique<QPainter>();
  if (!painter_->begin(printer_.get())) {
    painter_.reset();
    QFile::remove(job_file_);
    job_file_.clear();
    Fail(QStringLiteral("The print job could not be started"));
  }
}

void QtPrinterService::HandOver() {
  QCoreApplication::processEvents();
  if (abort_marked_ && !cancelled_) Cancel();
}

void QtPrinterService::Cancel() {
  cancelled_ = true;
  if (painter_ && painter_->isActive()) painter_->end();
  if (!job_file_.isEmpty()) QFile::remove(job_file_);
}

void QtPrinterService::PrinterNewPage() {
  if (!painter_) Fail(QStringLiteral("Printer is not currently printing"));
  HandOver();
  if (cancelled_) return;
  if (!printer_->newPage()) Fail(QStringLiteral("The printer refused a new page"));
}

void QtPrinterService::PrinterEndDoc() {
  if (!painter_) Fail(QStringLiteral("Printer is not currently printing"));
  HandOver();
  bool ok = cancelled_ || painter_->end();
  painter_.reset();
  if (!pdf_writer_) printer_->setOutputFileName(QString());
  QString file = job_file_;
  job_file_.clear();
  if (cancelled_) {
    cancelled_ = false;
    abort_marked_ = false;
    return;
  }
  if (!ok) {
    QFile::remove(file);
    Fail(QStringLiteral("The print job could not be completed"));
  }
  if (!job_target_.isEmpty()) {
    if (std::rename(QFile::encodeName(file).constData(),
                    QFile::encodeName(job_target_).constData()) != 0) {
      QFile::remove(file);
      Fail(QStringLiteral("Cannot write the print file ") + job_target_);
    }
    return;
  }
  QStringList args{QStringLiteral("-d"), job_queue_,
                   QStringLiteral("-t"), title_.isEmpty() ? QStringLiteral("Untitled") : title_,
                   QStringLiteral("-n"), QString::number(std::max(1, printer_->copyCount()))};
  if (printer_->collateCopies()) args << QStringLiteral("-o") << QStringLiteral("collate=true");
  switch (printer_->duplex()) {
    case QPrinter::DuplexLongSide:
      args << QStringLiteral("-o") << QStringLiteral("sides=two-sided-long-edge");
      break;
    case QPrinter::DuplexShortSide:
      args << QStringLiteral("-o") << QStringLiteral("sides=two-sided-short-edge");
      break;
    default:
      break;
  }
  args << QStringLiteral("--") << file;
  QProcess lp;
  lp.start(QStringLiteral("lp"), args);
  bool done = lp.waitForStarted(10000) && lp.waitForFinished(60000);
  QString err = QString::fromLocal8Bit(lp.readAllStandardError()).trimmed();
  QFile::remove(file);
  if (!done || lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0)
    Fail(QStringLiteral("The queue refused the print job") +
         (err.isEmpty() ? QString() : QStringLiteral(": ") + err));
}

void QtPrinterService::PrinterAbort() {
  if (painter_) abort_marked_ = true;
}

int QtPrinterService::ScreenPixelsPerInch() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? Round(screen->logicalDotsPerInchY()) : 96;
}

bool QtPrinterService::ExecPrintDialog(QWidget* parent) {
  if (painter_) Fail(QStringLiteral("Printer is printing"));
  if (!port_.isEmpty()) printer_->setOutputFileName(port_);
  QPrintDialog dialog(printer_.get(), parent);
  dialog.setObjectName(QStringLiteral("PrintDialog"));
  int result = platform::dialogs().Exec(dialog);
  if (result != QDialog::Accepted) {
    if (!pdf_writer_) printer_->setOutputFileName(QString());
    return false;
  }
  pdf_writer_ = printer_->outputFormat() == QPrinter::PdfFormat;
  port_ = printer_->outputFileName();
  dialog_port_ = port_;
  dialog_jobs_ = 0;
  if (!pdf_writer_) printer_->setOutputFileName(QString());
  return true;
}

}  // namespace reportengine
