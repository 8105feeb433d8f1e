// A run over tables in a directory of 200 characters, driven through the
// main window as a user drives it: the path typed into the directory box,
// Enter, Add All, every function ticked, Perform.  Every function reaches
// every table: each is printed, zapped, reindexed and (dBASE) packed, the
// summary lists all of them, and no failure is shown.
#include "support/long_path.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <mutex>
#include <set>

#include "engine/dbf_writer.h"
#include "engine/table.h"
#include "platform/short_string.h"
#include "run_fixture.h"
#include "support/empty_index.h"
#include "support/paradox_sample.h"
#include "support/report_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ShownBox;

// A dBASE table `stem` + ".dbf" of `records` records, every third one
// marked deleted, with an index file on NAME named after it.
void MakeIndexedDbf(const std::string& dir, const std::string& stem, int records) {
  auto fs = engine::DefaultFileSystem();
  engine::DbfWriter w(*fs, dir + "/" + stem + ".dbf", {{"NAME", 'C', 12, 0}, {"QTY", 'N', 5, 0}});
  for (int i = 0; i < records; ++i)
    w.Append({engine::TextValue("row " + std::to_string(i)), engine::IntValue(i)}, i % 3 == 0);
  w.Close();
  testing_support::CreateEmptyIndex(engine::xindex::IndexFile::kNtx, dir + "/" + stem + ".ntx",
                                    {{"", "NAME", "", 'C', 12}});
}

// Types `text` key by key; a letter beyond ASCII comes as the key's text.
void Type(QWidget* widget, const QString& text) {
  for (QChar ch : text) {
    if (ch.unicode() < 0x80)
      QTest::keyClick(widget, static_cast<char>(ch.unicode()));
    else
      QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

void Tick(QCheckBox* box) {
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
}

TEST(LongPath, ARunInATwoHundredCharacterDirectoryDoesEveryFunction) {
  QLocale saved_locale;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  reportengine::TestPrinter printer;
  printer.keep_images = false;
  testing_support::ScriptedDialogs dialogs;
  testing_support::TempDir base;
  const std::string dir = testing_support::MakeLongDirectory(base.path(), 200);
  const QString qdir = QString::fromStdString(dir);
  ASSERT_EQ(qdir.size(), 200);
  const std::string long_stem = std::string(110, 'C') + "USTOMER";
  const std::string long_name = long_stem + ".dbf";
  MakeIndexedDbf(dir, long_stem, 9);
  MakeIndexedDbf(dir, "invoices", 4);
  testing_support::WriteOrdersTable(dir, 12);  // ORDERS.DB, keyed, with a secondary index
  const QStringList tables = {QString::fromStdString(long_name), "invoices.dbf", "ORDERS.DB"};

  reports_testing::PrintingProgram program;
  app::TfmChoose& w = *program.fmChoose;
  std::mutex seen_mutex;
  std::set<QString> status_at_commit;  // what the status line said at each commit
  program.fs->before_rename = [&](const std::string&, const std::string&) {
    std::lock_guard<std::mutex> lock(seen_mutex);
    status_at_commit.insert(w.lblStatus->text());
  };
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

  w.edDirectory->setFocus();
  Type(w.edDirectory, qdir);
  ASSERT_EQ(w.edDirectory->text(), qdir);
  QTest::keyClick(w.edDirectory, Qt::Key_Return);
  ASSERT_EQ(w.lsTables->count(), 3) << dialogs.shown().size();
  QTest::mouseClick(w.btAddAll, Qt::LeftButton);
  ASSERT_EQ(w.WorkCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w.WorkEntry(i).Source, qdir);
    EXPECT_EQ(w.lsWorkTables->model()->index(i, 0).data(Qt::ToolTipRole).toString(),
              qdir + "/" + w.WorkEntry(i).TableName);
  }
  for (QCheckBox* box : {w.ckPrintStr, w.ckSummary, w.ckZap, w.ckReindex, w.ckPack}) Tick(box);
  dialogs.AnswerModal([](QDialog&) { return int(QDialog::Accepted); });  // the print dialog
  dialogs.AnswerConfirm(true);                                           // zap them
  dialogs.Clear();

  QTest::mouseClick(w.btPerform, Qt::LeftButton);

  for (const ShownBox& b : dialogs.shown())
    EXPECT_TRUE(b.kind == ShownBox::kConfirm || b.kind == ShownBox::kModal)
        << b.caption.toStdString() << ": " << b.text.toStdString();
  EXPECT_EQ(w.lblStatus->text(), "Status: Idle");
  // Every maintenance step of every table committed, under its own status.
  for (const QString& t : tables) {
    EXPECT_TRUE(status_at_commit.count("Zapping " + t + "...")) << t.toStdString();
    EXPECT_TRUE(status_at_commit.count("Reindexing " + t + "...")) << t.toStdString();
  }
  EXPECT_TRUE(status_at_commit.count("Packing " + tables[0] + "..."));
  EXPECT_TRUE(status_at_commit.count("Packing invoices.dbf..."));
  // One structure report per table, then the summary with a row for each.
  ASSERT_EQ(printer.jobs.size(), 4u);
  QStringList sorted = tables;
  sorted.sort(Qt::CaseInsensitive);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(printer.jobs[j].title, platform::ShortString("Printing Structure of " + sorted[j]));
    const QStringList lines = reports_testing::Joined(reports_testing::JobLines(printer, j));
    const QString database = lines.value(1).section(" | ", 1);
    EXPECT_TRUE(database.endsWith(QChar(0x2026))) << database.toStdString();
    EXPECT_TRUE(qdir.startsWith(database.chopped(1))) << database.toStdString();
  }
  const QStringList summary = reports_testing::Joined(reports_testing::JobLines(printer, 3));
  ASSERT_EQ(summary.size(), 3 + 3 + 1) << reports_testing::Show(summary);
  for (int r = 0; r < 3; ++r)
    EXPECT_TRUE(summary[3 + r].contains(" | 0 | ")) << summary[3 + r].toStdString();  // zapped
  // Each table is empty and sound.
  for (const QString& t : tables) {
    SCOPED_TRACE(t.toStdString());
    auto table = engine::OpenTablePath(nullptr, dir + "/" + t.toStdString(), false);
    EXPECT_EQ(table->CountRecords(), 0);
    auto report = table->Verify();
    EXPECT_TRUE(report.ok()) << report.Text();
  }
  QLocale::setDefault(saved_locale);
}

}  // namespace
