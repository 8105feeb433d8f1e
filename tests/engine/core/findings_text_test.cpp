// Verify's findings quote what the files hold (index keys in the table's
// code page, names from headers); whatever those bytes are, the finding's
// text is valid UTF-8, with bytes that are not shown as "\xNN" and real
// UTF-8 kept as it is.
#include <gtest/gtest.h>

#include "core/findings.h"

namespace {

TEST(FindingText, IsValidUtf8WhateverTheFileHeld) {
  struct Case {
    const char* what;
    std::string given, stored;
  } cases[] = {
      {"plain text", "key \"ABC\" twice", "key \"ABC\" twice"},
      {"UTF-8 kept", "key \"M\xC3\xBCller\"", "key \"M\xC3\xBCller\""},
      {"a CP437 byte", "key \"M\x81ller\"", "key \"M\\x81ller\""},
      {"a sequence cut short at the end", "key \"\xE2\x82\"", "key \"\\xE2\\x82\""},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"four-byte UTF-8 kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine::VerifyReport rep;
    engine::core::Findings(rep, "T.NDX").At(3, "NAME\xFF", c.given);
    ASSERT_EQ(rep.findings.size(), 1u);
    EXPECT_EQ(rep.findings[0].text, c.stored);
    EXPECT_EQ(rep.findings[0].field, "NAME\\xFF");
  }
}

}  // namespace
