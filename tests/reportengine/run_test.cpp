// The report run on the test printer: page counting, the progress dialog and
// its texts, the print file destination with the port put back, Abort, and
// failures that close the dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "pagewright_fixture.h"
#include "reportengine/report_errors.h"

namespace reportengine {
namespace {

class Run : public PagewrightTest {
 protected:
  void SetUp() override {
    PagewrightTest::SetUp();
    pw->SetDestination(dPrinter);
  }
  QString Label(int n) const {
    if (!AbortForm) return QStringLiteral("<no dialog>");
    return (n == 1 ? AbortForm->Label1 : n == 2 ? AbortForm->Label2 : AbortForm->Label3)->text();
  }
};

TEST_F(Run, ThreePagesCountAndTheTotalChangesOnlyAtTheEnd) {
  pw->SetTitle("Three");
  pw->BeginReport();
  pw->SetFont("Arial", 10);
  pw->PrintText("one");
  pw->NewPage();
  pw->PrintText("two");
  pw->NewPage();
  pw->PrintText("three");
  EXPECT_EQ(pw->PageNum(), 3);
  EXPECT_EQ(pw->PageTotal(), 1);
  EXPECT_TRUE(pw->Running());
  pw->EndReport();
  EXPECT_EQ(pw->PageNum(), 3);
  EXPECT_EQ(pw->PageTotal(), 3);
  EXPECT_FALSE(pw->Running());
  ASSERT_EQ(printer_double.jobs.size(), 1u);
  const TestJob& job = printer_double.last_job();
  EXPECT_TRUE(job.closed);
  EXPECT_EQ(job.pages.size(), 3u);
  EXPECT_EQ(job.title, "Three");
  for (int p = 1; p <= 3; ++p) {
    auto texts = printer_double.TextsOnPage(p);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].pos, QPoint(pw->LeftEdge(), pw->TopEdge()));  // top of each page
  }
  // A new run starts at page 1 again; CurrentPage is left alone.
  pw->BeginReport();
  EXPECT_EQ(pw->PageNum(), 1);
  EXPECT_EQ(pw->LineCount(), 0);
  EXPECT_EQ(pw->PageTotal(), 3);
  pw->EndReport();
  EXPECT_EQ(pw->PageTotal(), 1);
  EXPECT_TRUE(Plain().empty());
}

