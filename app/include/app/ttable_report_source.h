// app/ttable_report_source.h: the reports' source over the run's table
// component.
//
// Contract: TTableReportSource reads the open table of a run::TTable
// for the reports (reports/report_source.h); it holds a reference, so the
// component must outlive it.  Every read goes to the component, whose
// failures (an engine::Error, also "The table is not open") pass through
// unchanged.  Files() is the file system of the component's engine, the one
// the table was opened through.
#pragma once

#include "reports/report_source.h"
#include "run/ttable.h"

namespace app {

class TTableReportSource : public reports::ReportSource {
 public:
  explicit TTableReportSource(const run::TTable& table) : table_(table) {}

  QString TableName() const override { return table_.TableName(); }
  QString DatabaseName() const override { return table_.DatabaseName(); }
  std::vector<engine::FieldInfo> ListFields() const override { return table_.ListFields(); }
  std::vector<engine::IndexInfo> ListIndexes() const override { return table_.ListIndexes(); }
  int64_t CountRecords() const override { return table_.CountRecords(); }
  QStringList ListAliasParameters(const QString& alias) const override {
    return table_.ListAliasParameters(alias);
  }
  engine::FileSystem& Files() const override { return table_.Engine().fs(); }

 private:
  const run::TTable& table_;
};

}  // namespace app
