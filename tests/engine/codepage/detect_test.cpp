// Code page detection on samples of table text: what stays unsure (too few
// high bytes, UTF-8, bytes that are no text), what the fit within a family
// decides, and when a code page plainly does not fit a text.
#include <gtest/gtest.h>

#include "core/charset_detect.h"
#include "core/codec.h"
#include "samples.h"

namespace {

using engine::core::DetectCodepage;
using engine::core::MeasureFit;
using engine::core::TextCodec;

// The sample a table of `lang` gives: names, towns and notes, one a line.
std::string Sample(const codepage_test::Language& lang, const std::string& codepage) {
  TextCodec codec(codepage);
  std::string s;
  for (const auto& r : lang.rows)
    s += codec.FromUtf8(r.name) + "\n" + codec.FromUtf8(r.town) + "\n" + codec.FromUtf8(r.note) +
         "\n";
  return s;
}

TEST(Detect, UnsureSamplesGiveNoCodePage) {
  std::string noise;
  for (int i = 0; i < 2000; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
  const std::string cases[] = {
      "NAME TOWN\nJohn Smith\nSpringfield\n",
      // One ellipsis in English text: a Czech letter in CP852, and proof of nothing.
      TextCodec("CP1252").FromUtf8(
          "Gift wrap you don\xE2\x80\x99t have to do\xE2\x80\xA6 Petits fours"),
      // UTF-8: no code page a table can be marked with.
      codepage_test::Czech().rows[0].note + std::string("\n") +
          codepage_test::Russian().rows[1].note,
      noise,
  };
  for (const auto& s : cases) EXPECT_EQ(DetectCodepage(s), "") << s;
}

TEST(Detect, WindowsPunctuationIsNotReadAsDosLetters) {
  // English with typographic quotes, apostrophes and dashes: in CP850 and
  // CP852 these bytes are letters, but the text is CP1252 (which the
  // detector calls WINDOWS-1250: the two agree on this punctuation).
  std::string s;
  for (int i = 0; i < 6; ++i)
    s += "\x93We\x92ll ship it tomorrow,\x94 said O\x92"
         "Brien \x96 the customer\x92s order "
         "arrived \x85"
         " finally.\n";
  // Detected or left to the CP1252 default: either way read as CP1252 reads it.
  std::string cp = DetectCodepage(s);
  EXPECT_EQ(TextCodec(cp.empty() ? "CP1252" : cp).ToUtf8(s), TextCodec("CP1252").ToUtf8(s)) << cp;
}

TEST(Detect, AWrongCodePagePlainlyMisfitsTheText) {
  const std::string czech852 = Sample(codepage_test::Czech(), "CP852");
  EXPECT_TRUE(MeasureFit(czech852, "CP1252").PlainlyWrong());
  EXPECT_TRUE(MeasureFit(czech852, "CP1250").PlainlyWrong());
  EXPECT_FALSE(MeasureFit(czech852, "CP852").PlainlyWrong());
  const std::string german1252 = Sample(codepage_test::German(), "CP1252");
  EXPECT_FALSE(MeasureFit(german1252, "CP1252").PlainlyWrong());
  EXPECT_TRUE(MeasureFit(german1252, "CP850").PlainlyWrong());
  // Central European Windows text reads as Western Windows letters: not plain.
  EXPECT_FALSE(MeasureFit(Sample(codepage_test::Czech(), "CP1250"), "CP1252").PlainlyWrong());
}

}  // namespace
