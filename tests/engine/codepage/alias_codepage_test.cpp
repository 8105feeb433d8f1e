// The CODEPAGE setting of an alias: its tables are read in that code page,
// whatever their marks and their text say, unless the caller names one.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/catalog.h"
#include "engine/error.h"
#include "samples.h"
#include "support/temp_dir.h"

namespace {

// Writes an aliases.ini in one temporary directory and tables in another, then opens the alias
// through an Engine and looks at the code page each table reports, or at the error that stops the
// open. The ini text has to be complete before the Engine is made, and the tables are found
// through the PATH line in it.
class AliasCodepage : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed at the end of that statement,
  // before the Engine gets its path.
  engine::Engine EngineWith(const std::string& ini) {
    std::ofstream(config_ / "aliases.ini") << ini;
    return engine::Engine(engine::DefaultFileSystem(), config_ / "aliases.ini");
  }
  testing_support::TempDir config_, data_;
};

TEST_F(AliasCodepage, TheSettingNamesTheCodePageOfItsTables) {
  // Detection does not know CP737, so without the setting this unmarked table would be read as
  // CP1252.
  codepage_test::WriteTable(*engine::DefaultFileSystem(), data_ / "GREEK.DBF",
                            codepage_test::Greek(), "CP737");
  // A mark the setting overrides: the same text marked CP1252.
  codepage_test::WriteTable(*engine::DefaultFileSystem(), data_ / "MARKED.DBF",
                            codepage_test::Greek(), "CP737", 0x03);
  engine::Engine e = EngineWith("[ATHENS]\nPATH=" + data_.path() + "\ncodepage = 737\n");
  // The parameters come back with upper-case keys and the value as written, 737, while the table
  // below reports the full name, CP737.
  EXPECT_EQ(e.ListAliasParameters("athens"),
            (std::vector<std::string>{"PATH=" + data_.path(), "CODEPAGE=737"}));
  auto db = e.OpenDatabase("ATHENS");
  for (const char* name : {"GREEK.DBF", "MARKED.DBF"}) {
    SCOPED_TRACE(name);
    auto t = db->OpenTable(name, false);
    EXPECT_EQ(t->structure().codepage, "CP737");
    EXPECT_EQ(t->structure().codepage_source, "setting");
    EXPECT_EQ(t->structure().fields[0].FieldName, codepage_test::Greek().name_field);
  }
  // The caller's code page wins over the setting.
  auto t = db->OpenTable("GREEK.DBF", false, codepage_test::CodepageOption("CP1253", "option"));
  EXPECT_EQ(t->structure().codepage, "CP1253");
  EXPECT_EQ(t->structure().codepage_source, "option");
}

TEST_F(AliasCodepage, AWrongSettingIsAnErrorNamingTheAliasAndTheLine) {
  struct Case {
    const char* ini_tail;
    const char* expect;
  };
  const Case cases[] = {
      {"\nCODEPAGE=KLINGON\n", "line 3"},
      {"\nCODEPAGE=852\nCODEPAGE=1250\n", "line 4"},
      {"\nCODEPAGE=\n", "line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini_tail);
    engine::Engine e = EngineWith("[PRAHA]\nPATH=" + data_.path() + c.ini_tail);
    try {
      e.OpenDatabase("PRAHA");
      ADD_FAILURE() << "accepted";
    } catch (const engine::Error& err) {
      std::string text = err.what();
      EXPECT_NE(text.find(c.expect), std::string::npos) << text;
      EXPECT_NE(text.find("aliases.ini"), std::string::npos) << text;
    }
  }
}

}  // namespace
