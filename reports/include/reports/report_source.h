// reports/report_source.h: what the structure and summary reports read
// about one open table.
//
// Contract: a ReportSource stands for a table that is open while a report
// reads it.  Every read may fail; a failure is an exception (engine::Error
// for an engine failure) whose what() is the text the user sees.  The
// reports never open, close or change a table through it.  The run hands
// the reports a source over its table component
// (app/ttable_report_source.h); tests hand them a fake.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "engine/filesystem.h"
#include "engine/types.h"

namespace reports {

class ReportSource {
 public:
  virtual ~ReportSource() = default;

  // The table's name as the work-list entry gives it (with its extension).
  virtual QString TableName() const = 0;
  // The directory path or alias name the table was opened from.
  virtual QString DatabaseName() const = 0;
  // The fields in the table's own order.
  virtual std::vector<engine::FieldInfo> ListFields() const = 0;
  // Every index definition in the engine's order, nameless ones included.
  virtual std::vector<engine::IndexInfo> ListIndexes() const = 0;
  virtual int64_t CountRecords() const = 0;
  // The "NAME=value" parameter lines of a database alias.
  virtual QStringList ListAliasParameters(const QString& alias) const = 0;
  // The file system the table's files are on: the summary report asks it
  // for the table file's size and date.
  virtual engine::FileSystem& Files() const = 0;
};

}  // namespace reports
