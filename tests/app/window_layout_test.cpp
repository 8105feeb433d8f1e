// The main window as it comes up: every control by name with its kind,
// parent, place, caption and start state.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <cstdlib>

#include "app/radio_group.h"
#include "app_fixture.h"
#include "run/ttable.h"

namespace app_tests {
namespace {

QString CaptionOf(QWidget* w) {
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return QString();
}

struct Control {
  const char* name;
  const char* kind;    // a class the control is (or derives from)
  const char* parent;  // object name of its parent
  QRect geometry;
  const char* caption;
};

const Control kControls[] = {
    {"grAlias", "QGroupBox", "fmChoose", {232, 8, 377, 57}, "Alias"},
    {"cbAlias", "QComboBox", "grAlias", {8, 24, 249, 24}, ""},
    {"rgWhereFrom", "app::TRadioGroup", "fmChoose", {8, 8, 217, 57}, "&Choose Tables From..."},
    {"grDirectory", "QGroupBox", "fmChoose", {232, 8, 377, 57}, "Directory"},
    {"edDirectory", "QLineEdit", "grDirectory", {8, 24, 249, 24}, ""},
    {"btBrowse", "QPushButton", "grDirectory", {272, 24, 97, 25}, "&Browse"},
    {"grTables", "QGroupBox", "fmChoose", {8, 72, 217, 233}, "&Tables in Directory"},
    {"lsTables", "QListWidget", "grTables", {8, 24, 201, 201}, ""},
    {"grWorkTables", "QGroupBox", "fmChoose", {296, 72, 313, 233}, "Tables to &Work With"},
    {"lsWorkTables", "QListView", "grWorkTables", {8, 24, 297, 161}, ""},
    {"btRemove", "QAbstractButton", "grWorkTables", {72, 192, 121, 33}, "&Remove Table"},
    {"btRemoveAll", "QAbstractButton", "grWorkTables", {200, 192, 105, 33}, "Re&move All"},
    {"btAdd", "QAbstractButton", "fmChoose", {232, 128, 57, 49}, "&Add"},
    {"btAddAll", "QAbstractButton", "fmChoose", {232, 208, 57, 49}, "Add A&ll"},
    {"grFunctions", "QGroupBox", "fmChoose", {8, 312, 401, 97}, "&Functions to Perform"},
    {"ckPrintStr", "QCheckBox", "grFunctions", {16, 24, 153, 17}, "Print Table Structures"},
    {"ckZap", "QCheckBox", "grFunctions", {216, 24, 153, 17}, "Zap Tables"},
    {"ckReindex", "QCheckBox", "grFunctions", {16, 72, 129, 17}, "Reindex Tables"},
    {"ckSummary", "QCheckBox", "grFunctions", {16, 48, 169, 17}, "Print Summary Report"},
    {"ckPack", "QCheckBox", "grFunctions", {216, 48, 177, 17}, "Pack Tables (DBF only)"},
    {"btPerform", "QPushButton", "fmChoose", {472, 320, 137, 49}, "&Perform Functions"},
    {"btExit", "QPushButton", "fmChoose", {472, 376, 137, 33}, "E&xit"},
    {"pnStatus", "QFrame", "fmChoose", {0, 424, 615, 29}, ""},
    {"lblStatus", "QLabel", "pnStatus", {7, 5, 601, 21}, "Status: Idle"},
};

TEST_F(WindowTest, EveryControlHasItsKindParentPlaceAndCaption) {
  app::TfmChoose& w = Window();
  for (const Control& c : kControls) {
    SCOPED_TRACE(c.name);
    auto* widget = w.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->inherits(c.kind)) << widget->metaObject()->className();
    ASSERT_NE(widget->parentWidget(), nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), c.parent);
    EXPECT_EQ(widget->geometry(), c.geometry);
    EXPECT_EQ(CaptionOf(widget), c.caption);
  }
  EXPECT_NE(w.findChild<run::TTable*>("Table"), nullptr);
}

