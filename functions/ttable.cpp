// The table component over the engine library.
#include "functions/ttable.h"

#include "engine/error.h"
#include "platform/work_type.h"

namespace functions {

TTable::TTable(std::shared_ptr<engine::Engine> engine, QObject* parent)
    : QObject(parent), engine_(std::move(engine)) {
  setObjectName(QStringLiteral("Table"));
}

TTable::~TTable() = default;

namespace {
void RequireClosed(const TTable& t, const char* what) {
  if (t.Active())
    throw engine::Error(engine::ErrorKind::kInvalid,
                        std::string("Cannot change ") + what + " of an open table");
}
}  // namespace

void TTable::SetDatabaseName(const QString& name) {
  RequireClosed(*this, "the database name");
  database_name_ = platform::ShortString(name, kMaxName);
  database_name_cut_ = name.size() > kMaxName;
}

void TTable::SetTableName(const QString& name) {
  RequireClosed(*this, "the table name");
  table_name_ = platform::ShortString(name, kMaxName);
  table_name_cut_ = name.size() > kMaxName;
}

void TTable::SetExclusive(bool on) {
  RequireClosed(*this, "the exclusive flag");
  exclusive_ = on;
}

void TTable::SetActive(bool on) {
  if (!on) {
    cursor_.reset();
    database_.reset();
    return;
  }
  if (Active()) return;
  // A cut name may name another directory or table; never open that one.
  if (database_name_cut_)
    throw engine::Error(
        engine::ErrorKind::kInvalid,
        "The database name is longer than 79 characters: " + database_name_.toStdString() + "...");
  if (table_name_cut_)
    throw engine::Error(
        engine::ErrorKind::kInvalid,
        "The table name is longer than 79 characters: " + table_name_.toStdString() + "...");
  auto db = engine_->OpenDatabase(database_name_.toStdString());
  cursor_ = db->OpenTable(table_name_.toStdString(), exclusive_);
  database_ = std::move(db);
}

namespace {
engine::TableHandle& Open(const TTable& t) {
  if (!t.Handle()) throw engine::Error(engine::ErrorKind::kInvalid, "The table is not open");
  return *t.Handle();
}
}  // namespace

std::vector<engine::FieldInfo> TTable::ListFields() const { return Open(*this).ListFields(); }
std::vector<engine::IndexInfo> TTable::ListIndexes() const { return Open(*this).ListIndexes(); }
int64_t TTable::CountRecords() const { return Open(*this).CountRecords(); }

QStringList TTable::ListAliasParameters(const QString& alias) const {
  QStringList out;
  for (const auto& line : engine_->ListAliasParameters(alias.toStdString()))
    out << QString::fromStdString(line);
  return out;
}

void ZapTable(TTable& table) { Open(table).Zap(); }

void ReindexTable(engine::TableHandle* cursor) {
  if (!cursor) throw engine::Error(engine::ErrorKind::kInvalid, "The table is not open");
  cursor->Reindex();
}

void PackTable(engine::TableHandle* cursor, const char* driver_type) {
  if (!cursor) throw engine::Error(engine::ErrorKind::kInvalid, "The table is not open");
  const std::string driver = driver_type ? driver_type : "";
  if (driver != "DBASE")
    throw engine::Error(engine::ErrorKind::kUnsupported,
                        "Cannot pack tables of driver type \"" + driver + "\"");
  // The engine packs through the open cursor, and its pack always rebuilds
  // every index of the table.
  cursor->Pack();
}

}  // namespace functions
