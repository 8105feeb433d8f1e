// The calendar: the one conversion between dates (proleptic Gregorian, as
// every format here reckons them) and the day counts the formats store.
//
// Contract:
//  - DayNumber counts days so that 0001-01-01 is day 1 (Paradox dates and
//    timestamps count so; 1970-01-01 is day 719163).  CivilFromDayNumber is
//    its inverse.  Both are exact for every year, also before year 1
//    (astronomical years: year 0 is 1 BC) and far beyond 9999.
//  - JulianDay is the Julian day number, the count dBASE index keys,
//    xBase date expressions and FoxPro datetimes use (2000-01-01 is
//    2451545, 0001-01-01 is 1721426): DayNumber + kJulianDayOfDayZero.
//    FromJulianDay is its inverse.
//  - IsCalendarDate says whether y-m-d names a day of this calendar (month
//    1 to 12, a day the month has, 29 February only in leap years).  It
//    checks nothing else: callers check the ranges of years their format
//    allows before or after converting.
#pragma once

#include <cstdint>

namespace engine::core {

// The Julian day number of day 0 of DayNumber's count (0000-12-31).
inline constexpr int64_t kJulianDayOfDayZero = 1721425;

int64_t DayNumber(int y, int m, int d);
void CivilFromDayNumber(int64_t n, int* y, int* m, int* d);
bool IsCalendarDate(int y, int m, int d);

inline int64_t JulianDay(int y, int m, int d) { return DayNumber(y, m, d) + kJulianDayOfDayZero; }
inline void FromJulianDay(int64_t jdn, int* y, int* m, int* d) {
  CivilFromDayNumber(jdn - kJulianDayOfDayZero, y, m, d);
}

}  // namespace engine::core
