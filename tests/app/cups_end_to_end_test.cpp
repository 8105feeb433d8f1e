// End to end on a real printer: a private CUPS scheduler with a queue that
// keeps every job's PDF, the program's main window and preview window with
// the real printer service, a run with "Print Table Structures" and "Print
// Summary Report" ticked on real dBASE tables, the queue chosen in the print
// dialog, and the printed text read back with pdftotext.
//
// The run happens in a child process (this test binary again, filtered to
// the child test) so that the printing system there starts with the private
// scheduler in its environment; the parent starts and stops the scheduler
// and reads the jobs.  Skips, saying why, where cups cannot run.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPrintDialog>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "private_cups.h"
#include "reports/regional_format.h"
#include "run_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reports_testing::PrivateCups;
using reports_testing::RunProgram;

constexpr const char* kChildDirVar = "TABULON_PRINT_E2E_TABLES";
constexpr const char* kKeepVar = "TABULON_PRINT_E2E_KEEP";  // folder to copy the jobs' PDFs to

// Picks `queue` in the print dialog's printer list (which starts on the
// scheduler's default, another queue) and confirms the dialog.
int ChooseQueue(QDialog& dialog, const QString& queue) {
  EXPECT_TRUE(qobject_cast<QPrintDialog*>(&dialog)) << dialog.metaObject()->className();
  for (QComboBox* box : dialog.findChildren<QComboBox*>()) {
    const int i = box->findText(queue);
    if (i >= 0) {
      EXPECT_EQ(box->currentText().toStdString(), PrivateCups::kOtherQueue);
      box->setCurrentIndex(i);
      dialog.accept();
      return dialog.result();
    }
  }
  ADD_FAILURE() << "the print dialog does not list " << queue.toStdString();
  return QDialog::Rejected;
}

// The child: the run, as a user makes it, on the tables of one directory.
TEST(PrintEndToEndChild, RunPrintsOnTheChosenQueue) {
  const char* dir = std::getenv(kChildDirVar);
  if (!dir) GTEST_SKIP() << "runs only inside PrintEndToEnd.StructureAndSummaryOnACupsQueue";
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  testing_support::ScriptedDialogs dialogs;
  dialogs.AnswerModal([](QDialog& d) { return ChooseQueue(d, PrivateCups::kQueue); });
  {
    reports_testing::PrintingProgram p;
    p.AddAllFrom(dir);
    p.fmChoose->ckPrintStr->setChecked(true);
    p.fmChoose->ckSummary->setChecked(true);
    ASSERT_TRUE(p.fmChoose->btPerform->isEnabled());
    p.fmChoose->btPerform->click();
    EXPECT_EQ(p.fmChoose->lblStatus->text(), "Status: Idle");
  }
  for (const auto& box : dialogs.shown())
    EXPECT_EQ(box.kind, testing_support::ShownBox::kModal) << box.text.toStdString();
  ASSERT_EQ(dialogs.shown().size(), 1u);  // the print dialog, and no message box
}

// The text of a PDF in layout order, every run of blanks made one blank.
std::string PdfText(const std::string& pdf) {
  std::string text;
  EXPECT_EQ(RunProgram({"/usr/bin/pdftotext", "-layout", pdf, "-"}, {}, &text), 0) << text;
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// Whether `text` has the summary row `name shown rest`, where `shown` is
// `database` whole or cut with "…" where its column ends (a temporary
// directory's name may be too wide for the column).
bool HasSummaryRow(const std::string& text, const std::string& name, const std::string& database,
                   const std::string& rest) {
  const std::string ellipsis = "\xE2\x80\xA6";
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.rfind(name + " ", 0) != 0 || line.size() < name.size() + rest.size() + 2) continue;
    if (line.compare(line.size() - rest.size() - 1, std::string::npos, " " + rest) != 0) continue;
    const std::string shown =
        line.substr(name.size() + 1, line.size() - name.size() - rest.size() - 2);
    if (shown == database) return true;
    if (shown.size() > ellipsis.size() &&
        shown.compare(shown.size() - ellipsis.size(), std::string::npos, ellipsis) == 0 &&
        database.rfind(shown.substr(0, shown.size() - ellipsis.size()), 0) == 0)
      return true;
  }
  return false;
}

