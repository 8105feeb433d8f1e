// The Perform run driven through the real main window: a directory typed
// into edDirectory, Add All, Zap and Pack ticked, Perform, Yes to the zap
// question; then every table of the directory is empty and sound.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/choose.h"
#include "engine/catalog.h"
#include "engine/dbf_writer.h"
#include "engine/table.h"
#include "run/ttable.h"
#include "support/paradox_sample.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

void MakeTable(const std::string& path, int records, int deleted_every) {
  auto fs = engine::DefaultFileSystem();
  engine::DbfWriter writer(*fs, path, {{"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 8, 2}});
  for (int i = 0; i < records; ++i)
    writer.Append({engine::TextValue("row " + std::to_string(i)), engine::DoubleValue(i * 1.5)},
                  deleted_every > 0 && i % deleted_every == 0);
  writer.Close();
}

TEST(PerformRunEndToEnd, ZapAndPackEveryTableOfATypedDirectory) {
  testing_support::ScriptedDialogs dialogs;
  testing_support::TempDir data, config;
  MakeTable(data / "CUSTOMER.DBF", 6, 2);
  MakeTable(data / "orders.dbf", 3, 0);
  app::TfmChoose w(
      std::make_shared<engine::Engine>(engine::DefaultFileSystem(), config / "aliases.ini"));
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

  w.edDirectory->setFocus();
  w.edDirectory->selectAll();
  QTest::keyClicks(w.edDirectory, QString::fromStdString(data.path()));
  w.lsTables->setFocus();  // leaving the edit lists the directory's tables
  QApplication::processEvents();
  ASSERT_EQ(w.lsTables->count(), 2);
  QTest::mouseClick(w.btAddAll, Qt::LeftButton);
  ASSERT_EQ(w.WorkCount(), 2);
  QTest::mouseClick(w.ckZap, Qt::LeftButton, {}, QPoint(4, w.ckZap->height() / 2));
  QTest::mouseClick(w.ckPack, Qt::LeftButton, {}, QPoint(4, w.ckPack->height() / 2));
  ASSERT_TRUE(w.ckZap->isChecked());
  ASSERT_TRUE(w.ckPack->isChecked());
  ASSERT_TRUE(w.btPerform->isEnabled());
  dialogs.AnswerConfirm(true);

  QTest::mouseClick(w.btPerform, Qt::LeftButton);

  ASSERT_EQ(dialogs.shown().size(), 1u) << dialogs.shown().back().text.toStdString();
  EXPECT_EQ(dialogs.shown()[0].text, "Are you sure you want to zap the tables you selected?");
  EXPECT_EQ(w.lblStatus->text(), "Status: Idle");
  EXPECT_FALSE(w.Table->Active());  // the run released its last table
  for (const char* name : {"CUSTOMER.DBF", "orders.dbf"}) {
    SCOPED_TRACE(name);
    auto t = engine::OpenTablePath(nullptr, data / name, false);
    EXPECT_EQ(t->structure().header_records, 0);
    EXPECT_EQ(t->CountRecords(), 0);
    auto report = t->Verify();
    EXPECT_TRUE(report.ok()) << report.Text();
  }
}

// The run log after a run of the window: a line per table and function,
// as each went (done, skipped, busy), in the state directory's log.
TEST(PerformRunEndToEnd, TheRunLogSaysWhatTheRunDidToEachTable) {
  const std::string tabledb = testing_support::BinPath("tabledb");
  if (!std::filesystem::exists(tabledb)) GTEST_SKIP() << "tabledb is not built: " << tabledb;
  testing_support::ScriptedDialogs dialogs;
  testing_support::TempDir data, config;
  MakeTable(data / "FREE.DBF", 4, 2);
  MakeTable(data / "HELD.DBF", 4, 2);
  testing_support::WriteOrdersTable(data.path(), 5);
  QProcess holder;
  holder.start(QString::fromStdString(tabledb),
               {"hold", QString::fromStdString(data / "HELD.DBF")});
  ASSERT_TRUE(holder.waitForStarted(10000));
  QByteArray said;
  while (!said.contains("holding") && holder.waitForReadyRead(10000))
    said += holder.readAllStandardOutput();
  ASSERT_TRUE(said.contains("holding"));

  app::TfmChoose w(
      std::make_shared<engine::Engine>(engine::DefaultFileSystem(), config / "aliases.ini"));
  w.edDirectory->setText(QString::fromStdString(data.path()));
  w.edDirectoryExit();
  ASSERT_EQ(w.lsTables->count(), 3);
  w.btAddAllClick();
  w.ckPack->setChecked(true);
  w.ckReindex->setChecked(true);
  w.btPerformClick();
  holder.kill();
  holder.waitForFinished(10000);

  const char* state = std::getenv("XDG_STATE_HOME");
  ASSERT_TRUE(state);
  std::ifstream in(std::string(state) + "/tabulon/runs.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() >= 5 && f[1] == data.path()) lines.push_back(f[2] + " " + f[3] + " " + f[4]);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"FREE.DBF reindex done", "FREE.DBF pack done",
                                             "HELD.DBF reindex busy", "HELD.DBF pack busy",
                                             "ORDERS.DB reindex done", "ORDERS.DB pack skipped"}));
}

}  // namespace
