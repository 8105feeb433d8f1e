// reports/summary_file_facts.cpp: the summary report's look-up of a
// table's file.
#include "reports/summary_file_facts.h"

#include <QDir>

#include "engine/error.h"
#include "engine/filesystem.h"
#include "reports/report_source.h"

namespace reports {

QString TableExtension(const QString& table_name) {
  const qsizetype dot = table_name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return QString();
  for (QChar stop : {QLatin1Char(':'), QLatin1Char('/'), QLatin1Char('\\')})
    if (table_name.lastIndexOf(stop) > dot) return QString();
  return table_name.mid(dot);
}

namespace {
QChar AsciiUpper(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ? QChar(c.unicode() - 'a' + 'A') : c;
}
}  // namespace

bool IsFileTable(const QString& table_name) {
  const QString ext = TableExtension(table_name);
  return ext.size() >= 3 && AsciiUpper(ext[1]) == QLatin1Char('D') &&
         AsciiUpper(ext[2]) == QLatin1Char('B');
}

QString SummaryTableDirectory(const TableOrigin& origin, const ReportSource& table) {
  if (!origin.IsAlias) return origin.Source;
  const QStringList lines = table.ListAliasParameters(origin.Source);
  if (lines.isEmpty())
    throw engine::Error(engine::ErrorKind::kNotFound,
                        "Alias " + origin.Source.toStdString() + " has no parameters");
  const QString& first = lines.front();
  const qsizetype eq = first.indexOf(QLatin1Char('='));
  return eq < 0 ? first : first.mid(eq + 1);
}

QString TableFilePath(const QString& directory, const QString& table_name) {
  if (directory.isEmpty()) return table_name;
  const QChar sep = QDir::separator();
  return directory.endsWith(sep) ? directory + table_name : directory + sep + table_name;
}

TableFileFacts LookUpTableFile(engine::FileSystem& fs, const QString& path) {
  TableFileFacts facts;
  engine::FileStat st;
  try {
    if (!fs.Stat(path.toStdString(), &st)) return facts;
  } catch (const engine::Error&) {
    return facts;  // the report shows what the records take instead
  }
  if (!st.is_regular) return facts;
  const QDateTime modified = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(st.mtime));
  if (!modified.isValid())
    throw engine::Error(engine::ErrorKind::kInvalid,
                        "The date of " + path.toStdString() + " is not a valid date");
  facts.found = true;
  facts.size = static_cast<int64_t>(st.size);
  facts.modified = modified.toLocalTime();
  return facts;
}

}  // namespace reports
