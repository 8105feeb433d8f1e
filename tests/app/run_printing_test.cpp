// Printing in the run, on real dBASE tables through the main window's
// controls, with the report engine's test printer: the print dialog, the
// structure step before the maintenance steps, the summary pass with its
// second open of every table, and their failure messages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "engine/table.h"
#include "reports/regional_format.h"
#include "run_fixture.h"
#include "support/needs.h"
#include "support/report_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

using reports_testing::JobLines;
using reports_testing::Joined;
using reports_testing::MakeParts;
using reports_testing::PrintingProgram;
using reports_testing::Show;
using testing_support::ShownBox;

// Drives whole runs through the main window and checks what reached the test printer. A test
// writes small dBASE files into a temporary directory, builds the program with Program(), fills
// the work list, ticks boxes and calls Perform(). The dialogs come up inside Perform(), so their
// answers have to be scripted before it. Printed text is then read back from the printer's jobs
// and failures from the recorded error boxes.
class RunPrintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A default-constructed QLocale is the current default, so this keeps what the next line
    // replaces and TearDown puts back.
    saved_locale_ = QLocale();
    // The expected lines hold literals such as 1,500 and 83,545, which are written with US English
    // grouping.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    printer.keep_images = false;
  }
  void TearDown() override {
    // The program goes while the printer and the dialogs are still there. Objects it left to
    // deleteLater() are then deleted by sending their events by hand, since no event loop runs
    // here to do it.
    program.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QLocale::setDefault(saved_locale_);
  }
  // Meant for one call per test. A second call would build the new program before destroying the
  // old one, whose destructor sets reportengine::fmPreview to null, and references from the first
  // call would dangle.
  PrintingProgram& Program(const std::string& alias_file = std::string()) {
    program = std::make_unique<PrintingProgram>(alias_file);
    return *program;
  }
  void AcceptPrintDialog() {
    dialogs.AnswerModal([](QDialog&) { return int(QDialog::Accepted); });
  }
  std::vector<QString> Errors() const { return dialogs.Texts(ShownBox::kError); }
  QString Dir() const { return QString::fromStdString(dir.path()); }
  // The file's own date and size as the summary prints them.
  QString FileColumns(const std::string& name) const {
    // Reads the file at the time of the call, so a test calls it after Perform() to get the date
    // and size the run left behind.
    QFileInfo info(QString::fromStdString(dir / name));
    return reports::DateAndTime(info.lastModified()) + " | " + reports::GroupedNumber(info.size());
  }

  reportengine::TestPrinter printer;
  testing_support::ScriptedDialogs dialogs;
  // Its path must print the same width every run: the database column cuts
  // what does not fit.
  testing_support::TempDir dir{testing_support::TempDir::DigitsOnly{}};
  // Declared after the printer, the dialogs and the directory, so it would be destroyed before
  // them even without the reset in TearDown.
  std::unique_ptr<PrintingProgram> program;

 private:
  QLocale saved_locale_;
};

TEST_F(RunPrintingTest, CancelledPrintDialogUnticksBothPrintBoxesAndTheRunGoesOn) {
  MakeParts(dir / "A.DBF", 2);
  auto& p = Program();
  p.AddAllFrom(dir.path());
  p.fmChoose->ckPrintStr->setChecked(true);
  p.fmChoose->ckSummary->setChecked(true);
  p.AddEntry(run::TWorkType::Make(false, Dir(), "GONE.DBF"));
  p.Perform();  // the unscripted dialog is cancelled

  EXPECT_EQ(printer.print_dialogs, 1);
  EXPECT_FALSE(p.fmChoose->ckPrintStr->isChecked());
  EXPECT_FALSE(p.fmChoose->ckSummary->isChecked());
  EXPECT_FALSE(p.fmChoose->btPerform->isEnabled());
  EXPECT_TRUE(printer.jobs.empty());
  // The first pass still opened every table.
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(Errors()[0].startsWith("An error occured: ")) << Errors()[0].toStdString();
  EXPECT_EQ(p.fmChoose->lblStatus->text(), "Status: Idle");
}

