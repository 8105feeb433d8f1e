// The program on a machine without any CUPS queue (every fresh machine):
// the main and preview windows come up with the real printer service and
// show no box, and a run with "Print Table Structures" ticked offers the
// print dialog on the PDF printer, whose file receives the report with the
// permissions of a new file under the user's umask.  Skips where a queue is
// installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QPushButton>
#include <filesystem>

#include "private_cups.h"
#include "reportengine/printer_service.h"
#include "reportengine/qt_printer_service.h"
#include "run_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ShownBox;

// The print dialog as the user meets it: the printer it offers, then the
// file named in its own file box and OK.
struct DialogSeen {
  QString printer;
};
int ChooseFile(QDialog& dialog, const QString& file, DialogSeen* seen) {
  EXPECT_TRUE(qobject_cast<QPrintDialog*>(&dialog)) << dialog.metaObject()->className();
  dialog.show();  // the dialog sets its controls from the printer as it is shown
  QCoreApplication::processEvents();
  for (QComboBox* box : dialog.findChildren<QComboBox*>())
    if (box->objectName() == QStringLiteral("printers")) seen->printer = box->currentText();
  auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("filename"));
  EXPECT_NE(name, nullptr) << "the print dialog has no file box";
  if (!name) return QDialog::Rejected;
  name->setText(file);
  dialog.accept();
  return dialog.result();
}

TEST(NoQueue, StartsWithoutABoxAndPrintsTheStructureToThePdfPrinter) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer queue is installed";
  ASSERT_EQ(reportengine::InstalledPrinterService(), nullptr);  // the real printer
  testing_support::TempDir tables, out;
  reports_testing::MakeParts(tables / "PARTS.DBF", 3);
  const QString file = QString::fromStdString(out / "parts.pdf");
  testing_support::ScriptedDialogs dialogs;
  DialogSeen seen;
  dialogs.AnswerModal([&](QDialog& d) { return ChooseFile(d, file, &seen); });
  const mode_t saved_mask = ::umask(027);

  {
    reports_testing::PrintingProgram p;
    EXPECT_TRUE(dialogs.shown().empty()) << dialogs.shown().front().text.toStdString();
    EXPECT_EQ(reportengine::printer().GetPrinterDevice().Device,
              reportengine::QtPrinterService::kPdfWriter);
    EXPECT_EQ(reportengine::printer().PrinterOrientation(), reportengine::poLandscape);

    p.AddAllFrom(tables.path());
    p.fmChoose->ckPrintStr->setChecked(true);
    ASSERT_TRUE(p.fmChoose->btPerform->isEnabled());
    p.fmChoose->btPerform->click();
    EXPECT_EQ(p.fmChoose->lblStatus->text(), "Status: Idle");
  }
  ::umask(saved_mask);

  ASSERT_EQ(dialogs.shown().size(), 1u) << dialogs.shown().back().text.toStdString();
  EXPECT_EQ(dialogs.shown()[0].kind, ShownBox::kModal);
  EXPECT_EQ(seen.printer, "Print to File (PDF)");
  struct stat st {};
  ASSERT_EQ(::stat(file.toLocal8Bit().constData(), &st), 0) << "no report in " << out.path();
  EXPECT_EQ(st.st_mode & 07777, 0640);
  if (!fs::exists("/usr/bin/pdftotext"))
    GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  std::string text;
  ASSERT_EQ(reports_testing::RunProgram({"/usr/bin/pdftotext", file.toStdString(), "-"}, {}, &text),
            0);
  for (const char* piece : {"Table Name:", "PARTS.DBF", "FIELD INFORMATION", "PRICE"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
}

}  // namespace
