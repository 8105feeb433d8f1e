// Drawing one work-list item: colours for the selected and the plain
// state, where the text starts, the focus rectangle, and how a text too
// long for its item or for the status line is shortened.
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

#include "app/status_label.h"
#include "app/work_list_delegate.h"
#include "app_fixture.h"

namespace app_tests {
namespace {

class DelegateTest : public WindowTest {
 protected:
  // Draws item 0 of the work list into an image with the given state.
  QImage Draw(QStyle::State state) {
    app::TfmChoose& w = Window();
    QListView* list = w.lsWorkTables;
    QStyleOptionViewItem opt;
    opt.initFrom(list->viewport());
    opt.widget = list;
    opt.font = list->font();
    opt.rect = QRect(0, 0, 200, 16);
    opt.state = state | QStyle::State_Enabled;
    QImage img(200, 16, QImage::Format_RGB32);
    img.fill(Qt::magenta);
    QPainter p(&img);
    list->itemDelegate()->paint(&p, opt, list->model()->index(0, 0));
    return img;
  }
  void AddEntry(const QString& source) {
    ListData();
    Window().edDirectory->setText(source);
    Window().lsTables->item(0)->setSelected(true);
    Window().btAddClick();
  }
  // Columns holding a pixel of `c`.
  static std::pair<int, int> ColumnsWith(const QImage& img, QColor c, int from_row = 2,
                                         int to_row = 13) {
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
      for (int y = from_row; y <= to_row; ++y)
        if (img.pixelColor(x, y) == c) {
          if (first < 0) first = x;
          last = x;
        }
    return {first, last};
  }
};

TEST_F(DelegateTest, SelectedItemsUseTheHighlightColoursOthersTheListColours) {
  AddEntry("W");  // shown as "W/CUSTOMER.DB"
  const QPalette& pal = Window().lsWorkTables->palette();
  struct Case {
    QStyle::State state;
    QPalette::ColorRole background, text;
  } cases[] = {{QStyle::State_Selected, QPalette::Highlight, QPalette::HighlightedText},
               {QStyle::State_None, QPalette::Base, QPalette::Text}};
  for (const Case& c : cases) {
    const QImage img = Draw(c.state);
    const QColor bg = pal.color(QPalette::Active, c.background);
    const QColor fg = pal.color(QPalette::Active, c.text);
    EXPECT_EQ(img.pixelColor(0, 0), bg);
    EXPECT_EQ(img.pixelColor(199, 15), bg);
    EXPECT_EQ(img.pixelColor(199, 0), bg);
    // The text is drawn in the text colour, starting 2 pixels in (the first
    // columns may be a shade between the two colours).
    auto [first, last] = ColumnsWith(img, fg);
    EXPECT_GT(last, 40);  // the whole of "W/CUSTOMER.DB", not just a letter
    int ink = -1;
    for (int x = 0; x < img.width() && ink < 0; ++x)
      for (int y = 0; y < 16; ++y)
        if (img.pixelColor(x, y) != bg) {
          ink = x;
          break;
        }
    EXPECT_GE(ink, 2);
    EXPECT_LE(ink, 3);
    EXPECT_LE(ink, first);
  }
}

TEST_F(DelegateTest, TheFocusedItemCarriesAFocusRectangle) {
  AddEntry("/d");
  const QImage plain = Draw(QStyle::State_None);
  const QImage focused = Draw(QStyle::State_HasFocus);
  // Along the edges, the focused drawing differs from the plain one.
  int differing = 0;
  for (int x = 0; x < 200; ++x)
    for (int y : {0, 15}) differing += plain.pixel(x, y) != focused.pixel(x, y);
  EXPECT_GT(differing, 50);
}

TEST_F(DelegateTest, TheListDrawsItsItemsFromTheEntries) {
  AddEntry("/d");
  app::TfmChoose& w = ShownWindow();
  const QModelIndex row = w.WorkList()->index(0);
  w.lsWorkTables->selectionModel()->select(row, QItemSelectionModel::Select);
  const QImage img = w.lsWorkTables->viewport()->grab().toImage();
  const QRect r = w.lsWorkTables->visualRect(row);
  const QPalette& pal = w.lsWorkTables->palette();
  EXPECT_EQ(img.pixelColor(r.right() - 3, r.center().y()),
            pal.color(QPalette::Active, QPalette::Highlight));
  auto [first, last] = ColumnsWith(img, pal.color(QPalette::Active, QPalette::HighlightedText),
                                   r.top() + 2, r.bottom() - 2);
  EXPECT_GE(first, 0);
  EXPECT_GT(last, 40);
}

// A text wider than its item keeps the table's name whole while the name
// fits, and the end of the name when it does not; it is never wider than
// the item.
TEST_F(DelegateTest, LongEntriesKeepTheTableNameInSight) {
  const QFontMetrics fm(Window().lsWorkTables->font());
  const QString long_dir = QStringLiteral("/srv/") + QString(150, QLatin1Char('d')) + "/DATA";
  const QString long_name = QString(120, QLatin1Char('n')) + QStringLiteral("END.DBF");
  const QString ellipsis(QChar(0x2026));
  struct Case {
    run::TWorkType entry;
    QString starts, ends;  // what the shown text begins and ends with
    bool shortened;
  } cases[] = {
      {run::TWorkType::Make(false, "/d", "ORDERS.DBF"), "/d/", "ORDERS.DBF", false},
      {run::TWorkType::Make(false, long_dir, "ORDERS.DBF"), "/srv/", "d/DATA/ORDERS.DBF", true},
      {run::TWorkType::Make(false, long_dir + "/", "ORDERS.DBF"), "/srv/", "d/DATA/ORDERS.DBF",
       true},
      {run::TWorkType::Make(true, QString(90, QLatin1Char('A')), "PARTS.DB"), ":AAA", "A:PARTS.DB",
       true},
      {run::TWorkType::Make(false, long_dir, long_name), ellipsis, "nnnEND.DBF", true},
  };
  const int width = 297 - 2;  // the list's width less the text's indent
  for (const Case& c : cases) {
    SCOPED_TRACE(app::WorkEntryText(c.entry).toStdString());
    const QString shown = app::FitWorkEntryText(c.entry, fm, width);
    EXPECT_TRUE(shown.startsWith(c.starts)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.ends)) << shown.toStdString();
    EXPECT_EQ(shown.contains(ellipsis), c.shortened);
    EXPECT_LE(fm.horizontalAdvance(shown), width);
  }
}

// The status line keeps a long text whole; it paints it shortened in the
// middle, with the whole text as its tool tip, and a short one as it is.
TEST_F(DelegateTest, TheStatusLineShowsBothEndsOfALongText) {
  app::TfmChoose& w = ShownWindow();
  auto* status = qobject_cast<app::TStatusLabel*>(w.lblStatus);
  ASSERT_NE(status, nullptr);
  const QString long_text =
      QStringLiteral("Packing ") + QString(200, QLatin1Char('n')) + QStringLiteral("END.DBF...");
  status->setText(long_text);
  status->grab();  // paints it
  EXPECT_EQ(status->text(), long_text);
  const QString shown = status->ShownText();
  EXPECT_TRUE(shown.startsWith("Packing nnn")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("END.DBF...")) << shown.toStdString();
  EXPECT_LE(status->fontMetrics().horizontalAdvance(shown), status->contentsRect().width());
  EXPECT_EQ(status->toolTip(), long_text);
  status->setText(QStringLiteral("Status: Idle"));
  status->grab();
  EXPECT_EQ(status->ShownText(), "Status: Idle");
  EXPECT_EQ(status->toolTip(), QString());
}

}  // namespace
}  // namespace app_tests
