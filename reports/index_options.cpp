// The Options column of an index row.
#include "reports/index_options.h"

#include "engine/types.h"
#include "platform/short_string.h"

namespace reports {

void AddIndexOption(QString& options_text, const QString& word) {
  if (!options_text.isEmpty()) options_text += QLatin1Char(',');
  options_text = platform::ShortString(options_text + word);
}

QString IndexOptionsText(unsigned options) {
  QString text;
  if (options & engine::ixPrimary) AddIndexOption(text, QStringLiteral("Primary"));
  if (options & engine::ixUnique) AddIndexOption(text, QStringLiteral("Unique"));
  if (options & engine::ixDescending) AddIndexOption(text, QStringLiteral("Descending"));
  if (options & engine::ixCaseInsensitive) AddIndexOption(text, QStringLiteral("Case Insensitive"));
  return text;
}

}  // namespace reports
