// reports/run/ttable_view.h: the reports' view of the run's table component.
//
// Contract: TTableView reads the open table of a functions::TTable for the
// reports (reports/table_view.h); it holds a reference, so the component
// must outlive it.  Every read goes to the component, whose failures (an
// engine::Error, also "The table is not open") pass through unchanged.
#pragma once

#include "functions/table.h"
#include "reports/table_view.h"

namespace reports {

class TTableView : public TableView {
 public:
  explicit TTableView(const functions::TTable& table) : table_(table) {}

  QString TableName() const override { return table_.TableName(); }
  QString DatabaseName() const override { return table_.DatabaseName(); }
  std::vector<engine::FieldInfo> ListFields() const override { return table_.ListFields(); }
  std::vector<engine::IndexInfo> ListIndexes() const override { return table_.ListIndexes(); }
  int64_t CountRecords() const override { return table_.CountRecords(); }
  QStringList ListAliasParameters(const QString& alias) const override {
    return table_.ListAliasParameters(alias);
  }

 private:
  const functions::TTable& table_;
};

}  // namespace reports