TEST_F(WindowTest, TheWindowIsFixedWithoutMaximiseBox) {
  app::TfmChoose& w = Window();
  EXPECT_EQ(w.objectName(), "fmChoose");
  EXPECT_EQ(w.windowTitle(), "Korvel, Inc.'s Tabulon");
  EXPECT_EQ(w.size(), QSize(615, 453));
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  const Qt::WindowFlags f = w.windowFlags();
  EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(f & Qt::WindowSystemMenuHint);
  // Arial at 13 pixels, which fontconfig serves as Liberation Sans; the
  // controls inherit it.
  EXPECT_EQ(w.font().family(), "Arial");
  EXPECT_EQ(w.font().pixelSize(), 13);
  EXPECT_EQ(w.lsWorkTables->font().pixelSize(), 13);
  const QString resolved = QFontInfo(w.font()).family();
  EXPECT_TRUE(resolved == "Liberation Sans" || resolved == "Arial") << resolved.toStdString();
}

TEST_F(WindowTest, StartState) {
  app::TfmChoose& w = Window();
  EXPECT_EQ(w.rgWhereFrom->ItemIndex(), 0);
  EXPECT_EQ(w.rgWhereFrom->Item(0)->text(), "Directory");
  EXPECT_EQ(w.rgWhereFrom->Item(1)->text(), "Alias");
  EXPECT_FALSE(w.grAlias->isVisibleTo(&w));
  EXPECT_TRUE(w.grDirectory->isVisibleTo(&w));
  EXPECT_TRUE(w.edDirectory->text().isEmpty());
  EXPECT_EQ(w.cbAlias->currentIndex(), -1);
  EXPECT_FALSE(w.cbAlias->isEditable());
  EXPECT_EQ(w.lsTables->count(), 0);
  EXPECT_EQ(w.WorkCount(), 0);
  EXPECT_EQ(w.lsTables->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(w.lsWorkTables->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_TRUE(w.lsTables->isSortingEnabled());
  for (QCheckBox* c : {w.ckPrintStr, w.ckZap, w.ckReindex, w.ckSummary, w.ckPack})
    EXPECT_FALSE(c->isChecked()) << c->objectName().toStdString();
  EXPECT_FALSE(w.btPerform->isEnabled());
  EXPECT_EQ(w.lblStatus->text(), "Status: Idle");
  // The four arrow buttons carry their glyphs.
  for (QAbstractButton* b :
       std::initializer_list<QAbstractButton*>{w.btAdd, w.btAddAll, w.btRemove, w.btRemoveAll})
    EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
  EXPECT_EQ(w.btAdd->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_FALSE(w.btExit->icon().isNull());
}

TEST_F(WindowTest, ItemsAreSixteenPixelsHigh) {
  app::TfmChoose& w = Window();
  ListData();
  w.lsWorkTables->setCurrentIndex(QModelIndex());
  w.btAddAllClick();
  EXPECT_EQ(w.lsTables->visualItemRect(w.lsTables->item(1)).height(), 16);
  EXPECT_EQ(w.lsWorkTables->visualRect(w.WorkList()->index(1)).height(), 16);
}

TEST_F(WindowTest, ShownInTheMiddleOfTheScreen) {
  app::TfmChoose& w = ShownWindow();
  const QRect area = w.screen()->availableGeometry();
  const QPoint centre = w.frameGeometry().center();
  EXPECT_LE(std::abs(centre.x() - area.center().x()), 1);
  EXPECT_LE(std::abs(centre.y() - area.center().y()), 1);
}

TEST_F(WindowTest, ExitClosesTheWindow) {
  app::TfmChoose& w = ShownWindow();
  bool closed = false;
  QObject::connect(&w, &app::TfmChoose::Closed, [&] { closed = true; });
  QTest::mouseClick(w.btExit, Qt::LeftButton);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(w.isVisible());
}

}  // namespace
}  // namespace app_tests
