// The structure report prints a table's field names as the engine decodes
// them: in the code page an unmarked table's text shows, or the one its
// alias's CODEPAGE names, through the main window's run on the test
// printer; the summary still finds the alias's table by its PATH.
#include <gtest/gtest.h>

#include <QLocale>
#include <fstream>

#include "../engine/codepage/samples.h"
#include "run_fixture.h"
#include "support/report_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

using reports_testing::JobLines;
using reports_testing::Joined;
using reports_testing::PrintingProgram;
using reports_testing::Show;
using testing_support::ShownBox;

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(CodepageReport, StructureReportsPrintFieldNamesInTheTablesOwnCodePage) {
  const QLocale saved = QLocale();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  reportengine::TestPrinter printer;
  printer.keep_images = false;
  testing_support::ScriptedDialogs dialogs;
  testing_support::TempDir dir, config;
  auto fs = engine::DefaultFileSystem();
  // Detected from the text: Thai and Czech DOS.  Named by the alias: Greek
  // DOS, which the detector does not tell.
  codepage_test::WriteTable(*fs, dir / "THAI.DBF", codepage_test::Thai(), "CP874");
  codepage_test::WriteTable(*fs, dir / "KRAJE.DBF", codepage_test::Czech(), "CP852");
  testing_support::TempDir greek;
  codepage_test::WriteTable(*fs, greek / "POLEIS.DBF", codepage_test::Greek(), "CP737");
  const std::string aliases = config / "aliases.ini";
  std::ofstream(aliases) << "[ATHINA]\nPATH=" << greek.path() << "\nCODEPAGE=737\n";
  {
    PrintingProgram p(aliases);
    p.AddAllFrom(dir.path());
    p.AddEntry(run::TWorkType::Make(true, "ATHINA", "POLEIS.DBF"));
    p.fmChoose->ckPrintStr->setChecked(true);
    p.fmChoose->ckSummary->setChecked(true);
    dialogs.AnswerModal([](QDialog&) { return int(QDialog::Accepted); });
    p.Perform();
    const auto errors = dialogs.Texts(ShownBox::kError);
    EXPECT_TRUE(errors.empty()) << errors[0].toStdString();
  }
  ASSERT_EQ(printer.jobs.size(), 4u);
  struct Expect {
    const char* title;
    const codepage_test::Language& lang;
  };
  const Expect expects[] = {{"KRAJE.DBF", codepage_test::Czech()},
                            {"THAI.DBF", codepage_test::Thai()},
                            {"POLEIS.DBF", codepage_test::Greek()}};
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(expects[j].title);
    EXPECT_EQ(printer.jobs[j].title, QStringLiteral("Printing Structure of ") + expects[j].title);
    const QStringList lines = Joined(JobLines(printer, j));
    EXPECT_TRUE(lines.contains(Q(expects[j].lang.name_field) + " | Alpha | 60")) << Show(lines);
    EXPECT_TRUE(lines.contains(Q(expects[j].lang.town_field) + " | Alpha | 60")) << Show(lines);
    EXPECT_TRUE(lines.contains(Q(expects[j].lang.note_field) + " | Memo | 0")) << Show(lines);
  }
  // The summary finds the alias's table by its PATH, with CODEPAGE beside it.
  const QStringList summary = Joined(JobLines(printer, 3));
  bool listed = false;
  for (const auto& line : summary) listed = listed || line.startsWith("POLEIS.DBF | ATHINA | ");
  EXPECT_TRUE(listed) << Show(summary);
  QLocale::setDefault(saved);
}

}  // namespace
