// reportengine/report_errors.h: the kinds of failure the report engine tells
// apart, and the float-to-pixel rounding every conversion uses.
//
// Contract: each failure kind is an exception type carrying a message text
// (what()).  ReportError (pagewright.h) maps the kinds to its fixed messages;
// PrinterError is what the printer service throws for every failure of its
// own.  Round() rounds to the nearest integer, halves to the even neighbour,
// and throws InvalidOperationError for a value that is not finite or does not
// fit an int, so no out-of-range conversion ever happens.
#pragma once

#include <stdexcept>
#include <string>

namespace reportengine {

// Integer division by zero.
class IntDivideByZeroError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A value or index outside its range (range check).
class RangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Integer arithmetic overflow.
class IntOverflowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Invalid floating-point operation (NaN, a value that fits no integer).
class InvalidOperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Floating-point division by zero.
class FloatDivideByZeroError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Floating-point overflow.
class FloatOverflowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Floating-point underflow.
class FloatUnderflowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Invalid memory access detected by the program itself (a null surface, a
// dangling reference caught by a check).
class AccessViolationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Any failure of the printer service (no printer, no open job, a queue that
// refuses the job, an output file that cannot be written).
class PrinterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Round to nearest, halves to even; throws InvalidOperationError when the
// value is not finite or outside the int range.
int Round(double value);

// a / b for the unit arithmetic: throws FloatDivideByZeroError when b is 0.
double FloatDivide(double a, double b);

}  // namespace reportengine
