// Rounding and the error message table of the report engine.
#include <gtest/gtest.h>

#include <new>

#include "reportengine/pagewright.h"
#include "reportengine/report_errors.h"

namespace reportengine {
namespace {

TEST(Round, NearestWithHalvesToEven) {
  struct Case {
    double in;
    int out;
  } cases[] = {{0.5, 0},      {1.5, 2},         {2.5, 2},  {-0.5, 0}, {-1.5, -2},
               {41.6667, 42}, {30.0000004, 30}, {1.92, 2}, {0.96, 1}, {2.49, 2}};
  for (const auto& c : cases) EXPECT_EQ(Round(c.in), c.out) << c.in;
}

TEST(Round, ValuesThatFitNoIntegerAreInvalidOperations) {
  EXPECT_THROW(Round(1e300), InvalidOperationError);
  EXPECT_THROW(Round(std::numeric_limits<double>::infinity()), InvalidOperationError);
  EXPECT_THROW(Round(std::numeric_limits<double>::quiet_NaN()), InvalidOperationError);
  EXPECT_THROW(FloatDivide(1, 0), FloatDivideByZeroError);
}

TEST(ReportErrorMessage, OneFixedMessagePerFailureKind) {
  struct Case {
    std::exception_ptr failure;
    const char* message;
  } cases[] = {
      {std::make_exception_ptr(IntDivideByZeroError("x")), "Divide by zero error"},
      {std::make_exception_ptr(RangeError("x")), "Range error"},
      {std::make_exception_ptr(std::out_of_range("x")), "Range error"},
      {std::make_exception_ptr(IntOverflowError("x")), "Integer overflow error"},
      {std::make_exception_ptr(InvalidOperationError("x")), "Invalide operation error"},
      {std::make_exception_ptr(FloatDivideByZeroError("x")), "Divide by zero error"},
      {std::make_exception_ptr(FloatOverflowError("x")), "Overflow error"},
      {std::make_exception_ptr(FloatUnderflowError("x")), "Underflow error"},
      {std::make_exception_ptr(AccessViolationError("x")), "General Protection Error occurred"},
      {std::make_exception_ptr(std::bad_alloc()), "Out of memory error"},
      {std::make_exception_ptr(PrinterError("no printer")), "Unhandled Exception occurred"},
      {std::make_exception_ptr(std::runtime_error("other")), "Unhandled Exception occurred"},
      {std::make_exception_ptr(42), "Unhandled Exception occurred"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportErrorMessage(c.failure), c.message);
}

}  // namespace
}  // namespace reportengine
