// The date functions of the xBase expression language, on Julian day
// numbers (0 is the empty date): a table's stored date, DTOS(), DTOC()
// and CTOD().
//
// Contract:
//  - ParseDate8 reads the 8 bytes YYYYMMDD of a D field; anything that is
//    not such a date (blanks, letters, a month 13) is the empty date.
//  - Dtos gives YYYYMMDD, 8 blanks for the empty date (and 8 zeros for a
//    day number before the year 0); Dtoc gives MM/DD/YY,
//    "  /  /  " for the empty date; Ctod reads M/D/Y (a two-digit year is
//    in the 1900s) and gives the empty date for anything else.
#pragma once

#include <cstdint>
#include <string>

namespace engine::xindex::expr_internal {

// The day number of 0000-01-01; a date before it has no year, month or
// day (all 0) and prints as zeros.
inline constexpr int64_t kDayOfYearZero = 1721060;

int64_t ParseDate8(const uint8_t* p);
std::string Dtos(int64_t jdn);
std::string Dtoc(int64_t jdn);
int64_t Ctod(const std::string& s);

}  // namespace engine::xindex::expr_internal
