// The check of every record's fields (verify) reports for each field what
// decoding it reports, though it decodes only where something can be
// wrong: numbers in every form a writer leaves (blank, padded with NULs,
// signed, with a comma, in exponent form, overflowed, not a number), dates
// and logicals good and bad, and text, which can be nothing but text.
#include <gtest/gtest.h>

#include "core/codec.h"
#include "dbf/dbf_format.h"
#include "dbf/dbf_values.h"

namespace {

using engine::dbf::DbfField;
using engine::dbf::DbfLayout;

TEST(FieldProblem, IsWhatDecodingTheFieldReports) {
  struct Case {
    char type;
    int decimals;
    std::string bytes;  // the field as stored
  };
  const std::vector<Case> cases = {
      {'N', 0, "        12"},
      {'N', 0, "-12       "},
      {'N', 2, "   -123.45"},
      {'N', 2, "     +3.50"},
      {'N', 0, "          "},
      {'N', 0, std::string(10, '\0')},
      {'N', 0, "12\0\0\0\0\0\0\0\0"},
      {'N', 2, "   1.2.3  "},
      {'N', 2, "      1e5 "},
      {'N', 2, "     1,50 "},
      {'N', 0, "       abc"},
      {'N', 0, "**********"},
      {'N', 0, "##########"},
      {'N', 0, "         -"},
      {'N', 2, "         ."},
      {'N', 0, "      0x10"},
      {'N', 0, "       nan"},
      {'N', 0, "     12 34"},
      {'N', 0, "99999999999999999999"},
      {'F', 3, "    -0.125"},
      {'F', 3, "  1.5e+300"},
      {'D', 0, "20240229"},
      {'D', 0, "20230229"},
      {'D', 0, "        "},
      {'D', 0, "2024-1-1"},
      {'L', 0, "T"},
      {'L', 0, "?"},
      {'L', 0, "x"},
      {'C', 0, "any \xFF text"},
  };
  engine::core::TextCodec codec("CP1252");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " \"" + c.bytes + "\"");
    DbfLayout L;
    DbfField f;
    f.type = c.type;
    f.length = static_cast<int>(c.bytes.size());
    f.decimals = c.decimals;
    f.offset = 1;
    const std::string rec = " " + c.bytes;
    const auto* r = reinterpret_cast<const uint8_t*>(rec.data());
    std::string decoded, checked;
    engine::dbf::DecodeField(L, f, r, codec, &decoded);
    engine::dbf::FieldProblem(L, f, r, codec, &checked);
    EXPECT_EQ(checked, decoded);
  }
}

}  // namespace
