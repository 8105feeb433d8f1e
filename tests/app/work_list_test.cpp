// The work list: Add, Add All, Remove, Remove All, the entries they make,
// and when Perform is enabled.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "app/radio_group.h"
#include "app/work_list_delegate.h"
#include "app_fixture.h"

namespace app_tests {
namespace {

using run::TWorkType;

QStringList Shown(const app::TfmChoose& w) {
  QStringList out;
  for (int i = 0; i < w.WorkCount(); ++i) out << app::WorkEntryText(w.WorkEntry(i));
  return out;
}

void Select(QListWidget* list, std::initializer_list<int> rows) {
  list->clearSelection();
  for (int r : rows) list->item(r)->setSelected(true);
}

TEST_F(WindowTest, AddCopiesTheSelectedTablesInListOrderAndKeepsTheSelection) {
  app::TfmChoose& w = Window();
  ListData();
  ASSERT_EQ(Items(w.lsTables), kDataTables);
  const QString dir = QString::fromStdString(data_.path());
  Select(w.lsTables, {3, 1});
  w.btAddClick();
  ASSERT_EQ(w.WorkCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const TWorkType e = w.WorkEntry(i);
    EXPECT_FALSE(e.IsAlias);
    EXPECT_EQ(e.Source, dir);
    EXPECT_EQ(e.TableName, kDataTables[i == 0 ? 1 : 3]);
    EXPECT_TRUE(WorkRow(w, i, Qt::DisplayRole).toString().isEmpty());  // shown from the entry
    EXPECT_EQ(WorkRow(w, i, Qt::ToolTipRole).toString(), app::WorkEntryText(e));
    EXPECT_EQ(WorkRow(w, i, Qt::AccessibleTextRole).toString(), app::WorkEntryText(e));
  }
  EXPECT_EQ(w.lsTables->selectedItems().size(), 2);
  // The same tables again: duplicates are kept, appended at the end.
  w.btAddClick();
  EXPECT_EQ(Shown(w), (QStringList{dir + "/customer.dbf", dir + "/Parts.DB", dir + "/customer.dbf",
                                   dir + "/Parts.DB"}));
}

TEST_F(WindowTest, AddWithNothingSelectedAddsNothingButRecomputesPerform) {
  app::TfmChoose& w = Window();
  ListData();
  w.lsTables->clearSelection();
  w.btPerform->setEnabled(true);
  w.btAddClick();
  EXPECT_EQ(w.WorkCount(), 0);
  EXPECT_FALSE(w.btPerform->isEnabled());
}

TEST_F(WindowTest, AddAllTakesEveryTableAlphabetically) {
  app::TfmChoose& w = Window();
  w.btAddAllClick();  // empty table list: nothing
  EXPECT_EQ(w.WorkCount(), 0);
  ListData();
  Select(w.lsTables, {2});
  w.btAddAllClick();
  QStringList names;
  for (int i = 0; i < w.WorkCount(); ++i) names << w.WorkEntry(i).TableName;
  EXPECT_EQ(names, kDataTables);
}

TEST_F(WindowTest, RemoveTakesOutTheSelectedEntriesAndKeepsTheRestInOrder) {
  app::TfmChoose& w = Window();
  ListData();
  w.btAddAllClick();
  w.lsWorkTables->clearSelection();
  w.btRemoveClick();  // nothing selected: nothing removed
  EXPECT_EQ(w.WorkCount(), 4);
  SelectWork(w, {0, 3});
  w.btRemoveClick();
  QStringList names;
  for (int i = 0; i < w.WorkCount(); ++i) names << w.WorkEntry(i).TableName;
  EXPECT_EQ(names, (QStringList{"customer.dbf", "orders.dbf"}));
  SelectWork(w, {0, 1});
  w.btRemoveClick();
  EXPECT_EQ(w.WorkCount(), 0);
}

TEST_F(WindowTest, RemoveAllEmptiesTheList) {
  app::TfmChoose& w = Window();
  ListData();
  w.btAddAllClick();
  w.ckZap->setChecked(true);
  EXPECT_TRUE(w.btPerform->isEnabled());
  w.btRemoveAllClick();
  EXPECT_EQ(w.WorkCount(), 0);
  EXPECT_FALSE(w.btPerform->isEnabled());
}

TEST_F(WindowTest, PerformIsEnabledWithEntriesAndATickedFunction) {
  app::TfmChoose& w = Window();
  ListData();
  QCheckBox* boxes[] = {w.ckPrintStr, w.ckZap, w.ckReindex, w.ckSummary, w.ckPack};
  // No entries: ticking does not enable.
  w.ckPrintStr->setChecked(true);
  EXPECT_FALSE(w.btPerform->isEnabled());
  w.ckPrintStr->setChecked(false);
  Select(w.lsTables, {0});
  w.btAddClick();
  EXPECT_FALSE(w.btPerform->isEnabled());  // entries, nothing ticked
  for (QCheckBox* b : boxes) {
    SCOPED_TRACE(b->objectName().toStdString());
    b->setChecked(true);  // a change from code counts like a click
    EXPECT_TRUE(w.btPerform->isEnabled());
    b->setChecked(false);
    EXPECT_FALSE(w.btPerform->isEnabled());
  }
  w.ckSummary->setChecked(true);
  w.ckPack->setChecked(true);
  w.ckSummary->setChecked(false);
  EXPECT_TRUE(w.btPerform->isEnabled());
  // Removing the last entry disables it again.
  SelectWork(w, {0});
  w.btRemoveClick();
  EXPECT_FALSE(w.btPerform->isEnabled());
}

TEST_F(WindowTest, AliasEntriesRecordTheSourceInForceWhenAdded) {
  app::TfmChoose& w = Window();
  ListData();
  const QString dir = QString::fromStdString(data_.path());
  Select(w.lsTables, {2});
  w.btAddClick();  // directory entry
  // Switching to the alias source before any alias is picked: the list still
  // shows the directory's tables; entries get IsAlias and an empty source.
  w.rgWhereFrom->SetItemIndex(1);
  EXPECT_EQ(Items(w.lsTables), kDataTables);
  w.btAddClick();
  // With an alias picked.
  w.cbAlias->setCurrentIndex(w.cbAlias->findText("beta"));
  w.btAddClick();
  w.rgWhereFrom->SetItemIndex(0);
  w.btAddClick();

  ASSERT_EQ(w.WorkCount(), 4);
  EXPECT_FALSE(w.WorkEntry(0).IsAlias);
  EXPECT_TRUE(w.WorkEntry(1).IsAlias);
  EXPECT_EQ(w.WorkEntry(1).Source, "");
  EXPECT_TRUE(w.WorkEntry(2).IsAlias);
  EXPECT_FALSE(w.WorkEntry(3).IsAlias);
  EXPECT_EQ(Shown(w), (QStringList{dir + "/orders.dbf", "::orders.dbf", ":beta:orders.dbf",
                                   dir + "/orders.dbf"}));
}

TEST_F(WindowTest, LongSourcesAreKeptWholeAndShownWholeInTheToolTip) {
  app::TfmChoose& w = Window();
  ListData();
  const QString long_dir = QStringLiteral("/") + QString(240, QLatin1Char('d'));
  w.edDirectory->setText(long_dir);  // set from code: no listing
  Select(w.lsTables, {0});
  w.btAddClick();
  EXPECT_EQ(w.WorkEntry(0).Source, long_dir);
  EXPECT_EQ(WorkRow(w, 0, Qt::ToolTipRole).toString(), long_dir + "/" + kDataTables[0]);
}

TEST_F(WindowTest, AnIndexOutsideTheListsIsAnErrorAndAddsNothing) {
  app::TfmChoose& w = Window();
  ListData();
  EXPECT_THROW(w.AddWorkEntry(4), std::out_of_range);
  EXPECT_THROW(w.AddWorkEntry(-1), std::out_of_range);
  EXPECT_EQ(w.WorkCount(), 0);
  EXPECT_THROW(w.DeleteWorkEntry(0), std::out_of_range);
  EXPECT_THROW(w.WorkEntry(0), std::out_of_range);
}

TEST_F(WindowTest, TablesBeyondASixteenBitIndexCanBeAdded) {
  app::TfmChoose& w = Window();
  QStringList names;
  for (int i = 0; i < 40000; ++i) names << QString("T%1.DBF").arg(i, 5, 10, QLatin1Char('0'));
  w.lsTables->addItems(names);
  w.lsTables->item(39999)->setSelected(true);
  w.btAddClick();
  ASSERT_EQ(w.WorkCount(), 1);
  EXPECT_EQ(w.WorkEntry(0).TableName, "T39999.DBF");
}

TEST(WorkEntryText, TheDisplayRule) {
  struct Case {
    bool is_alias;
    const char* source;
    const char* shown;
  } cases[] = {
      {false, "/srv/data", "/srv/data/A.DB"},
      {false, "/srv/data/", "/srv/data/A.DB"},  // one separator, not two
      {false, "relative", "relative/A.DB"},
      {true, "SALES", ":SALES:A.DB"},
      {true, "", "::A.DB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::WorkEntryText(TWorkType::Make(c.is_alias, c.source, "A.DB")), c.shown)
        << c.source;
}

// An entry of the empty directory source keeps its empty Source and shows
// the absolute path of the current directory, the one a run opens it in;
// at the root that is a single separator.
TEST(WorkEntryText, AnEmptySourceShowsTheCurrentDirectory) {
  testing_support::TempDir dir;
  const QString before = QDir::currentPath();
  struct Case {
    QString cwd, shown;
  } cases[] = {
      {QString::fromStdString(dir.path()), QString::fromStdString(dir / "A.DB")},
      {"/", "/A.DB"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(QDir::setCurrent(c.cwd));
    const auto entry = TWorkType::Make(false, QString(), "A.DB");
    EXPECT_EQ(app::WorkEntryText(entry), c.shown);
    EXPECT_TRUE(entry.Source.isEmpty());
  }
  QDir::setCurrent(before);
}

TEST_F(WindowTest, ButtonsAndDoubleClickWorkFromRealInput) {
  app::TfmChoose& w = ShownWindow();
  ListData();
  Select(w.lsTables, {0, 2});
  QTest::mouseClick(w.btAdd, Qt::LeftButton);
  EXPECT_EQ(w.WorkCount(), 2);
  // A double-click adds every selected table, not only the one under the
  // pointer (the double-click event itself, after the clicks that selected).
  Select(w.lsTables, {1, 2});
  const QPoint at = w.lsTables->visualItemRect(w.lsTables->item(2)).center();
  QMouseEvent dbl(QEvent::MouseButtonDblClick, at, w.lsTables->viewport()->mapToGlobal(at),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.lsTables->viewport(), &dbl);
  QStringList names;
  for (int i = 2; i < w.WorkCount(); ++i) names << w.WorkEntry(i).TableName;
  EXPECT_EQ(names, (QStringList{"customer.dbf", "orders.dbf"}));
  QTest::mouseClick(w.btAddAll, Qt::LeftButton);
  QTest::mouseClick(w.btRemoveAll, Qt::LeftButton);
  EXPECT_EQ(w.WorkCount(), 0);
  // A click in the work list re-evaluates Perform.
  w.btAddAllClick();
  w.ckZap->setChecked(true);
  w.btPerform->setEnabled(false);
  const QRect first = w.lsWorkTables->visualRect(w.WorkList()->index(0));
  QTest::mouseClick(w.lsWorkTables->viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_TRUE(w.btPerform->isEnabled());
}

}  // namespace
}  // namespace app_tests
