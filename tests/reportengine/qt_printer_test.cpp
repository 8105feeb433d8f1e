// The real printer service over Qt PrintSupport: a report run to a print
// file through Qt's PDF writer (checked with pdfinfo and pdftotext from
// poppler-utils), abort leaving no output, and printing to a CUPS queue when
// one is installed.
//
// The queue test runs only when TABULON_TEST_QUEUE names a CUPS queue.  A
// private scheduler is enough: a cupsd started with its own cupsd.conf
// (Listen on a socket of its own) and cups-files.conf, CUPS_SERVER set to
// that socket, and a raw queue made with lpadmin -p NAME -E -v file:///...;
// PreserveJobFiles Yes keeps the submitted PDF for inspection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <filesystem>

#include "reportengine/abortfrm.h"
#include "reportengine/pagewright.h"
#include "reportengine/preview.h"
#include "reportengine/qt_printer_service.h"
#include "reportengine/report_errors.h"
#include "support/dir_snapshot.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace reportengine {
namespace {

bool HaveTool(const QString& tool) {
  QProcess p;
  p.start(tool, {QStringLiteral("-v")});
  return p.waitForStarted(5000) && p.waitForFinished(5000);
}

QString RunTool(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

QString Normalised(QString s) {
  return s.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

class QtPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<QtPrinterService>();
    SetPrinterService(service.get());
  }
  void TearDown() override {
    SetPrinterService(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void SelectPdfWriter(const QString& port = QString()) {
    service->SetPrinterDevice(
        TPrinterDevice{QtPrinterService::kPdfWriter, QtPrinterService::kPdfWriter, port, 0});
  }
  // Three pages, each with a heading line and a rule.
  static void ThreePages(TPagewright& pw) {
    pw.BeginReport();
    pw.SetFont(QStringLiteral("Arial"), 12);
    pw.AddTab(4.0f, 1);
    for (int p = 1; p <= 3; ++p) {
      if (p > 1) pw.NewPage();
      pw.PrintText(QStringLiteral("Structure report page %1").arg(p));
      pw.PrintTab(1, QStringLiteral("right%1").arg(p));
      pw.NewLine();
      pw.DrawRule();
      pw.NewLine();
    }
    pw.EndReport();
  }

  std::unique_ptr<QtPrinterService> service;
  testing_support::ScriptedDialogs dialogs;
  testing_support::TempDir dir;
};

TEST_F(QtPrinter, AFileRunWritesAThreePagePdfWithItsText) {
  if (!HaveTool("pdfinfo") || !HaveTool("pdftotext"))
    GTEST_SKIP() << "poppler-utils (pdfinfo, pdftotext) is not installed";
  SelectPdfWriter(QStringLiteral("/dev/null/never-used"));
  QString out = QString::fromStdString(dir / "report.prn");
  TPagewright pw;
  pw.SetDestination(dFile);
  pw.SetFileName(out);
  pw.SetTitle(QStringLiteral("Three pages"));
  pw.SetOrientation(poPortrait);
  ThreePages(pw);
  ASSERT_TRUE(dialogs.shown().empty()) << dialogs.shown().front().text.toStdString();
  ASSERT_TRUE(QFileInfo::exists(out));
  EXPECT_EQ(pw.PageTotal(), 3);
  // The port is back after the run.
  EXPECT_EQ(service->GetPrinterDevice().Port, "/dev/null/never-used");
  QString info = RunTool("pdfinfo", {out});
  EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+3\\b"))) << info.toStdString();
  QString text = Normalised(RunTool("pdftotext", {"-layout", out, "-"}));
  for (int p = 1; p <= 3; ++p)
    EXPECT_TRUE(text.contains(QStringLiteral("Structure report page %1 right%1").arg(p)))
        << text.toStdString();
  // No temporary files are left beside the output.
  EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden),
            QStringList{"report.prn"});
}

TEST_F(QtPrinter, TheDefaultPrintFileIsInTheCurrentDirectory) {
  SelectPdfWriter();
  QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path())));
  TPagewright pw;
  pw.SetDestination(dFile);
  ThreePages(pw);
  QDir::setCurrent(cwd);
  EXPECT_TRUE(dialogs.shown().empty());
  QFile f(QString::fromStdString(dir / "pagewright.prn"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.read(5) == "%PDF-");
}