TEST_F(RunPrintingTest, NoPrintBoxTickedShowsNoPrintDialog) {
  MakeParts(dir / "A.DBF", 2);
  auto& p = Program();
  p.AddAllFrom(dir.path());
  // Reindex gives Perform a step to do, so the absent dialog is due to the unticked print boxes
  // and not to an idle run.
  p.fmChoose->ckReindex->setChecked(true);
  p.Perform();
  EXPECT_EQ(printer.print_dialogs, 0);
  EXPECT_TRUE(printer.jobs.empty());
}

TEST_F(RunPrintingTest, EachStructureReportIsPrintedBeforeItsTableIsZapped) {
  for (const char* name : {"A.DBF", "B.DBF", "C.DBF"}) MakeParts(dir / name, 5);
  auto& p = Program();
  p.AddAllFrom(dir.path());
  p.fmChoose->ckPrintStr->setChecked(true);
  p.fmChoose->ckZap->setChecked(true);
  AcceptPrintDialog();
  dialogs.AnswerConfirm(true);  // zap them
  // At each zap's commit: how many reports were complete.
  std::vector<std::pair<std::string, size_t>> closed_at_zap;
  // The hook fires inside Perform(), just before a new file takes the table's name. It holds
  // references to locals of this test, which are alive for that call.
  p.fs->before_rename = [&](const std::string&, const std::string& to) {
    size_t closed = 0;
    for (const auto& j : printer.jobs) closed += j.closed;
    closed_at_zap.push_back({std::filesystem::path(to).filename().string(), closed});
  };
  p.Perform();

  // The message after << is evaluated only when the expectation fails, so Errors()[0] is not
  // reached on an empty list.
  EXPECT_TRUE(Errors().empty()) << Errors()[0].toStdString();
  ASSERT_EQ(printer.jobs.size(), 3u);
  const char* names[] = {"A.DBF", "B.DBF", "C.DBF"};
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(names[j]);
    EXPECT_EQ(printer.jobs[j].title, QStringLiteral("Printing Structure of ") + names[j]);
    EXPECT_EQ(printer.jobs[j].orientation, reportengine::poPortrait);
    const QStringList lines = Joined(JobLines(printer, j));
    // value() gives an empty string for a missing line, so a report that is too short fails the
    // comparison instead of indexing out of range.
    EXPECT_EQ(lines.value(0), QStringLiteral("   Table Name:  | ") + names[j]);
    EXPECT_EQ(lines.value(1), "Database Name:  | " + Dir());
    EXPECT_TRUE(lines.contains("NAME | Alpha | 10")) << Show(lines);
    EXPECT_TRUE(lines.contains("QTY | Integer | 4"));
    EXPECT_TRUE(lines.contains("PRICE | Float | 8"));
    // 10 for NAME, 4 for QTY and 8 for PRICE make 22. QTY is five characters wide in the file but
    // is reported as a 4-byte integer.
    EXPECT_TRUE(lines.contains("SUMMARY:  3 fields, 22 bytes per record"));
  }
  // Every zap commits after its own report and before the next one.
  std::vector<size_t> reports_done;
  // Takes the first rename onto each table and passes over renames of other files. With the right
  // order A.DBF sees 1 finished report, B.DBF 2 and C.DBF 3; printing them all before zapping
  // would give 3, 3, 3. A table that was never renamed leaves the list short, which fails too.
  for (const char* name : names)
    for (const auto& [file, closed] : closed_at_zap)
      if (file == name) {
        reports_done.push_back(closed);
        break;
      }
  EXPECT_EQ(reports_done, (std::vector<size_t>{1, 2, 3}));
  EXPECT_EQ(p.fmChoose->lblStatus->text(), "Status: Idle");
  // The structure step leaves its settings on Pagewright.
  EXPECT_EQ(p.fmPreview->Pagewright->Destination(), reportengine::dPrinter);
  EXPECT_EQ(p.fmPreview->Pagewright->Title(), "Printing Structure of C.DBF");
}

