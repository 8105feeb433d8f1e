// reports/summary_file_facts.h: where the summary report finds a table's
// file, and what it learns from it.
//
// Contract:
//  - TableExtension: the part of a name from the last "." that stands after
//    the last ":", "/" and "\" (empty when there is none).
//  - IsFileTable: the extension's two letters after the dot, turned to upper
//    case (ASCII letters only), are "DB" (".DB", ".dbf", ".DBX" qualify).
//  - TableOrigin: where a row's table comes from, a directory path or an
//    alias name (the program fills it from its work-list entry).
//  - SummaryTableDirectory: the origin's Source for a directory; for an
//    alias, the text after the first "=" of the alias's first
//    parameter line (the whole line without "=").  An alias without any
//    parameter line is an engine::Error.
//  - TableFilePath: directory, the native separator unless it already ends
//    with one, then the table name.  An empty directory is the current
//    directory, so the path is the bare name.
//  - LookUpTableFile: the size and last-modification time (local time, to
//    the second) of the regular file at the path, asked of the given file
//    system (FileSystem::Stat, which follows symbolic links).  found is
//    false when nothing is there, when it is a directory or another kind of
//    file, and when the file system cannot tell (its Stat fails).  A time
//    that cannot be turned into a date is an engine::Error.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace engine {
class FileSystem;
}

namespace reports {

class ReportSource;

struct TableOrigin {
  bool IsAlias = false;
  QString Source;  // directory path or alias name
};

QString TableExtension(const QString& table_name);
bool IsFileTable(const QString& table_name);
QString SummaryTableDirectory(const TableOrigin& origin, const ReportSource& table);
QString TableFilePath(const QString& directory, const QString& table_name);

struct TableFileFacts {
  bool found = false;
  int64_t size = 0;
  QDateTime modified;
};
TableFileFacts LookUpTableFile(engine::FileSystem& fs, const QString& path);

}  // namespace reports
