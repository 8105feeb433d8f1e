// A ReportSource double for the report tests: fields, indexes and counts set
// by the test, a failure that a chosen read throws, and the file system the
// summary report asks about the table's file (the real one unless the test
// gives another).
#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/filesystem.h"
#include "reports/report_source.h"

namespace reports_testing {

inline engine::FieldInfo Field(const std::string& name, engine::TFieldType type, int data_size,
                               bool key = false) {
  engine::FieldInfo f;
  f.FieldName = name;
  f.FieldType = type;
  f.DataSize = data_size;
  f.IsKeyField = key;
  return f;
}

// An Alpha field of declared length `length` (its buffer has one more byte).
inline engine::FieldInfo Alpha(const std::string& name, int length, bool key = false) {
  return Field(name, engine::ftString, length + 1, key);
}

inline engine::IndexInfo Index(const std::string& name, const std::string& fields,
                               unsigned options = 0) {
  engine::IndexInfo i;
  i.Name = name;
  i.Fields = fields;
  i.Options = options;
  return i;
}

class FakeReportSource : public reports::ReportSource {
 public:
  QString name = QStringLiteral("CUSTOMER.DB");
  QString database = QStringLiteral("/data");
  std::vector<engine::FieldInfo> fields;
  std::vector<engine::IndexInfo> indexes;
  int64_t records = 0;
  std::map<QString, QStringList> alias_parameters;
  // Names of the reads that fail: "fields", "indexes", "records", "alias".
  std::vector<std::string> failing;
  std::shared_ptr<engine::FileSystem> files = engine::DefaultFileSystem();

  QString TableName() const override { return name; }
  QString DatabaseName() const override { return database; }
  std::vector<engine::FieldInfo> ListFields() const override {
    FailIf("fields");
    return fields;
  }
  std::vector<engine::IndexInfo> ListIndexes() const override {
    FailIf("indexes");
    return indexes;
  }
  int64_t CountRecords() const override {
    FailIf("records");
    return records;
  }
  QStringList ListAliasParameters(const QString& alias) const override {
    FailIf("alias");
    auto it = alias_parameters.find(alias);
    if (it == alias_parameters.end())
      throw engine::Error(engine::ErrorKind::kNotFound, "Unknown alias " + alias.toStdString());
    return it->second;
  }
  engine::FileSystem& Files() const override { return *files; }

 private:
  void FailIf(const std::string& what) const {
    for (const auto& f : failing)
      if (f == what) throw engine::Error(engine::ErrorKind::kCorrupt, "Cannot read the " + what);
  }
};

}  // namespace reports_testing
