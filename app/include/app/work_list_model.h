// app/work_list_model.h: the model behind the work list (lsWorkTables).
//
// Contract: TWorkListModel holds the work-list entries in the order they
// were added (duplicates too); nothing sorts them.  For each row it gives
// the entry itself under kWorkEntryRole, and WorkEntryText(entry)
// (app/work_list_delegate.h) as the tool tip and the accessible text; the
// display text is empty, since TWorkListDelegate draws the row from the
// entry.  At, Remove and an index outside the rows: std::out_of_range,
// nothing changes.  Entries() is the list as a run takes it.
#pragma once

#include <QAbstractListModel>
#include <vector>

#include "run/work_type.h"

namespace app {

// The data role that carries a row's run::TWorkType.
constexpr int kWorkEntryRole = Qt::UserRole + 1;

class TWorkListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const run::TWorkType& At(int row) const;
  const std::vector<run::TWorkType>& Entries() const { return entries_; }
  void Append(const run::TWorkType& entry);
  void Remove(int row);
  void Clear();

 private:
  std::vector<run::TWorkType> entries_;
};

}  // namespace app