TEST(PrintEndToEnd, StructureAndSummaryOnACupsQueue) {
  if (!fs::exists("/usr/bin/pdftotext"))
    GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  PrivateCups cups;
  std::string why;
  if (!cups.Start(&why)) GTEST_SKIP() << "cups cannot run here: " << why;

  testing_support::TempDir tables;
  reports_testing::MakeParts(tables / "PARTS.DBF", 1500);
  const std::string fixtures = testing_support::FixturesDir();
  const std::string storm = fixtures + "/albfernandez-javadbf/dbc-files/storm.dbf";
  const bool with_fixture = !fixtures.empty() && fs::exists(storm);
  if (with_fixture) fs::copy_file(storm, tables / "storm.dbf");

  std::string out;
  const int rc =
      RunProgram({testing_support::BinPath("app_tests"), "--gtest_filter=PrintEndToEndChild.*"},
                 {"CUPS_SERVER=" + cups.Socket(), std::string(kChildDirVar) + "=" + tables.path(),
                  "QT_QPA_PLATFORM=offscreen"},
                 &out, 240);
  ASSERT_EQ(rc, 0) << out;

  // Work list sorted by name: PARTS.DBF, storm.dbf; one structure report
  // each, then the summary.
  const size_t expected_jobs = with_fixture ? 3 : 2;
  const auto jobs = cups.WaitForJobs(expected_jobs, 60);
  ASSERT_EQ(jobs.size(), expected_jobs) << cups.ErrorLog();
  for (const auto& job : jobs) EXPECT_EQ(cups.QueueOf(job), PrivateCups::kQueue) << job;
  if (const char* keep = std::getenv(kKeepVar))
    for (size_t i = 0; i < jobs.size(); ++i)
      fs::copy_file(jobs[i], std::string(keep) + "/job-" + std::to_string(i + 1) + ".pdf",
                    fs::copy_options::overwrite_existing);

  const std::string parts = PdfText(jobs[0]);
  for (const char* piece :
       {"Table Name: PARTS.DBF", "FIELD INFORMATION", "NAME", "Alpha", "QTY", "Integer", "PRICE",
        "Float", "SUMMARY: 3 fields, 22 bytes per record", "INDEX INFORMATION", "Index Name"})
    EXPECT_NE(parts.find(piece), std::string::npos) << piece << "\n" << parts;

  if (with_fixture) {
    const std::string text = PdfText(jobs[1]);
    for (const char* piece : {"Table Name: storm.dbf", "BEGIN_DATE", "Date", "COUNTYNAME",
                              "SUMMARY: 6 fields, 44 bytes per record"})
      EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }

  const std::string summary = PdfText(jobs.back());
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QFileInfo parts_file(QString::fromStdString(tables / "PARTS.DBF"));
  // The row of PARTS.DBF: its file's date, time and size, 1,500 records of 22 bytes, 3 fields.
  const std::string parts_rest = reports::DateAndTime(parts_file.lastModified()).toStdString() +
                                 " " + reports::GroupedNumber(parts_file.size()).toStdString() +
                                 " 1,500 22 3 0";
  EXPECT_TRUE(HasSummaryRow(summary, "PARTS.DBF", tables.path(), parts_rest))
      << "PARTS.DBF " << tables.path() << " " << parts_rest << "\n"
      << summary;
  for (const std::string& piece :
       {std::string("Database Table Summary"), std::string("Table Name"),
        std::string("# of Indexes"),
        std::string(with_fixture ? "Totals: 2 tables" : "Totals: 1 tables")})
    EXPECT_NE(summary.find(piece), std::string::npos) << piece << "\n" << summary;
}

}  // namespace
