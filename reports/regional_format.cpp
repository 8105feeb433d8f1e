// Regional formatting of the reports' numbers, dates and times.
#include "reports/regional_format.h"

#include <QLocale>
#include <QRegularExpression>

namespace reports {

QString GroupedNumber(int64_t value) {
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(static_cast<qlonglong>(value));
}

QString ShortDate(const QDate& date) { return QLocale().toString(date, QLocale::ShortFormat); }

namespace {
// The locale's short time pattern without seconds (or fractions of them).
QString HoursMinutesPattern() {
  QString pattern = QLocale().timeFormat(QLocale::ShortFormat);
  // A seconds field together with the separator in front of it: ":ss", ".s", "ss".
  static const QRegularExpression kSeconds(QStringLiteral("[^hHmaApPt'\\s]?s+(?:[.,]z+)?"));
  pattern.remove(kSeconds);
  return pattern.trimmed();
}
}  // namespace

QString ShortTime(const QTime& time) { return QLocale().toString(time, HoursMinutesPattern()); }

QString DateAndTime(const QDateTime& when) {
  return ShortDate(when.date()) + QLatin1Char(' ') + ShortTime(when.time());
}

}  // namespace reports
