// app/radio_group.cpp: the radio group's layout and item index.
#include "app/radio_group.h"

namespace app {

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns,
                         QWidget* parent)
    : QGroupBox(caption, parent), buttons_(this), columns_(columns < 1 ? 1 : columns) {
  buttons_.setExclusive(true);
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], this);
    buttons_.addButton(b, i);
  }
  connect(&buttons_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) emit Clicked();
  });
  LayoutItems();
}

void TRadioGroup::SetItemIndex(int index) {
  if (QAbstractButton* b = buttons_.button(index)) {
    b->setChecked(true);
  } else if (QAbstractButton* cur = buttons_.checkedButton()) {
    buttons_.setExclusive(false);
    cur->setChecked(false);
    buttons_.setExclusive(true);
  }
}

QRadioButton* TRadioGroup::Item(int index) const {
  return qobject_cast<QRadioButton*>(buttons_.button(index));
}

void TRadioGroup::resizeEvent(QResizeEvent* e) {
  QGroupBox::resizeEvent(e);
  LayoutItems();
}

// The items share the area below the caption: columns of equal width,
// rows of equal height, as a radio group lays them out.
void TRadioGroup::LayoutItems() {
  const int count = Count();
  if (count == 0) return;
  const int rows = (count + columns_ - 1) / columns_;
  const int left = 8, top = 18, bottom = 4;
  const int col_width = (width() - left) / columns_;
  const int row_height = rows ? (height() - top - bottom) / rows : 0;
  for (int i = 0; i < count; ++i) {
    QAbstractButton* b = buttons_.button(i);
    const int col = i / rows, row = i % rows;
    b->setGeometry(left + col * col_width, top + row * row_height, col_width - 4, row_height);
  }
}

}  // namespace app