TEST_F(RunPrintingTest, SummaryPassOpensEveryTableAgainAndReportsFailures) {
  MakeParts(dir / "A.DBF", 3);
  MakeParts(dir / "B.DBF", 1500);
  auto& p = Program();
  p.AddAllFrom(dir.path());
  p.AddEntry(run::TWorkType::Make(false, Dir(), "GONE.DBF"));
  p.fmChoose->ckSummary->setChecked(true);
  AcceptPrintDialog();
  p.Perform();

  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].startsWith("An error occured: "));
  EXPECT_TRUE(errors[1].startsWith("An error occured while printing summaries: "));
  EXPECT_EQ(errors[1].mid(errors[1].indexOf(": ") + 2), errors[0].mid(errors[0].indexOf(": ") + 2));

  ASSERT_EQ(printer.jobs.size(), 1u);
  EXPECT_EQ(printer.last_job().title, "Summary Report");
  EXPECT_EQ(printer.last_job().orientation, reportengine::poLandscape);
  const QStringList lines = Joined(JobLines(printer, 0));
  ASSERT_EQ(lines.size(), 6) << Show(lines);
  EXPECT_EQ(lines[3], "A.DBF | " + Dir() + " | " + FileColumns("A.DBF") + " | 3 | 22 | 3 | 0");
  EXPECT_EQ(lines[4], "B.DBF | " + Dir() + " | " + FileColumns("B.DBF") + " | 1,500 | 22 | 3 | 0");
  const int64_t sizes = QFileInfo(Dir() + "/A.DBF").size() + QFileInfo(Dir() + "/B.DBF").size();
  EXPECT_EQ(lines[5],
            "Totals: | 2 tables | " + reports::GroupedNumber(sizes) + " | 1,503 | 44 | 6 | 0");
  EXPECT_EQ(p.fmChoose->lblStatus->text(), "Status: Idle");
}

TEST_F(RunPrintingTest, SummaryAfterZapShowsTheZappedTablesFromTheAliasDirectory) {
  MakeParts(dir / "A.DBF", 4);
  testing_support::TempDir config;
  const std::string aliases = config / "aliases.ini";
  std::ofstream(aliases) << "[PARTS]\nPATH=" << dir.path() << "\n";
  auto& p = Program(aliases);
  p.AddEntry(run::TWorkType::Make(true, "PARTS", "A.DBF"));
  p.fmChoose->ckSummary->setChecked(true);
  p.fmChoose->ckZap->setChecked(true);
  AcceptPrintDialog();
  dialogs.AnswerConfirm(true);
  p.Perform();

  EXPECT_TRUE(Errors().empty()) << Errors()[0].toStdString();
  const QStringList lines = Joined(JobLines(printer, 0));
  ASSERT_EQ(lines.size(), 5) << Show(lines);
  // Zapped before the summary: no records; the file is found through PATH=.
  EXPECT_EQ(lines[3], "A.DBF | PARTS | " + FileColumns("A.DBF") + " | 0 | 22 | 3 | 0");
}

TEST_F(RunPrintingTest, EveryOpenFailingStillPrintsHeadingAndTotals) {
  auto& p = Program();
  p.AddEntry(run::TWorkType::Make(false, Dir(), "GONE.DBF"));
  p.AddEntry(run::TWorkType::Make(false, Dir(), "LOST.DBF"));
  p.fmChoose->ckSummary->setChecked(true);
  AcceptPrintDialog();
  p.Perform();
  EXPECT_EQ(Errors().size(), 4u);
  const QStringList lines = Joined(JobLines(printer, 0));
  ASSERT_EQ(lines.size(), 4) << Show(lines);
  EXPECT_EQ(lines[0], "Database Table Summary");
  EXPECT_EQ(lines[3], "Totals: | 0 tables | 0 | 0 | 0 | 0 | 0");
}

TEST_F(RunPrintingTest, StructureStepFailureIsReportedAndTheNextStepRuns) {
  MakeParts(dir / "A.DBF", 4);
  auto& p = Program();
  p.AddAllFrom(dir.path());
  p.fmChoose->ckPrintStr->setChecked(true);
  p.fmChoose->ckZap->setChecked(true);
  AcceptPrintDialog();
  dialogs.AnswerConfirm(true);
  printer.no_orientation = true;  // the orientation write fails before BeginReport
  p.Perform();

  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].startsWith(
      "An error occured when trying to print the structure of A.DBF.  Error: "))
      << errors[0].toStdString();
  EXPECT_TRUE(printer.jobs.empty());
  // The zap still ran.
  p.fmChoose->Table->CloseTable();
  // Opened afresh, the window's table counts what is in the file now: 0 records instead of the 4
  // written above.
  p.fmChoose->Table->OpenTable();
  EXPECT_EQ(p.fmChoose->Table->CountRecords(), 0);
}

}  // namespace

