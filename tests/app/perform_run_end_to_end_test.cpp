// The Perform run driven through the real main window: a directory typed
// into edDirectory, Add All, Zap and Pack ticked, Perform, Yes to the zap
// question; then every table of the directory is empty and sound.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/choose.h"
#include "engine/catalog.h"
#include "engine/dbf_writer.h"
#include "engine/table.h"
#include "run/ttable.h"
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

}  // namespace
