// The calendar's day counts: see calendar.h for the contract.
//
// The conversions go through days since 1970-01-01 in 400-year eras (each
// era has exactly 146097 days), with years starting on 1 March so that the
// leap day ends a year; floor division makes the eras before year 0 as
// exact as the ones after it.
#include "core/calendar.h"

namespace engine::core {

namespace {
// 1970-01-01 as a DayNumber, and as days since 0000-03-01.
constexpr int64_t kDayNumberOf1970 = 719163;
constexpr int64_t kDaysFromMarchYear0To1970 = 719468;
}  // namespace

int64_t DayNumber(int y, int m, int d) {
  const int64_t yy = static_cast<int64_t>(y) - (m <= 2);
  const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const int64_t yoe = yy - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - kDaysFromMarchYear0To1970 + kDayNumberOf1970;
}

void CivilFromDayNumber(int64_t n, int* y, int* m, int* d) {
  const int64_t z = n - kDayNumberOf1970 + kDaysFromMarchYear0To1970;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t mm = mp < 10 ? mp + 3 : mp - 9;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mm);
  *y = static_cast<int>(yoe + era * 400 + (mm <= 2));
}

bool IsCalendarDate(int y, int m, int d) {
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  int yy = 0, mm = 0, dd = 0;
  CivilFromDayNumber(DayNumber(y, m, d), &yy, &mm, &dd);
  return yy == y && mm == m && dd == d;
}

}  // namespace engine::core