namespace {

// Real tables by other tools: a keyed Paradox 7 table with a secondary
// index, a Paradox 5 table of blob, BCD and bytes fields, and a Visual
// FoxPro table with a seven-tag CDX.  Sizes, counts and record lengths are
// those the fixture index states for the files.
TEST_F(RunPrintingTest, RealFixtureTablesPrintWhatTheirFilesHold) {
  const std::string fixtures = testing_support::FixturesDir();
  if (fixtures.empty()) TABULON_SKIP_WITHOUT("the fixture folder is absent");
  const std::string px = fixtures + "/leonhad-paradoxdriver/db/";
  const std::string fox = fixtures + "/albfernandez-javadbf/fixtures/foxpro-xsource/";
  // Each table is copied together with its companion files, which hold its indexes, blobs and
  // memos. The run works on the copies, so the fixture folder stays as it was.
  for (const std::string& f :
       {px + "AREACODES.DB", px + "AREACODES.PX", px + "AREACODES.XG0", px + "AREACODES.YG0",
        px + "fields.db", px + "fields.mb", fox + "foxref_ref.dbf", fox + "foxref_ref.cdx",
        fox + "foxref_ref.fpt"})
    std::filesystem::copy_file(f, dir / std::filesystem::path(f).filename().string());
  auto& p = Program();
  p.AddAllFrom(dir.path());
  p.fmChoose->ckPrintStr->setChecked(true);
  p.fmChoose->ckSummary->setChecked(true);
  AcceptPrintDialog();
  p.Perform();

  EXPECT_TRUE(Errors().empty()) << Errors()[0].toStdString();
  // Of the nine files three are tables: one structure report for each, then the summary as the
  // fourth job.
  ASSERT_EQ(printer.jobs.size(), 4u);

  const QStringList areacodes = Joined(JobLines(printer, 0));
  const QStringList expected_areacodes = {
      "AC | Alpha | 5 | *",   "State | Alpha | 3",
      "Cities | Alpha | 157", "SUMMARY:  3 fields, 165 bytes per record",
      "INDEX INFORMATION",    "Index Name | Index Fields | Options",
      "ste | State | "};
  // The first five lines are the report's heading. The star marks the key field AC, and 5 + 3 +
  // 157 bytes make 165.
  EXPECT_EQ(areacodes.mid(5), expected_areacodes) << Show(areacodes);
  // The nameless primary index leaves an empty line above "ste".
  const auto lines = JobLines(printer, 0);
  // An empty line adds no entry to the list of printed lines, so it shows only as a wider gap,
  // here 142, between the index heading and the "ste" row.
  EXPECT_EQ(lines.back().y - lines[lines.size() - 2].y, 2 * 50 + 42);

  const QStringList fields = Joined(JobLines(printer, 1));
  // The BCD field's 18 bytes and the 255 of Y already make the 273 of the summary line; the blob
  // fields count as 0.
  for (const char* row :
       {"F240 | Binary | 0", "0240 | Binary | 0", "G240 | Binary | 0", "B | BCD | 18",
        "Y | Binary | 255", "SUMMARY:  8 fields, 273 bytes per record"})
    EXPECT_TRUE(fields.contains(row)) << row << "\n" << Show(fields);

  const QStringList foxref = Joined(JobLines(printer, 2));
  for (const char* row : {"UNIQUEID | Alpha | 10", "SYMBOL | Memo | 0", "PROCLINENO | Integer | 4",
                          "CHECKED | Logical | 2", "TIMESTAMP | Date/Time | 8",
                          "SUMMARY:  20 fields, 97 bytes per record", "REFTYPE | REFTYPE | ",
                          "INACTIVE | INACTIVE | "})
    EXPECT_TRUE(foxref.contains(row)) << row << "\n" << Show(foxref);

  const QStringList summary = Joined(JobLines(printer, 3));
  ASSERT_EQ(summary.size(), 7) << Show(summary);
  // The last column counts indexes: the nameless primary one and "ste".
  EXPECT_EQ(summary[3], "AREACODES.DB | " + Dir() + " | " + FileColumns("AREACODES.DB") +
                            " | 370 | 165 | 3 | 2");
  EXPECT_EQ(summary[4],
            "fields.db | " + Dir() + " | " + FileColumns("fields.db") + " | 1 | 273 | 8 | 0");
  EXPECT_EQ(summary[5], "foxref_ref.dbf | " + Dir() + " | " + FileColumns("foxref_ref.dbf") +
                            " | 79 | 97 | 20 | 7");
  // FileColumns reads the same copied files, so these literals pin the sizes independently of it.
  EXPECT_TRUE(summary[4].contains(" | 6,144 | "));
  EXPECT_TRUE(summary[5].contains(" | 9,817 | "));
  // Records 370 + 1 + 79, bytes 165 + 273 + 97, fields 3 + 8 + 20 and indexes 2 + 0 + 7. The size
  // total leaves 67,584 bytes for AREACODES.DB.
  EXPECT_EQ(summary[6], "Totals: | 3 tables | 83,545 | 450 | 535 | 31 | 9");
}

}  // namespace

