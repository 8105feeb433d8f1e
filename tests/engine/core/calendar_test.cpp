// The calendar every format's dates go through: day counts of known dates
// (Paradox's 0001-01-01 = 1, Julian day numbers), the Gregorian leap rules,
// and that converting back gives the same date, also before year 1 where
// a truncating division would be off by one.
#include "core/calendar.h"

#include <gtest/gtest.h>

namespace {

using engine::core::CivilFromDayNumber;
using engine::core::DayNumber;
using engine::core::FromJulianDay;
using engine::core::JulianDay;

TEST(Calendar, KnownDaysBothWays) {
  struct Case {
    int y, m, d;
    int64_t julian_day;
  } cases[] = {
      {2000, 1, 1, 2451545},                             // the epoch of the Julian-day examples
      {1, 1, 1, 1721426},                                // day 1 of the 0001-01-01 count
      {1970, 1, 1, 2440588},                             // Unix epoch
      {1858, 11, 17, 2400001},                           // modified Julian day 0, next day
      {1900, 2, 28, 2415079},                            // 1900 is no leap year ...
      {1900, 3, 1, 2415080},   {2000, 2, 29, 2451604},   // ... 2000 is
      {2000, 3, 1, 2451605},   {9999, 12, 31, 5373484},  // the last day FoxPro's datetime holds
      {0, 12, 31, 1721425},                              // 1 BC, the day before the count starts
      {0, 2, 29, 1721119},                               // 1 BC was a leap year
      {-4713, 11, 24, 0},  // Julian day 0 in the proleptic Gregorian calendar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(JulianDay(c.y, c.m, c.d), c.julian_day);
    EXPECT_EQ(DayNumber(c.y, c.m, c.d), c.julian_day - 1721425);
    int y = 0, m = 0, d = 0;
    FromJulianDay(c.julian_day, &y, &m, &d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

TEST(Calendar, EveryDayFollowsTheOneBefore) {
  // From 1 March 4801 BC to the year 10000: each day number is one more
  // than the day before, and the date it gives converts back to it.
  int py = 0, pm = 0, pd = 0;
  CivilFromDayNumber(DayNumber(-4800, 3, 1) - 1, &py, &pm, &pd);
  ASSERT_EQ(py, -4800);
  ASSERT_EQ(pm, 2);
  ASSERT_EQ(pd, 29);  // -4800 is divisible by 400
  for (int64_t n = DayNumber(-4800, 3, 1); n <= DayNumber(10000, 12, 31); ++n) {
    int y, m, d;
    CivilFromDayNumber(n, &y, &m, &d);
    ASSERT_EQ(DayNumber(y, m, d), n) << y << "-" << m << "-" << d;
    const bool next_day = y == py && m == pm && d == pd + 1;
    const bool next_month = y == py && m == pm + 1 && d == 1;
    const bool next_year = y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31;
    ASSERT_TRUE(next_day || next_month || next_year) << y << "-" << m << "-" << d;
    py = y, pm = m, pd = d;
  }
}

}  // namespace

TEST(Calendar, IsCalendarDateKnowsTheMonthsAndTheLeapYears) {
  struct Case {
    int y, m, d;
    bool valid;
  } cases[] = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
      {2023, 4, 30, true},  {2023, 4, 31, false}, {2023, 12, 31, true}, {2023, 13, 1, false},
      {2023, 0, 10, false}, {2023, 1, 0, false},  {2023, 1, 32, false}, {0, 2, 29, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::core::IsCalendarDate(c.y, c.m, c.d), c.valid)
        << c.y << "-" << c.m << "-" << c.d;
}