TEST_F(QtPrinter, PageGeometryComesFromThePrinter) {
  SelectPdfWriter();
  QPoint r = service->PrinterResolution();
  EXPECT_EQ(r, QPoint(1200, 1200));  // HighResolution
  QPoint page = service->QueryPhysicalPageSize();
  QPoint off = service->QueryPrintingOffset();
  EXPECT_GT(page.x(), 8 * 1200);
  EXPECT_GT(page.y(), page.x());
  EXPECT_GE(off.x(), 0);
  service->SetPrinterOrientation(poLandscape);
  EXPECT_EQ(service->PrinterOrientation(), poLandscape);
  EXPECT_EQ(service->QueryPhysicalPageSize(), QPoint(page.y(), page.x()));
  // The orientation survives a change of port.
  SelectPdfWriter(QStringLiteral("x.prn"));
  EXPECT_EQ(service->PrinterOrientation(), poLandscape);
}

TEST_F(QtPrinter, AnAbortedFileJobLeavesTheEarlierFileAlone) {
  SelectPdfWriter();
  QString out = QString::fromStdString(dir / "kept.prn");
  {
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("earlier content");
  }
  TPagewright pw;
  pw.SetDestination(dFile);
  pw.SetFileName(out);
  pw.BeginReport();
  ASSERT_NE(AbortForm, nullptr);
  ASSERT_TRUE(service->PrinterPrinting());
  pw.SetFont(QStringLiteral("Arial"), 10);
  pw.PrintText(QStringLiteral("first page"));
  AbortForm->BitBtn1Click();  // the click the hand-over would deliver
  pw.NewPage();
  pw.PrintText(QStringLiteral("second page"));
  pw.EndReport();
  EXPECT_TRUE(dialogs.shown().empty());
  EXPECT_FALSE(service->PrinterPrinting());
  EXPECT_EQ(AbortForm, nullptr);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "earlier content");
  EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden),
            QStringList{"kept.prn"});
}

TEST_F(QtPrinter, FailuresArePrinterErrors) {
  // Drawing without a job.
  SelectPdfWriter();
  EXPECT_THROW(service->PrinterSurface().TextOut(0, 0, "x"), PrinterError);
  EXPECT_THROW(service->PrinterNewPage(), PrinterError);
  EXPECT_THROW(service->PrinterEndDoc(), PrinterError);
  // The PDF writer without an output file cannot print.
  EXPECT_THROW(service->PrinterBeginDoc(), PrinterError);
  EXPECT_FALSE(service->PrinterPrinting());
  // An unknown queue is refused and the selection stays.
  EXPECT_THROW(service->SetPrinterDevice(TPrinterDevice{"no such queue 42", "CUPS", "", 0}),
               PrinterError);
  EXPECT_EQ(service->GetPrinterDevice().Device, QtPrinterService::kPdfWriter);
  // A print file in a directory that does not exist.
  SelectPdfWriter(QString::fromStdString(dir / "missing/dir/out.prn"));
  EXPECT_THROW(service->PrinterBeginDoc(), PrinterError);
}

// Printing to a file chosen in the print dialog: a run prints several jobs
// there (a structure report per table, then the summary), and each keeps
// its own file instead of replacing the one before.
TEST_F(QtPrinter, JobsToTheDialogsFileEachKeepTheirOwnFile) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils (pdftotext) is not installed";
  const QString chosen = QString::fromStdString(dir / "run.pdf");
  testing_support::WriteFileBytes(dir / "run-2.pdf", "an older file");  // kept
  dialogs.AnswerModal([&](QDialog& d) {
    auto* pd = qobject_cast<QPrintDialog*>(&d);
    EXPECT_NE(pd, nullptr);
    if (!pd) return int(QDialog::Rejected);
    pd->printer()->setOutputFormat(QPrinter::PdfFormat);
    pd->printer()->setOutputFileName(chosen);
    return int(QDialog::Accepted);
  });
  ASSERT_TRUE(service->ExecPrintDialog(nullptr));
  for (int job = 1; job <= 3; ++job) {
    TPagewright pw;
    pw.SetDestination(dPrinter);
    pw.BeginReport();
    pw.SetFont(QStringLiteral("Arial"), 12);
    pw.PrintText(QStringLiteral("job %1").arg(job));
    pw.EndReport();
  }
  EXPECT_TRUE(dialogs.Texts(testing_support::ShownBox::kPlain).empty());
  const struct {
    const char* file;
    const char* text;
  } expected[] = {{"run.pdf", "job 1"}, {"run-3.pdf", "job 2"}, {"run-4.pdf", "job 3"}};
  for (const auto& e : expected)
    EXPECT_EQ(Normalised(RunTool("pdftotext", {QString::fromStdString(dir / e.file), "-"})), e.text)
        << e.file;
  EXPECT_EQ(testing_support::ReadFileBytes(dir / "run-2.pdf"), "an older file");
}

