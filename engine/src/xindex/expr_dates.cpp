// The date functions of the xBase expression language.  See expr_dates.h.
#include "xindex/expr_dates.h"

#include <cstdio>

#include "core/calendar.h"

namespace engine::xindex::expr_internal {

using core::FromJulianDay;
using core::JulianDay;

int64_t ParseDate8(const uint8_t* p) {
  int y = 0, m = 0, d = 0;
  for (int i = 0; i < 8; ++i)
    if (p[i] < '0' || p[i] > '9') return 0;
  for (int i = 0; i < 4; ++i) y = y * 10 + (p[i] - '0');
  m = (p[4] - '0') * 10 + (p[5] - '0');
  d = (p[6] - '0') * 10 + (p[7] - '0');
  // A day the month does not have is an empty date, as Harbour keys it.
  if (y < 1 || !core::IsCalendarDate(y, m, d)) return 0;
  return JulianDay(y, m, d);
}

std::string Dtos(int64_t jdn) {
  if (jdn <= 0) return std::string(8, ' ');
  // Day numbers before the year 0 (a date minus days) print as zeros.
  if (jdn < kDayOfYearZero) return std::string(8, '0');
  int y, m, d;
  FromJulianDay(jdn, &y, &m, &d);
  y %= 10000;
  if (y < 0) {  // no such year in a table; printed as the formats' tools print it
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
  }
  // YYYYMMDD without printf: a key expression may call this for every record.
  std::string out(8, '0');
  for (int i = 3; i >= 0; --i, y /= 10)
    out[static_cast<size_t>(i)] = static_cast<char>('0' + y % 10);
  out[4] = static_cast<char>('0' + m / 10 % 10);
  out[5] = static_cast<char>('0' + m % 10);
  out[6] = static_cast<char>('0' + d / 10 % 10);
  out[7] = static_cast<char>('0' + d % 10);
  return out;
}

std::string Dtoc(int64_t jdn) {
  if (jdn <= 0) return "  /  /  ";
  int y, m, d;
  FromJulianDay(jdn, &y, &m, &d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", m, d, y % 100);
  return buf;
}

int64_t Ctod(const std::string& s) {
  int m = 0, d = 0, y = 0;
  if (std::sscanf(s.c_str(), "%d/%d/%d", &m, &d, &y) != 3) return 0;
  if (y < 100) y += 1900;
  if (!core::IsCalendarDate(y, m, d)) return 0;
  return JulianDay(y, m, d);
}

}  // namespace engine::xindex::expr_internal
