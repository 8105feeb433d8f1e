// Table lists: which files of a source are tables, how they are named, how a
// source is read (directory or alias), and the errors for missing sources.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/catalog.h"
#include "engine/error.h"
#include "support/needs.h"
#include "support/temp_dir.h"

namespace {

using engine::Engine;
using engine::Error;
using testing_support::TempDir;

void Touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

std::string ErrorOf(const std::function<void()>& fn, engine::ErrorKind* kind = nullptr) {
  try {
    fn();
  } catch (const Error& e) {
    if (kind) *kind = e.kind();
    return e.what();
  }
  return std::string();
}

class ListTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f :
         {"CUSTOMER.DBF", "customer.db", "Orders.Dbf", "parts.DB", "notes.txt", "CUSTOMER.MDX",
          "orders.dbt", "DBF", ".DBF", "stock.dbf.bak", "PRICES.DBFX"})
      Touch(data_ / f);
    std::filesystem::create_directory(data_ / "SUBDIR.DBF");
    std::filesystem::create_symlink(data_ / "parts.DB", data_ / "LINKED.DB");
    std::filesystem::create_symlink(data_ / "gone.DB", data_ / "DANGLING.DBF");
    std::ofstream(aliases_) << "[DATA]\nPATH=" << data_.path()
                            << "\n[MISSING]\nPATH=" << data_.path() << "/nowhere\n";
  }
  Engine MakeEngine() { return Engine(engine::DefaultFileSystem(), aliases_); }

  TempDir data_, config_;
  std::string aliases_ = config_ / "aliases.ini";
};

const std::vector<std::string> kTables = {"CUSTOMER.DBF", "LINKED.DB", "Orders.Dbf", "customer.db",
                                          "parts.DB"};

TEST_F(ListTablesTest, ListsDbAndDbfFilesOfAnyCaseNamedAsOnDisk) {
  Engine e = MakeEngine();
  EXPECT_EQ(e.ListTables(data_.path()), kTables);
  // The same with a trailing separator.
  EXPECT_EQ(e.ListTables(data_.path() + "/"), kTables);
}

TEST_F(ListTablesTest, WithoutExtensionsGivesTheStems) {
  Engine e = MakeEngine();
  EXPECT_EQ(e.ListTables(data_.path(), "", false),
            (std::vector<std::string>{"CUSTOMER", "LINKED", "Orders", "customer", "parts"}));
}

TEST_F(ListTablesTest, PatternMatchesWithoutRegardToCase) {
  Engine e = MakeEngine();
  EXPECT_EQ(e.ListTables(data_.path(), "cust*"),
            (std::vector<std::string>{"CUSTOMER.DBF", "customer.db"}));
  EXPECT_EQ(e.ListTables(data_.path(), "*.db"),
            (std::vector<std::string>{"LINKED.DB", "customer.db", "parts.DB"}));
  EXPECT_EQ(e.ListTables(data_.path(), "?arts.*"), (std::vector<std::string>{"parts.DB"}));
}

TEST_F(ListTablesTest, AnAliasListsItsPathInAnyLetterCase) {
  Engine e = MakeEngine();
  EXPECT_EQ(e.ListTables("DATA"), kTables);
  EXPECT_EQ(e.ListTables("data"), kTables);
}

TEST_F(ListTablesTest, AnEmptyDirectorySourceListsTheWorkingDirectory) {
  Engine e = MakeEngine();
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(data_.path());
  std::vector<std::string> got;
  std::string err = ErrorOf([&] { got = e.ListTables(""); });
  std::filesystem::current_path(old);
  EXPECT_EQ(err, "");
  EXPECT_EQ(got, kTables);
}

TEST_F(ListTablesTest, ARelativeDirectoryIsTakenFromTheWorkingDirectory) {
  Engine e = MakeEngine();
  std::filesystem::create_directory(data_ / "sub");
  Touch(data_ / "sub/ONE.DBF");
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(data_.path());
  std::vector<std::string> got;
  std::string err = ErrorOf([&] { got = e.ListTables("./sub"); });
  // A bare name with no separator is an alias name, not a directory.
  std::string bare = ErrorOf([&] { e.ListTables("sub"); });
  std::filesystem::current_path(old);
  EXPECT_EQ(err, "");
  EXPECT_EQ(got, (std::vector<std::string>{"ONE.DBF"}));
  EXPECT_NE(bare.find("Unknown alias: sub"), std::string::npos) << bare;
}

TEST_F(ListTablesTest, MissingSourcesAreErrorsNamingThem) {
  Engine e = MakeEngine();
  struct Case {
    std::string source, must_name;
  } cases[] = {
      {data_ / "nowhere", data_ / "nowhere"},
      {data_ / "notes.txt", data_ / "notes.txt"},  // a file, not a directory
      {"NOSUCH", "NOSUCH"},
      {"MISSING", "MISSING"},  // an alias whose directory is gone
      {"MISSING", data_ / "nowhere"},
  };
  for (const Case& c : cases) {
    engine::ErrorKind kind{};
    std::string text = ErrorOf([&] { e.ListTables(c.source); }, &kind);
    EXPECT_EQ(kind, engine::ErrorKind::kNotFound) << c.source << ": " << text;
    EXPECT_NE(text.find(c.must_name), std::string::npos) << c.source << ": " << text;
  }
}

TEST(SourceKind, DirectoryWhenEmptyOrWithSeparatorOrColon) {
  struct Case {
    const char* source;
    bool directory;
  } cases[] = {{"", true},          {"/srv/data", true}, {"data/", true},  {"C:\\DATA", true},
               {"C:", true},        {"a\\b", true},      {"SALES", false}, {"my data", false},
               {"data.dir", false}, {"..", false}};
  for (const Case& c : cases)
    EXPECT_EQ(Engine::IsDirectorySource(c.source), c.directory) << '"' << c.source << '"';
}

}  // namespace

namespace {

// Every folder of the real fixture tables lists exactly its .db/.dbf files.
TEST(ListTablesOnFixtures, EveryFolderListsItsTableFiles) {
  const std::string root = testing_support::FixturesDir();
  if (root.empty()) TABULON_SKIP_WITHOUT("fixture folder absent: " << TABULON_FIXTURES);
  Engine e(engine::DefaultFileSystem(), "/nonexistent/aliases.ini");
  int folders_with_tables = 0;
  for (const auto& d : std::filesystem::recursive_directory_iterator(root)) {
    if (!d.is_directory()) continue;
    std::vector<std::string> expected;
    for (const auto& f : std::filesystem::directory_iterator(d.path())) {
      if (!f.is_regular_file()) continue;
      std::string ext = f.path().extension().string();
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (ext == ".db" || ext == ".dbf") expected.push_back(f.path().filename().string());
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got = e.ListTables(d.path().string());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << d.path();
    folders_with_tables += !expected.empty();
  }
  EXPECT_GT(folders_with_tables, 0);
}

}  // namespace