// With no CUPS queue Qt's PDF writer is the current printer: the preview
// window's stored settings (SummaryReport's landscape) reach it at start-up
// without any box, and a run needs only the output file.
TEST_F(QtPrinter, WithNoQueueThePdfWriterIsTheCurrentPrinter) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer queue is installed";
  EXPECT_EQ(service->GetPrinterDevice().Device, QtPrinterService::kPdfWriter);
  EXPECT_EQ(service->GetPrinterDevice().Port, "");
  EXPECT_EQ(service->PrinterResolution(), QPoint(1200, 1200));
  EXPECT_FALSE(service->PrinterPrinting());
  {
    std::unique_ptr<TfmPreview> window = CreatePreviewWindow();
    EXPECT_TRUE(dialogs.shown().empty()) << dialogs.shown().front().text.toStdString();
    EXPECT_EQ(service->PrinterOrientation(), poLandscape);
    EXPECT_EQ(window->SummaryReport->Orientation(), poLandscape);
  }
  // Without an output file a printer run is reported and prints nothing.
  TPagewright pw;
  pw.SetDestination(dPrinter);
  pw.BeginReport();
  pw.EndReport();
  EXPECT_EQ(dialogs.Texts(testing_support::ShownBox::kPlain),
            (std::vector<QString>{"Unhandled Exception occurred", "Unhandled Exception occurred"}));
  // With one it prints.
  const QString out = QString::fromStdString(dir / "summary.pdf");
  SelectPdfWriter(out);
  ThreePages(pw);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.read(5) == "%PDF-");
}

// A print file gets the permissions of any new file under the user's umask,
// whether it is new or replaces an older file; no temporary file is left.
TEST_F(QtPrinter, PrintFilesGetTheModeOfTheUmask) {
  SelectPdfWriter();
  const mode_t saved = ::umask(022);
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    const std::string out = dir / "report.pdf";
    for (bool replace : {false, true}) {
      if (replace) ::chmod(out.c_str(), 0600);
      TPagewright pw;
      pw.SetDestination(dFile);
      pw.SetFileName(QString::fromStdString(out));
      ThreePages(pw);
      struct stat st {};
      ASSERT_EQ(::stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << (replace ? "replaced" : "new");
    }
    std::filesystem::remove(out);
  }
  ::umask(saved);
  EXPECT_TRUE(dialogs.shown().empty()) << dialogs.shown().front().text.toStdString();
  EXPECT_TRUE(
      QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(QtPrinter, PrintsToACupsQueueWhenOneIsInstalled) {
  QList<QPrinterInfo> queues = QPrinterInfo::availablePrinters();
  const char* wanted = std::getenv("TABULON_TEST_QUEUE");
  if (!wanted) GTEST_SKIP() << "set TABULON_TEST_QUEUE to a CUPS queue to print on it";
  QPrinterInfo queue = QPrinterInfo::printerInfo(QString::fromLocal8Bit(wanted));
  if (queue.isNull()) GTEST_SKIP() << "no CUPS queue named " << wanted;
  service->SetPrinterDevice(TPrinterDevice{queue.printerName(), "CUPS", "", 0});
  EXPECT_EQ(service->GetPrinterDevice().Device, queue.printerName());
  TPagewright pw;
  pw.SetDestination(dPrinter);
  pw.SetTitle(QStringLiteral("Tabulon queue test"));
  auto jobs = [&] {
    return RunTool("lpstat", {"-W", "all", "-o", queue.printerName()})
        .split('\n', Qt::SkipEmptyParts)
        .size();
  };
  qsizetype before = jobs();
  ThreePages(pw);
  EXPECT_TRUE(dialogs.shown().empty()) << dialogs.shown().front().text.toStdString();
  EXPECT_EQ(jobs(), before + 1);
  // An aborted job never reaches the queue.
  pw.BeginReport();
  pw.PrintText(QStringLiteral("dropped"));
  ASSERT_NE(AbortForm, nullptr);
  AbortForm->BitBtn1Click();
  pw.NewPage();
  pw.EndReport();
  EXPECT_EQ(jobs(), before + 1);
  EXPECT_TRUE(dialogs.shown().empty());
}

}  // namespace
}  // namespace reportengine
