// app/radio_group.h: a captioned group of radio buttons with an item index.
//
// Contract: the items are laid out in `columns` columns, top to bottom
// within a column.  ItemIndex is the checked item (-1 when none).  Clicked
// is emitted whenever the checked item changes, whether the user clicked it
// or SetItemIndex changed it.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

namespace app {

class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);

  int ItemIndex() const { return buttons_.checkedId(); }
  void SetItemIndex(int index);
  QRadioButton* Item(int index) const;
  int Count() const { return static_cast<int>(buttons_.buttons().size()); }

 signals:
  void Clicked();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void LayoutItems();
  QButtonGroup buttons_;
  int columns_;
};

}  // namespace app
