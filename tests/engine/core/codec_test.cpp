// Text conversion: table code pages to UTF-8 and back, with bytes that do
// not decode kept as stand-ins that encode back to them, and characters a
// code page lacks replaced by one '?', never silently dropped or swallowing
// their neighbours.
#include "core/codec.h"

#include <gtest/gtest.h>

#include "core/charset_detect.h"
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
      {"CP437", "M\x81ller \x9B", "M\xC3\xBCller \xC2\xA2"},  // ü, ¢
      {"CP850", "Cr\x8Ape", "Cr\xC3\xA8pe"},                  // è
      {"CP1252", "\x80 5", "\xE2\x82\xAC 5"},                 // €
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

// A byte the code page leaves undefined decodes to a stand-in named by its
// number alone (C1 control for 0x80-0x9F, U+EF00 + byte otherwise), never to
// text that could also have been stored, and encodes back to the same byte.
TEST(Codec, UndecodableBytesRoundTripAsStandIns) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      // Unassigned in CP1252: the C1 control of the same number, as Windows does.
      {"CP1252", std::string("a\x81z\x8D\x8F\x90\x9D"),
       "a\xC2\x81z\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      // A backslash stays a backslash: it cannot be told from a stand-in.
      {"CP1252", std::string("\\x81\x81"), "\\x81\xC2\x81"},
      // Unassigned above 0x9F (CP874 0xDB, CP1253 0xAA): private use.
      {"CP874", std::string("\xA1\xDB"), "\xE0\xB8\x81\xEE\xBF\x9B"},
      {"CP1253", std::string("\xAA"), "\xEE\xBE\xAA"},
      // A lead byte without its trail, in a double-byte code page.
      {"SHIFT_JIS", std::string("ok\x82"), "ok\xC2\x82"},
      {"BIG5", std::string("\xA4"), "\xEE\xBE\xA4"},
      {"GBK", std::string("\x81 x"), "\xC2\x81 x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    TextCodec codec(c.charset);
    EXPECT_EQ(codec.ToUtf8(c.bytes), c.utf8);
    EXPECT_EQ(codec.FromUtf8(c.utf8), c.bytes);
  }
  // UTF-8 (only ever named by a setting) has no byte left undefined to map
  // back to: the stand-in is kept as the character it is.
  EXPECT_EQ(TextCodec("UTF-8").ToUtf8("\xC3(x"), "\xEE\xBF\x83(x");
}

// Every byte of every table code page reads back to itself, and no byte or
// pair of bytes that decodes reads as a stand-in (which would make stand-ins
// ambiguous: BIG5, for one, decodes pairs to private-use characters).
TEST(Codec, StandInsAreUnambiguousInEveryTableCodePage) {
  auto holds_stand_in = [](const TextCodec& codec, const std::string& utf8) {
    for (int b = 0x80; b < 0x100; ++b) {
      if (codec.DecodesAlone(static_cast<uint8_t>(b))) continue;
      std::string stand_in;
      engine::core::AppendUtf8(engine::core::StandInOf(static_cast<uint8_t>(b)), &stand_in);
      if (utf8.find(stand_in) != std::string::npos) return true;
    }
    return false;
  };
  for (const std::string& cp : engine::core::TableCodepages()) {
    SCOPED_TRACE(cp);
    TextCodec codec(cp);
    for (int lead = 0x80; lead < 0x100; ++lead) {
      std::string byte(1, static_cast<char>(lead));
      EXPECT_EQ(codec.FromUtf8(codec.ToUtf8(byte)), byte) << "byte " << lead;
      for (int trail = 0; trail < 0x100; ++trail) {
        std::string pair = byte + static_cast<char>(trail);
        if (codec.CountUndecodable(pair) != 0) continue;
        std::string text = codec.ToUtf8(pair);
        EXPECT_FALSE(holds_stand_in(codec, text)) << cp << " bytes " << lead << " " << trail;
      }
    }
  }
}

// A stand-in of a byte the target code page defines is an ordinary
// character it lacks: '?', never that byte (U+0080 is not the euro sign).
TEST(Codec, StandInsOfDefinedBytesAreNotBytes) {
  EXPECT_EQ(TextCodec("CP1252").FromUtf8("\xC2\x80"), "?");
  EXPECT_EQ(TextCodec("CP437").FromUtf8("\xC2\x81\xEE\xBF\xBF"), "??");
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
      {"CP1252",
       "a\xE2"
       "bc",
       "a?bc"},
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