TEST_F(Run, TheProgressDialogTellsPageTitleAndDestination) {
  printer_double.device.Device = "LaserJet";
  printer_double.device.Port = "LPT1:";
  pw->SetTitle("Printing Structure of CUSTOMER.DB");
  pw->BeginReport();
  ASSERT_NE(AbortForm, nullptr);
  EXPECT_TRUE(AbortForm->isVisible());
  EXPECT_FALSE(AbortForm->isModal());
  EXPECT_EQ(AbortForm->windowTitle(), "Printing...");
  EXPECT_EQ(AbortForm->size(), QSize(446, 112));
  EXPECT_EQ(AbortForm->BitBtn1->text(), "Abort");
  EXPECT_EQ(AbortForm->BitBtn1->geometry(), QRect(176, 80, 89, 27));
  EXPECT_EQ(AbortForm->Label1->geometry(), QRect(16, 16, 409, 17));
  EXPECT_EQ(Label(1), "Now printing page 1 of");
  EXPECT_EQ(Label(2), "\"Printing Structure of CUSTOMER.DB\" on");
  EXPECT_EQ(Label(3), "LaserJet to LPT1:");
  pw->NewPage();
  EXPECT_EQ(Label(1), "Now printing page 2 of");
  pw->NewPage();
  EXPECT_EQ(Label(1), "Now printing page 3 of");
  QPointer<TAbortForm> form = AbortForm;
  pw->EndReport();
  EXPECT_EQ(AbortForm, nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

TEST_F(Run, AnEmptyTitleIsUntitledAndTheJobTitleIsSetForThePrinterOnly) {
  printer_double.SetPrinterTitle("earlier job");
  pw->SetDestination(dFile);
  pw->SetFileName("out.prn");
  pw->SetTitle("");
  pw->BeginReport();
  EXPECT_EQ(Label(2), "\"Untitled\" on");
  pw->EndReport();
  EXPECT_EQ(printer_double.last_job().title, "earlier job");
  pw->SetDestination(dPrinter);
  pw->BeginReport();
  pw->EndReport();
  EXPECT_EQ(printer_double.last_job().title, "");
}

TEST_F(Run, TheFileDestinationRedirectsThePortAndPutsItBack) {
  printer_double.device.Port = "LPT1:";
  struct Case {
    QString file_name;
    QString port;
  } cases[] = {{"", "pagewright.prn"}, {"/tmp/report.prn", "/tmp/report.prn"}};
  for (const auto& c : cases) {
    pw->SetDestination(dFile);
    pw->SetFileName(c.file_name);
    pw->BeginReport();
    EXPECT_EQ(Label(3), "Test Printer to FILE:");
    EXPECT_EQ(printer_double.device.Port, c.port);
    EXPECT_EQ(pw->SavedPort(), "LPT1:");
    pw->PrintText("to a file");
    pw->EndReport();
    EXPECT_EQ(printer_double.last_job().device.Port, c.port);
    EXPECT_TRUE(printer_double.last_job().closed);
    EXPECT_EQ(printer_double.device.Port, "LPT1:");
    EXPECT_EQ(printer_double.device.Device, "Test Printer");
    EXPECT_EQ(printer_double.device.Settings, 1u);
  }
}

TEST_F(Run, AbortWithoutAJobDoesNothing) {
  TAbortForm form(nullptr);
  form.BitBtn1->click();
  EXPECT_EQ(printer_double.abort_calls, 0);
  EXPECT_TRUE(printer_double.jobs.empty());
}

TEST_F(Run, AbortDuringAJobCancelsItAndTheRunEndsNormally) {
  bool clicked = false;
  printer_double.on_handover = [&] {
    if (AbortForm && !clicked) AbortForm->BitBtn1->click();
    clicked = true;
  };
  pw->BeginReport();
  pw->SetFont("Arial", 10);
  pw->PrintText("page one");
  pw->NewPage();                  // the click is seen here
  EXPECT_NE(AbortForm, nullptr);  // the dialog stays open
  pw->PrintText("page two");
  pw->NewPage();
  pw->PrintText("page three");
  pw->EndReport();
  EXPECT_EQ(printer_double.abort_calls, 1);
  EXPECT_TRUE(printer_double.last_job().cancelled);
  EXPECT_FALSE(printer_double.last_job().closed);
  EXPECT_FALSE(printer_double.PrinterPrinting());
  EXPECT_EQ(AbortForm, nullptr);
  EXPECT_EQ(pw->PageTotal(), 3);
  EXPECT_TRUE(Plain().empty());
}

TEST_F(Run, AFailureClosesTheDialogAndLaterPagesLeaveItAlone) {
  printer_double.fail.insert("PrinterNewPage");
  pw->BeginReport();
  QPointer<TAbortForm> form = AbortForm;
  ASSERT_FALSE(form.isNull());
  pw->NewPage();
  EXPECT_EQ(Plain(), std::vector<QString>{"Unhandled Exception occurred"});
  EXPECT_EQ(AbortForm, nullptr);
  EXPECT_FALSE(form->isVisible());
  pw->NewPage();  // no dialog text changes, nothing shown
  EXPECT_EQ(Plain().size(), 1u);
  pw->EndReport();
  EXPECT_EQ(pw->PageTotal(), 3);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

TEST_F(Run, EachGuardedPrinterStepIsReportedOnItsOwn) {
  for (const char* op :
       {"GetPrinterDevice", "SetPrinterDevice", "PrinterBeginDoc", "PrinterEndDoc"}) {
    dialogs.Clear();
    printer_double.fail.insert(op);
    pw->SetDestination(dFile);
    pw->BeginReport();
    pw->EndReport();
    EXPECT_FALSE(printer_double.PrinterPrinting()) << op;
    EXPECT_EQ(AbortForm, nullptr) << op;
    EXPECT_FALSE(Plain().empty()) << op;
    EXPECT_EQ(Plain().front(), "Unhandled Exception occurred") << op;
    EXPECT_TRUE(printer_double.fail.empty()) << op;
  }
}

TEST_F(Run, ABeginWhileAJobIsOpenIsAPrinterFailure) {
  TPagewright other;
  other.SetDestination(dPrinter);
  pw->BeginReport();
  other.BeginReport();
  EXPECT_EQ(Plain(), std::vector<QString>{"Unhandled Exception occurred"});
  other.PrintText("goes into the open job");
  other.EndReport();
  EXPECT_EQ(printer_double.jobs.size(), 1u);
  pw->EndReport();
}

TEST_F(Run, OnPrintComesFirstAndItsFailureReachesTheCaller) {
  TPagewright* sender = nullptr;
  bool running_at_call = true;
  pw->OnPrint = [&](TPagewright* s) {
    sender = s;
    running_at_call = s->Running();
  };
  pw->BeginReport();
  EXPECT_EQ(sender, pw.get());
  EXPECT_FALSE(running_at_call);
  pw->EndReport();
  pw->OnPrint = [](TPagewright*) { throw std::runtime_error("handler failed"); };
  EXPECT_THROW(pw->BeginReport(), std::runtime_error);
  EXPECT_FALSE(pw->Running());
  EXPECT_FALSE(printer_double.PrinterPrinting());
}

TEST_F(Run, PreviewNeedsNoJobAndClearsTheImageWithOrWithoutAFrame) {
  pw->SetDestination(dPreview);
  for (bool border : {false, true}) {
    pw->SetPageBorder(border);
    pw->BeginReport();
    EXPECT_EQ(AbortForm, nullptr);
    EXPECT_FALSE(printer_double.PrinterPrinting());
    const QImage& img = pw->PageImage();
    QRgb corner = img.pixel(0, 0), inside = img.pixel(10, 10);
    QRgb far_corner = img.pixel(img.width() - 1, img.height() - 1);
    EXPECT_EQ(inside, qRgb(255, 255, 255));
    EXPECT_EQ(corner, border ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) << border;
    EXPECT_EQ(far_corner, border ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) << border;
    EXPECT_EQ(pw->DrawSurface()->Pen.Color, QColor(Qt::black));
    pw->EndReport();
  }
  EXPECT_TRUE(printer_double.jobs.empty());
}

}  // namespace
}  // namespace reportengine
