// Text conversion: table code pages to UTF-8 and back, with bytes that do
// not decode kept visible and characters a code page lacks replaced by one
// '?', never silently dropped or swallowing their neighbours.
#include "core/codec.h"

#include <gtest/gtest.h>

#include "engine/error.h"

namespace {

using engine::core::TextCodec;

TEST(Codec, DecodesAndEncodesTableCodePages) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {"CP437", "M\x81ller \x9B", "M\xC3\xBCller \xC2\xA2"},    // ü, ¢
      {"CP850", "Cr\x8Ape", "Cr\xC3\xA8pe"},                      // è
      {"CP1252", "\x80 5", "\xE2\x82\xAC 5"},                     // €
      {"CP866", "\x8C\xAE\xE1\xAA\xA2\xA0", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
      {"CP1251", "\xC4\xE0", "\xD0\x94\xD0\xB0"},
      {"ASCII", "plain text", "plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    TextCodec codec(c.charset);
    EXPECT_EQ(codec.ToUtf8(c.bytes), c.utf8);
    EXPECT_EQ(codec.FromUtf8(c.utf8), c.bytes);
  }
}

TEST(Codec, UndecodableBytesStayVisible) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {"CP1252", std::string("a\x81z"), "a\\x81z"},  // unassigned in CP1252
      {"ASCII", std::string("\xFF\xFE"), "\\xFF\\xFE"},
      {"SHIFT_JIS", std::string("ok\x82"), "ok\\x82"},  // cut inside a character
      {"UTF-8", std::string("\xC3(x"), "\\xC3(x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(TextCodec(c.charset).ToUtf8(c.bytes), c.utf8);
  }
}

TEST(Codec, UnrepresentableCharactersBecomeOneQuestionMark) {
  struct Case {
    const char* charset;
    std::string utf8;
    std::string bytes;
  };
  const Case cases[] = {
      // A character the code page lacks: one '?', so fixed-width text keeps its length.
      {"CP437", "5 \xE2\x82\xAC", "5 ?"},
      {"ASCII", "na\xC3\xAFve", "na?ve"},
      // Malformed UTF-8: the bad byte goes, its neighbours stay.
      {"CP1252", "a\xE2" "bc", "a?bc"},
      {"CP1252", "x\x80y", "x?y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset + (" " + c.utf8));
    EXPECT_EQ(TextCodec(c.charset).FromUtf8(c.utf8), c.bytes);
  }
}

TEST(Codec, LongTextCrossesTheConversionBuffer) {
  TextCodec codec("CP437");
  std::string bytes, utf8;
  for (int i = 0; i < 1000; ++i) {
    bytes += "\x81\x9B";
    utf8 += "\xC3\xBC\xC2\xA2";
  }
  EXPECT_EQ(codec.ToUtf8(bytes), utf8);
  EXPECT_EQ(codec.FromUtf8(utf8), bytes);
}

TEST(Codec, UnknownCodePageIsAnError) {
  try {
    TextCodec codec("NO-SUCH-CODEPAGE");
    ADD_FAILURE() << "accepted";
  } catch (const engine::Error& e) {
    EXPECT_EQ(e.kind(), engine::ErrorKind::kUnsupported);
    EXPECT_NE(std::string(e.what()).find("NO-SUCH-CODEPAGE"), std::string::npos);
  }
}

}  // namespace
