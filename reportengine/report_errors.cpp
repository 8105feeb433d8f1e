// reportengine/report_errors.cpp: rounding and checked division (see
// report_errors.h).
#include "reportengine/report_errors.h"

#include <climits>
#include <cmath>

namespace reportengine {

int Round(double value) {
  if (!std::isfinite(value)) throw InvalidOperationError("Invalid floating point operation");
  // nearbyint follows the current rounding mode, which is round-to-nearest
  // with ties to even unless someone changed it; remainder() does not depend
  // on it, so compute the even rounding explicitly.
  double r = value - std::remainder(value, 1.0);
  if (r < static_cast<double>(INT_MIN) || r > static_cast<double>(INT_MAX))
    throw InvalidOperationError("Invalid floating point operation");
  return static_cast<int>(r);
}

double FloatDivide(double a, double b) {
  if (b == 0.0) throw FloatDivideByZeroError("Floating point division by zero");
  double q = a / b;
  if (!std::isfinite(q)) throw FloatOverflowError("Floating point overflow");
  return q;
}

}  // namespace reportengine
