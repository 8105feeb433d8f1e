// app/work_list_delegate.h: how one item of the work list (lsWorkTables) is
// shown.
//
// Contract: an item's own text is empty; it carries a run::TWorkType
// under kWorkEntryRole (app/work_list_model.h), and WorkEntryText builds
// what is shown:
//   alias entry:     ":" + Source + ":" + TableName
//   directory entry: Source, the native separator unless Source already
//                    ends with one, then TableName; an empty Source (the
//                    current directory) shows as the current directory's
//                    absolute path.
// TWorkListDelegate draws an item: the rectangle filled with the highlight
// colour (selected; text in the highlight-text colour) or with the list's
// own base colour (text in the list's text colour), the text 2 pixels from
// the left edge at the top of the rectangle, and the standard focus
// rectangle once when the item has the keyboard focus.  Every item is
// kItemHeight pixels high.  A text wider than the item is shortened by
// FitWorkEntryText: the table's name, at the end, stays whole while it fits
// (the source gives way in its middle); a name too wide for the item keeps
// its end.  The whole text is the item's tool tip.
#pragma once

#include <QFontMetrics>
#include <QStyledItemDelegate>

#include "run/work_type.h"

namespace app {

QString WorkEntryText(const run::TWorkType& entry);
// WorkEntryText(entry) as it fits into `width` pixels of `metrics`.
QString FitWorkEntryText(const run::TWorkType& entry, const QFontMetrics& metrics, int width);

class TWorkListDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kItemHeight = 16;
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The item delegate of the plain lists (lsTables, cbAlias): the standard
// look with a fixed item height.
class TFixedHeightDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  TFixedHeightDelegate(int height, QObject* parent)
      : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(height_);
    return s;
  }

 private:
  int height_;
};

}  // namespace app
