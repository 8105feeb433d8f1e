// run/work_type.h: one entry of the work list, the table a run works on.
//
// Contract: TWorkType is a plain record set once when an entry is added;
// Source and TableName hold the whole directory path, alias name and table
// name, however long (a path is as long as the system lets it be).
#pragma once

#include <QMetaType>
#include <QString>

namespace run {

struct TWorkType {
  bool IsAlias = false;
  QString Source;     // directory path or alias name
  QString TableName;  // as the table list showed it, with its extension

  static TWorkType Make(bool is_alias, const QString& source, const QString& table_name) {
    return TWorkType{is_alias, source, table_name};
  }
};

}  // namespace run

Q_DECLARE_METATYPE(run::TWorkType)
