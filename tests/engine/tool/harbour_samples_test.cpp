// Tables written by Harbour's own drivers (`hbcheck make`) read the same
// through tabledb as through Harbour: record count, deleted marks and every
// value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/hbcheck.h"
#include "support/needs.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::Hbcheck;
using testing_support::HbcheckLines;

std::string RightTrimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Harbour gives character values padded and empty dates as ""; tabledb
// gives them trimmed and null.  Compare what both mean.
json Normal(const json& v) {
  if (v.is_null()) return json("");
  if (v.is_string()) return json(RightTrimmed(v.get<std::string>()));
  return v;
}

TEST(HarbourSamples, TabledbReadsWhatHarbourWrote) {
  if (testing_support::HbcheckPath().empty()) TABULON_SKIP_WITHOUT(testing_support::kNoHbcheck);
  testing_support::TempDir dir;
  ASSERT_EQ(Hbcheck({"make", dir.path()}).rc, 0);
  for (const char* name : {"cdxplain.dbf", "cdxmemo.dbf", "ntxcust.dbf"}) {
    SCOPED_TRACE(name);
    std::string table = dir / name;
    auto theirs = Hbcheck({"dump", table});
    ASSERT_EQ(theirs.rc, 0) << theirs.err;
    auto ours = testing_support::RunCommand({testing_support::BinPath("tabledb"), "dump", table});
    ASSERT_EQ(ours.rc, 0) << ours.err;
    auto a = HbcheckLines(theirs.out), b = HbcheckLines(ours.out);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 100u);
    for (size_t r = 0; r < a.size(); ++r) {
      ASSERT_EQ(a[r]["recno"], b[r]["recno"]);
      EXPECT_EQ(a[r]["deleted"], b[r]["deleted"]) << "record " << r + 1;
      for (auto& [field, value] : a[r]["values"].items())
        EXPECT_EQ(Normal(value), Normal(b[r]["values"][field]))
            << "record " << r + 1 << " field " << field;
    }
  }
}

}  // namespace
