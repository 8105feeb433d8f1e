// The summary report's look-up of a table's file.
#include "reports/table_file.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "engine/error.h"
#include "reports/table_view.h"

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

QString SummaryTableDirectory(const platform::TWorkType& entry, const TableView& table) {
  if (!entry.IsAlias) return entry.Source;
  const QStringList lines = table.ListAliasParameters(entry.Source);
  if (lines.isEmpty())
    throw engine::Error(engine::ErrorKind::kNotFound,
                        "Alias " + entry.Source.toStdString() + " has no parameters");
  const QString& first = lines.front();
  const qsizetype eq = first.indexOf(QLatin1Char('='));
  return eq < 0 ? first : first.mid(eq + 1);
}

QString TableFilePath(const QString& directory, const QString& table_name) {
  if (directory.isEmpty()) return table_name;
  const QChar sep = QLatin1Char(static_cast<char>(std::filesystem::path::preferred_separator));
  return directory.endsWith(sep) ? directory + table_name : directory + sep + table_name;
}

TableFileFacts LookUpTableFile(const QString& path) {
  namespace fs = std::filesystem;
  TableFileFacts facts;
  const fs::path p(path.toStdString());
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return facts;
  const auto size = fs::file_size(p, ec);
  if (ec) return facts;
  const auto written = fs::last_write_time(p, ec);
  if (ec) return facts;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  const QDateTime modified = QDateTime::fromMSecsSinceEpoch(since_epoch.count());
  if (!modified.isValid())
    throw engine::Error(engine::ErrorKind::kInvalid,
                        "The date of " + path.toStdString() + " is not a valid date");
  facts.found = true;
  facts.size = static_cast<int64_t>(size);
  facts.modified = modified.toLocalTime();
  return facts;
}

}  // namespace reports
