// app/work_list_model.cpp: the work list's entries (see work_list_model.h).
#include "app/work_list_model.h"

#include <stdexcept>
#include <string>

#include "app/work_list_delegate.h"

namespace app {

int TWorkListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant TWorkListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return QVariant();
  const run::TWorkType& entry = entries_[static_cast<size_t>(index.row())];
  switch (role) {
    case kWorkEntryRole:
      return QVariant::fromValue(entry);
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
      // The row shows no text of its own; a long entry can still be read in full.
      return WorkEntryText(entry);
    default:
      return QVariant();
  }
}

const run::TWorkType& TWorkListModel::At(int row) const {
  if (row < 0 || row >= rowCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(row) + ")");
  return entries_[static_cast<size_t>(row)];
}

void TWorkListModel::Append(const run::TWorkType& entry) {
  const int row = rowCount();
  beginInsertRows(QModelIndex(), row, row);
  entries_.push_back(entry);
  endInsertRows();
}

void TWorkListModel::Remove(int row) {
  At(row);
  beginRemoveRows(QModelIndex(), row, row);
  entries_.erase(entries_.begin() + row);
  endRemoveRows();
}

void TWorkListModel::Clear() {
  beginResetModel();
  entries_.clear();
  endResetModel();
}

}  // namespace app
