// Tests that need something from outside the project: the shared fixture
// tables (../shared/fixtures) or an independent reader used as an oracle
// (hbcheck, dbfread and python3-dbf, pxlib, XBase::Index).
//
// Contract: TABULON_SKIP_WITHOUT(reason) ends the test as skipped, with the
// reason, where such a thing is absent, so a newcomer's clone passes and
// says what it did not run.  When the environment sets
// TABULON_REQUIRE_SHARED=1 (.ci/run does so when ../shared lies beside the
// checkout) it fails the test instead: CI never passes a fixture or oracle
// test it did not run.  `reason` may be a chain of << operands.  Skips for
// limits of the machine (no printer queue, no mount namespace, no strace)
// are not this: they stay GTEST_SKIP.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testing_support {

inline bool SharedRequired() {
  const char* v = std::getenv("TABULON_REQUIRE_SHARED");
  return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace testing_support

#define TABULON_SKIP_WITHOUT(reason)                                                    \
  do {                                                                                  \
    if (::testing_support::SharedRequired()) {                                          \
      GTEST_FAIL() << reason << " (TABULON_REQUIRE_SHARED is set, so it must be here)"; \
    } else {                                                                            \
      GTEST_SKIP() << reason;                                                           \
    }                                                                                   \
  } while (0)