namespace {

// Password-protected Paradox tables (3.5, 4 with a scrambled blob file, 5)
// in a run that also rebuilds their indexes: no password is asked, their
// structure reports and summary rows are those of any table, and the
// reindex leaves them protected and readable.
TEST_F(RunPrintingTest, PasswordProtectedTablesPrintLikeAnyOther) {
  const std::string fixtures = testing_support::FixturesDir();
  if (fixtures.empty()) TABULON_SKIP_WITHOUT("the fixture folder is absent");
  const std::string px = fixtures + "/leonhad-paradoxdriver/encrypt/";
  for (const char* f : {"encrypted.db", "encrypted35.db", "encryptedmemo.db", "encryptedmemo.mb"})
    std::filesystem::copy_file(px + f, dir / f);
  auto& p = Program();
  p.AddAllFrom(dir.path());
  p.fmChoose->ckPrintStr->setChecked(true);
  p.fmChoose->ckSummary->setChecked(true);
  p.fmChoose->ckReindex->setChecked(true);
  AcceptPrintDialog();
  p.Perform();

  EXPECT_TRUE(Errors().empty()) << Errors()[0].toStdString();
  ASSERT_EQ(printer.jobs.size(), 4u);
  const QStringList expected[] = {
      {"Id | Integer | 4", "Text | Alpha | 30", "SUMMARY:  2 fields, 34 bytes per record"},
      {"A | Float | 8", "B | Alpha | 30", "SUMMARY:  2 fields, 38 bytes per record"},
      {"TEXT | Memo | 0", "SUMMARY:  1 fields, 0 bytes per record"},
  };
  for (int j = 0; j < 3; ++j) {
    const QStringList lines = Joined(JobLines(printer, j));
    for (const QString& row : expected[j]) EXPECT_TRUE(lines.contains(row)) << Show(lines);
    EXPECT_EQ(lines.back(), "Index Name | Index Fields | Options");
  }
  const QStringList summary = Joined(JobLines(printer, 3));
  ASSERT_EQ(summary.size(), 7) << Show(summary);
  EXPECT_EQ(summary[3],
            "encrypted.db | " + Dir() + " | " + FileColumns("encrypted.db") + " | 4 | 34 | 2 | 0");
  EXPECT_EQ(summary[4], "encrypted35.db | " + Dir() + " | " + FileColumns("encrypted35.db") +
                            " | 2 | 38 | 2 | 0");
  EXPECT_EQ(summary[5], "encryptedmemo.db | " + Dir() + " | " + FileColumns("encryptedmemo.db") +
                            " | 2 | 0 | 1 | 0");
  EXPECT_EQ(summary[6], "Totals: | 3 tables | 12,288 | 8 | 72 | 5 | 0");
  EXPECT_EQ(p.fmChoose->lblStatus->text(), "Status: Idle");
  for (const char* f : {"encrypted.db", "encrypted35.db", "encryptedmemo.db"}) {
    auto t = engine::OpenTablePath(engine::DefaultFileSystem(), dir / f, false);
    EXPECT_TRUE(t->structure().password_protected) << f;
    EXPECT_TRUE(t->Verify().ok()) << t->Verify().Text();
  }
}

}  // namespace
