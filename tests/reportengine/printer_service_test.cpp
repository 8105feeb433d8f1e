// The program-wide printer service: installing a double, and the print
// dialog going through the Dialogs service for both implementations.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPrintDialog>
#include <QPrinter>

#include "reportengine/qt_printer_service.h"
#include "reportengine/report_errors.h"
#include "support/scripted_dialogs.h"
#include "support/test_printer.h"

namespace reportengine {
namespace {

TEST(PrinterService, ADoubleIsInForceWhileItLives) {
  TPrinterService* real = &printer();
  {
    TestPrinter double_printer;
    EXPECT_EQ(&printer(), &double_printer);
  }
  EXPECT_EQ(&printer(), real);
  EXPECT_NE(dynamic_cast<QtPrinterService*>(real), nullptr);
  // Doubles nest: each puts back the one before it.
  TestPrinter outer;
  {
    TestPrinter inner;
    EXPECT_EQ(&printer(), &inner);
  }
  EXPECT_EQ(&printer(), &outer);
}

TEST(PrinterService, TheDoubleFindsTextsByContentAndPage) {
  TestPrinter p;
  p.PrinterBeginDoc();
  p.PrinterSurface().TextOut(10, 20, "first");
  p.PrinterNewPage();
  p.PrinterSurface().TextOut(30, 40, "second");
  p.PrinterEndDoc();
  ASSERT_NE(p.FindText("second"), nullptr);
  EXPECT_EQ(p.FindText("second")->page, 2);
  EXPECT_EQ(p.FindText("second")->pos, QPoint(30, 40));
  EXPECT_EQ(p.FindText("missing"), nullptr);
  EXPECT_EQ(p.TextsOnPage(1).size(), 1u);
  EXPECT_EQ(p.last_job().pages.size(), 2u);
  // Drawing after the job is closed fails like the real printer.
  EXPECT_THROW(p.PrinterSurface().TextOut(0, 0, "late"), PrinterError);
}

TEST(PrinterService, ThePrintDialogIsAnsweredThroughTheDialogsService) {
  testing_support::ScriptedDialogs dialogs;
  QtPrinterService real;
  TestPrinter fake;
  for (TPrinterService* service :
       {static_cast<TPrinterService*>(&real), static_cast<TPrinterService*>(&fake)}) {
    dialogs.Clear();
    dialogs.AnswerModal([](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_FALSE(service->ExecPrintDialog(nullptr));
    dialogs.AnswerModal([](QDialog&) { return int(QDialog::Accepted); });
    EXPECT_TRUE(service->ExecPrintDialog(nullptr));
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].kind, testing_support::ShownBox::kModal);
    EXPECT_EQ(dialogs.shown()[0].text, "PrintDialog");
  }
  EXPECT_EQ(fake.print_dialogs, 2);
}

TEST(PrinterService, PrintingToAFileInTheDialogSelectsThePdfWriter) {
  testing_support::ScriptedDialogs dialogs;
  QtPrinterService real;
  dialogs.AnswerModal([](QDialog& d) {
    auto* pd = dynamic_cast<QPrintDialog*>(&d);
    if (!pd) return int(QDialog::Rejected);
    pd->printer()->setOutputFormat(QPrinter::PdfFormat);
    pd->printer()->setOutputFileName(QStringLiteral("/tmp/chosen.pdf"));
    return int(QDialog::Accepted);
  });
  ASSERT_TRUE(real.ExecPrintDialog(nullptr));
  TPrinterDevice d = real.GetPrinterDevice();
  EXPECT_EQ(d.Device, QtPrinterService::kPdfWriter);
  EXPECT_EQ(d.Port, "/tmp/chosen.pdf");
}

}  // namespace
}  // namespace reportengine
