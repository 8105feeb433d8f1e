// reports/regional_format.h: numbers, dates and times as the reports print
// them, in the regional conventions of the default QLocale (the user's
// system locale unless a test sets another).
//
// Contract:
//  - GroupedNumber: a whole number with the locale's group separator between
//    groups of three digits and no decimal part (1,234,567 in English).
//  - ShortDate: the locale's short date format.
//  - ShortTime: the locale's short time format with hours and minutes only;
//    a seconds part that a locale's short format carries is dropped.
//  - DateAndTime: ShortDate, one blank, ShortTime.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <cstdint>

namespace reports {

QString GroupedNumber(int64_t value);
QString ShortDate(const QDate& date);
QString ShortTime(const QTime& time);
QString DateAndTime(const QDateTime& when);

}  // namespace reports
