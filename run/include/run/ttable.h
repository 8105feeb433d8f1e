// run/ttable.h: the table component `Table` of the main window, over
// the engine library.
//
// Contract: DatabaseName (a directory or an alias name) and TableName hold
// the whole text given, however long: a directory is opened by the path
// the user chose, never by a shortened one.  They may be set only while the
// table is closed, as may Exclusive.  Active true opens the table
// (exclusively when Exclusive is on), false closes it (no effect when
// closed).  A name with a NUL character in it is never opened (the system
// would read only the part before it, another path); that open fails.
// Every failure is an engine::Error whose text the caller shows.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "engine/catalog.h"
#include "engine/table.h"
#include "engine/types.h"

namespace run {

class TTable : public QObject {
  Q_OBJECT
 public:
  explicit TTable(std::shared_ptr<engine::Engine> engine, QObject* parent = nullptr);
  ~TTable() override;

  QString DatabaseName() const { return database_name_; }
  void SetDatabaseName(const QString& name);
  QString TableName() const { return table_name_; }
  void SetTableName(const QString& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool on);
  bool Active() const { return cursor_ != nullptr; }
  void SetActive(bool on);
  void OpenTable() { SetActive(true); }
  void CloseTable() { SetActive(false); }

  // The open table's handles (null while closed).
  engine::Database* DBHandle() const { return database_.get(); }
  engine::TableHandle* Handle() const { return cursor_.get(); }

  std::vector<engine::FieldInfo> ListFields() const;
  std::vector<engine::IndexInfo> ListIndexes() const;
  int64_t CountRecords() const;
  QStringList ListAliasParameters(const QString& alias) const;
  engine::Engine& Engine() const { return *engine_; }

 private:
  std::shared_ptr<engine::Engine> engine_;
  QString database_name_, table_name_;
  bool exclusive_ = false;
  std::unique_ptr<engine::Database> database_;
  std::unique_ptr<engine::TableHandle> cursor_;
};

// Engine operations on the open table's handles.
void ZapTable(TTable& table);
void ReindexTable(engine::TableHandle* cursor);
// Packs a dBASE table (driver type "DBASE"; any other is an error) through
// its open cursor; the pack rebuilds every index of the table.
void PackTable(engine::TableHandle* cursor, const char* driver_type);

}  // namespace run
