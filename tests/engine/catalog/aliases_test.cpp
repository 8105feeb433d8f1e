// The alias file: what it lists, and which files it refuses (with the file
// and the line named).
#include "catalog/aliases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "engine/catalog.h"
#include "engine/error.h"
#include "support/temp_dir.h"

namespace {

using engine::Engine;
using engine::Error;
using testing_support::TempDir;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class AliasFileTest : public ::testing::Test {
 protected:
  Engine EngineWith(const std::string& text) {
    WriteFile(file_, text);
    return Engine(engine::DefaultFileSystem(), file_);
  }
  TempDir dir_;
  std::string file_ = dir_ / "aliases.ini";
};

TEST_F(AliasFileTest, MissingFileMeansNoAliases) {
  Engine e(engine::DefaultFileSystem(), dir_ / "absent.ini");
  EXPECT_TRUE(e.ListAliases().empty());
}

TEST_F(AliasFileTest, ListsSectionsInFileOrderWithTheirSpelling) {
  Engine e = EngineWith(
      "\xEF\xBB\xBF; sales data\r\n"
      "[Sales]\r\n"
      "PATH=/srv/data/sales\r\n"
      "\r\n"
      "# archive\n"
      "[ ARCHIVE ]\n"
      "  path = /srv/old data  \n"
      "TYPE=STANDARD\n"
      "[acct]\n"
      "PATH=relative/dir");
  EXPECT_EQ(e.ListAliases(), (std::vector<std::string>{"Sales", "ARCHIVE", "acct"}));
}

TEST_F(AliasFileTest, ParametersOfADirectoryAliasAreOnePathLine) {
  Engine e =
      EngineWith("[SALES]\nTYPE=STANDARD\nPATH=/srv/data/sales\n[ARCH]\npath= /srv/old data \n");
  EXPECT_EQ(e.ListAliasParameters("SALES"), (std::vector<std::string>{"PATH=/srv/data/sales"}));
  // Alias names are found without regard to case; the value is trimmed, not cut.
  EXPECT_EQ(e.ListAliasParameters("arch"), (std::vector<std::string>{"PATH=/srv/old data"}));
}

// An alias without PATH (a server or ODBC alias, say) is no directory: it is
// listed beside the others and its parameters read, and only asking for its
// tables fails, naming it.  The good aliases stay usable.
TEST_F(AliasFileTest, AnAliasWithoutPathIsListedButHasNoTables) {
  TempDir data;
  Engine e = EngineWith("[SALES]\nPATH=" + std::string(data.path()) +
                        "\n\n[REMOTE]\nSERVER NAME=db1\nUSER NAME=clerk\n");
  EXPECT_EQ(e.ListAliases(), (std::vector<std::string>{"SALES", "REMOTE"}));
  EXPECT_EQ(e.ListAliasParameters("REMOTE"),
            (std::vector<std::string>{"SERVER NAME=db1", "USER NAME=clerk"}));
  EXPECT_TRUE(e.ListTables("SALES").empty());
  try {
    e.ListTables("remote");
    FAIL() << "no error";
  } catch (const Error& err) {
    std::string text = err.what();
    EXPECT_NE(text.find("REMOTE"), std::string::npos) << text;
    EXPECT_NE(text.find("line 4"), std::string::npos) << text;
    EXPECT_NE(text.find("PATH"), std::string::npos) << text;
  }
}

TEST_F(AliasFileTest, ParametersOfAnUnknownAliasAreAnErrorNamingIt) {
  Engine e = EngineWith("[SALES]\nPATH=/srv\n");
  try {
    e.ListAliasParameters("NOSUCH");
    FAIL() << "no error";
  } catch (const Error& err) {
    EXPECT_EQ(err.kind(), engine::ErrorKind::kNotFound);
    EXPECT_NE(std::string(err.what()).find("NOSUCH"), std::string::npos) << err.what();
  }
}

struct BadFile {
  const char* what;
  const char* text;
  int line;  // the line the error must name
};

class MalformedAliasFile : public AliasFileTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(MalformedAliasFile, IsAnErrorNamingFileAndLine) {
  const BadFile& c = GetParam();
  Engine e = EngineWith(c.text);
  for (int op = 0; op < 2; ++op) {
    try {
      if (op == 0)
        e.ListAliases();
      else
        e.ListTables("SALES");
      FAIL() << c.what << ": no error";
    } catch (const Error& err) {
      std::string text = err.what();
      EXPECT_EQ(err.kind(), engine::ErrorKind::kCorrupt) << text;
      EXPECT_NE(text.find(file_), std::string::npos) << text;
      EXPECT_NE(text.find("line " + std::to_string(c.line)), std::string::npos) << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedAliasFile,
    ::testing::Values(
        BadFile{"empty PATH", "[SALES]\nPATH=\n", 2},
        BadFile{"second PATH", "[SALES]\nPATH=/a\nPATH=/b\n", 3},
        BadFile{"second MAINTAIN", "[SALES]\nPATH=/a\nMAINTAIN=--pack\nMAINTAIN=--repair\n", 4},
        BadFile{"unclosed section", "[SALES]\nPATH=/a\n[OTHER\nPATH=/b\n", 3},
        BadFile{"empty section name", "[ ]\nPATH=/a\n", 1},
        BadFile{"a line that is no pair", "[SALES]\nPATH=/a\njust text\n", 3},
        BadFile{"parameter before any section", "PATH=/a\n[SALES]\nPATH=/b\n", 1},
        BadFile{"duplicate alias, other case", "[SALES]\nPATH=/a\n[sales]\nPATH=/b\n", 3},
        BadFile{"alias name that reads as a directory", "[SALES]\nPATH=/a\n[A/B]\nPATH=/b\n", 3},
        BadFile{"empty parameter name", "[SALES]\n=/a\n", 2}),
    [](const ::testing::TestParamInfo<BadFile>& i) { return "case" + std::to_string(i.index); });

// The default place of the alias file follows XDG_CONFIG_HOME, else HOME.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DefaultAliasFile, FollowsXdgConfigHomeThenHome) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg/here");
    EXPECT_EQ(Engine::DefaultAliasFile(), "/cfg/here/tabledb/aliases.ini");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(Engine::DefaultAliasFile(), "/home/someone/.config/tabledb/aliases.ini");
  }
  {
    // Without HOME the account's home directory is used, never a relative path.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    const std::string f = Engine::DefaultAliasFile();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.front(), '/') << f;
  }
}

}  // namespace
