// app/work_list_delegate.cpp: the display rule of the work list.
#include "app/work_list_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "app/work_list_model.h"

namespace app {

QString WorkEntryText(const run::TWorkType& entry) {
  if (entry.IsAlias) return QLatin1Char(':') + entry.Source + QLatin1Char(':') + entry.TableName;
  const QChar sep = QDir::separator();
  // An empty source is the directory the engine takes for it, the current
  // one: shown by its absolute path, not as a name at the root.
  QString text =
      entry.Source.isEmpty() ? QDir::toNativeSeparators(QDir::currentPath()) : entry.Source;
  if (!text.endsWith(sep)) text += sep;
  return text + entry.TableName;
}

QString FitWorkEntryText(const run::TWorkType& entry, const QFontMetrics& metrics, int width) {
  const QString text = WorkEntryText(entry);
  if (metrics.horizontalAdvance(text) <= width) return text;
  // The table's name and the separator or colon before it.
  const QString name = text.right(entry.TableName.size() + 1);
  const QString source = text.left(text.size() - name.size());
  const int room = width - metrics.horizontalAdvance(name);
  const QString ellipsis(QChar(0x2026));
  if (!source.isEmpty() && room >= metrics.horizontalAdvance(ellipsis))
    return metrics.elidedText(source, Qt::ElideMiddle, room) + name;
  return metrics.elidedText(text, Qt::ElideLeft, width);
}

void TWorkListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const QWidget* list = option.widget;
  const QPalette& pal = list ? list->palette() : option.palette;
  const QPalette::ColorGroup group =
      (option.state & QStyle::State_Enabled) ? QPalette::Active : QPalette::Disabled;
  const bool selected = index.isValid() && (option.state & QStyle::State_Selected);

  QColor background = pal.color(group, QPalette::Base);
  QColor text_colour = pal.color(group, QPalette::Text);
  if (selected) {
    background = pal.color(group, QPalette::Highlight);
    text_colour = pal.color(group, QPalette::HighlightedText);
  }

  painter->save();
  painter->fillRect(option.rect, background);
  if (index.isValid()) {
    const auto entry = index.data(kWorkEntryRole).value<run::TWorkType>();
    painter->setFont(option.font);
    painter->setPen(text_colour);
    QRect text_rect = option.rect.adjusted(2, 0, 0, 0);
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      FitWorkEntryText(entry, QFontMetrics(option.font), text_rect.width()));
  }
  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(option);
    focus.rect = option.rect;
    focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
    focus.backgroundColor = background;
    QStyle* style = list ? list->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, list);
  }
  painter->restore();
}

QSize TWorkListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  return QSize(s.width(), kItemHeight);
}

}  // namespace app
