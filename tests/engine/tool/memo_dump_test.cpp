// tabledb dump gives memo values byte for byte (trailing blanks and NULs
// are content), character values without the blanks that pad them; as
// Harbour's drivers read the same files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/dbf_writer.h"
#include "support/hbcheck.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

TEST(TabledbDump, MemoTextByteForByte) {
  const std::vector<std::string> memos = {"abc   ", "   ", std::string("tail\0\0", 6), "line\r\n",
                                          "  lead"};
  for (int version : {0x83, 0x8B, 0xF5}) {
    SCOPED_TRACE(version);
    testing_support::TempDir dir;
    const std::string table = dir / "m.dbf";
    {
      engine::DbfCreateOptions opt;
      opt.version = version;
      engine::DbfWriter w(*engine::DefaultFileSystem(), table,
                          {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}}, opt);
      for (const auto& m : memos) w.Append({engine::TextValue(m), engine::TextValue(m)});
      w.Append({engine::Value(), engine::Value()});
      w.Close();
    }
    auto ours = testing_support::RunCommand({testing_support::BinPath("tabledb"), "dump", table});
    ASSERT_EQ(ours.rc, 0) << ours.err;
    auto lines = testing_support::HbcheckLines(ours.out);
    ASSERT_EQ(lines.size(), memos.size() + 1);
    for (size_t i = 0; i < memos.size(); ++i)
      EXPECT_EQ(lines[i]["values"]["NOTE"], json(memos[i])) << i;
    EXPECT_EQ(lines[0]["values"]["NAME"], json("abc"));  // a character field's padding goes
    EXPECT_EQ(lines.back()["values"]["NOTE"], json(nullptr));
    // Harbour reads the memos the same (it opens no dBASE IV table with memo).
    if (version == 0x8B || testing_support::HbcheckPath().empty()) continue;
    auto theirs = testing_support::Hbcheck({"dump", table});
    ASSERT_EQ(theirs.rc, 0) << theirs.err;
    auto harbour = testing_support::HbcheckLines(theirs.out);
    ASSERT_EQ(harbour.size(), lines.size());
    for (size_t i = 0; i < memos.size(); ++i)
      EXPECT_EQ(harbour[i]["values"]["NOTE"], lines[i]["values"]["NOTE"]) << i;
  }
}

}  // namespace
