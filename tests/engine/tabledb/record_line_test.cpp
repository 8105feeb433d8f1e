// The dump's own JSON writer against the library it stands in for: every
// line it writes must be the bytes nlohmann::json writes for the record's
// object (RecordJson), so `tabledb dump` says what it said before.  Held to
// it: strings of every escape and of bytes that are not UTF-8 (each
// ill-formed kind, and many random ones), doubles of every magnitude
// (random bit patterns too), and records of every value kind, with
// duplicate field names, memo text, trailing blanks, odd dates and
// currency text.
#include "record_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "json_writer.h"
#include "table_json.h"

namespace {

using engine::Value;
using tabledb::JsonWriter;

std::string LibraryString(const std::string& s) { return tabledb::Json(nlohmann::ordered_json(s)); }

std::string OwnString(const std::string& s) {
  std::string out;
  JsonWriter(&out).String(s);
  return out;
}

TEST(DumpJson, StringsAreEscapedAndMendedAsTheLibraryDoes) {
  std::vector<std::string> cases = {
      "",
      "plain text",
      "\"quoted\" and \\back\\",
      "tab\tnew\nline\rform\fback\b",
      std::string("nul\0inside", 10),
      "\x7F delete",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      // Ill-formed: lone continuation, overlong, surrogate, beyond U+10FFFF,
      // bytes no sequence begins with, sequences cut short (at the end too).
      "\x80",
      "a\xBF"
      "b",
      "\xC0\x80",
      "\xC1\xBF",
      "\xE0\x80\x80",
      "\xE0\x9F\xBF",
      "\xED\xA0\x80",
      "\xED\xBF\xBF",
      "\xF0\x80\x80\x80",
      "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xF5\x80",
      "\xFE\xFF",
      "\xE2\x82",
      "\xE2\x82x",
      "\xF0\x9F\x98",
      "\xF0\x9F"
      "A",
      "\xC3",
      "x\xC3",
      "\xE2\x82\xE2\x82\xAC",
      "\xC3\xC3\xA9",
      "\xF4\x8F\xBF\xBF ok",
  };
  for (int c = 0; c < 0x20; ++c) cases.push_back(std::string(1, static_cast<char>(c)) + "x");
  // Random strings, weighted towards the bytes that make UTF-8 and JSON hard.
  std::mt19937 rng(29);
  const std::string pool = "\x80\xBF\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xFF\x01\x1F\"\\aZ ";
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k)
      s += rng() % 3 == 0 ? static_cast<char>(rng() % 256) : pool[rng() % pool.size()];
    cases.push_back(s);
  }
  for (const auto& s : cases)
    ASSERT_EQ(OwnString(s), LibraryString(s)) << "bytes " << testing::PrintToString(s);
}

TEST(DumpJson, NumbersAreWrittenAsTheLibraryWritesThem) {
  std::vector<double> doubles = {0.0,
                                 -0.0,
                                 1.0,
                                 -1.5,
                                 0.1,
                                 100.0,
                                 123.45,
                                 1e15,
                                 1e16,
                                 1e21,
                                 1e22,
                                 1e-5,
                                 1e-7,
                                 5e-324,
                                 2.2250738585072014e-308,
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
  std::mt19937_64 rng(29);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    doubles.push_back(d);
    doubles.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) / 100);
  }
  for (double d : doubles) {
    std::string own;
    JsonWriter(&own).Double(d);
    Value v;
    v.kind = Value::kDouble;
    v.d = d;
    ASSERT_EQ(own, tabledb::Json(tabledb::ValueJson(v))) << d;
  }
  for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{42}, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()}) {
    std::string own;
    JsonWriter(&own).Int(n);
    EXPECT_EQ(own, tabledb::Json(nlohmann::ordered_json(n)));
  }
}

engine::FieldInfo Field(const std::string& name, engine::TFieldType type = engine::ftString) {
  engine::FieldInfo f;
  f.FieldName = name;
  f.FieldType = type;
  return f;
}

Value Text(const std::string& s) {
  Value v;
  v.kind = Value::kText;
  v.s = s;
  return v;
}

Value Of(Value::Kind kind, const std::string& s = std::string()) {
  Value v;
  v.kind = kind;
  v.s = s;
  return v;
}

Value Moment(Value::Kind kind, int y, int m, int d, int h = 0, int mi = 0, int sec = 0,
             int ms = 0) {
  Value v;
  v.kind = kind;
  v.y = y, v.m = m, v.day = d, v.h = h, v.mi = mi, v.sec = sec, v.ms = ms;
  return v;
}

TEST(DumpJson, RecordLinesAreTheBytesOfTheRecordsObjects) {
  for (auto format : {engine::TableFormat::kDbase, engine::TableFormat::kParadox}) {
    engine::TableStructure st;
    st.format = format;
    // Names that repeat, and one that a repeat's new name would take.
    st.fields = {
        Field("NAME"),        Field("NAME"),    Field("NAME_2"), Field("NOTE", engine::ftMemo),
        Field("caf\xC3\xA9"), Field("BAD\xFF"), Field("V")};
    const tabledb::RecordLines lines(st);
    Value yes = Of(Value::kBool);
    yes.b = true;
    Value count = Of(Value::kInt);
    count.i = -1234567890123;
    Value amount = Of(Value::kDouble);
    amount.d = 1234.5;
    Value nan = Of(Value::kDouble);
    nan.d = std::nan("");
    // Values for the last field, one record each.
    const std::vector<Value> last = {Value(),
                                     yes,
                                     count,
                                     amount,
                                     nan,
                                     Text("   "),
                                     Text("x  y  "),
                                     Text(" \t\x01\x80"),
                                     Of(Value::kBinary, std::string("\x00\xFF\x10", 3)),
                                     Of(Value::kBinary),
                                     Moment(Value::kDate, 2024, 2, 29),
                                     Moment(Value::kDate, 0, 0, 0),
                                     Moment(Value::kDate, -5, 13, 99),
                                     Moment(Value::kDate, 12345, 1, 1),
                                     Moment(Value::kTime, 0, 0, 0, 23, 59, 59),
                                     Moment(Value::kTime, 0, 0, 0, 1, 2, 3, 4),
                                     Moment(Value::kDateTime, 1999, 12, 31, 12, 0, 0, 999),
                                     Of(Value::kDecimal, "-123.4500"),
                                     Of(Value::kDecimal, "0.0000"),
                                     Of(Value::kDecimal, "922337203685477.5807"),
                                     Of(Value::kDecimal, "1e5"),
                                     Of(Value::kDecimal, "007.5"),
                                     Of(Value::kDecimal, "12"),
                                     Of(Value::kDecimal, "abc"),
                                     Of(Value::kDecimal, " 1.5")};
    int64_t recno = 0;
    for (const Value& v : last) {
      engine::Record r;
      r.recno = ++recno;
      r.deleted = recno % 3 == 0;
      r.values = {Text("Smith   "), Text(""), Text("\"q\""), Text("memo  kept whole  \n"), Value(),
                  Text("\xE2\x82"), v};
      // A record with fewer values than fields, and one with more.
      if (recno == 5) r.values.resize(3);
      if (recno == 6) r.values.push_back(Text("beyond the fields"));
      std::string own;
      lines.Append(r, &own);
      SCOPED_TRACE("record " + std::to_string(recno));
      EXPECT_EQ(own, tabledb::Json(tabledb::RecordJson(st, r)) + "\n");
    }
  }
}

}  // namespace
