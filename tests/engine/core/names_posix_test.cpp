// Name helpers and the POSIX file system: companion files found by listing
// the directory whatever their case, table names that cannot leave their
// directory, new files that never follow a symbolic link, and errors that
// name the path and say what failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "core/names.h"
#include "engine/error.h"
#include "engine/filesystem.h"
#include "support/dir_snapshot.h"
#include "support/temp_dir.h"

namespace {

using namespace engine::core;
using testing_support::TempDir;

TEST(Names, FindIgnoreCasePrefersTheExactSpelling) {
  const std::vector<std::string> files = {"cust.dbt", "CUST.DBT", "Cust.Mdx", "other.dbt"};
  struct Case {
    const char* name;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"CUST.DBT", "CUST.DBT"}, {"cust.dbt", "cust.dbt"},   {"Cust.dbt", "cust.dbt"},
      {"CUST.MDX", "Cust.Mdx"}, {"CUST.CDX", std::nullopt}, {"CUST", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FindIgnoreCase(files, c.name), c.found) << c.name;
}

// A table's companion (memo, index, blob file) where several files differ
// only in case: the one spelled like the table wins, never another table's.
TEST(Names, FindCompanionTakesTheTablesOwnSpellingOrRefusesToGuess) {
  struct Case {
    std::vector<std::string> files;
    const char* table;
    const char* ext;
    std::optional<std::string> found;  // nullopt with `ambiguous`: an error
    bool ambiguous = false;
  };
  const Case cases[] = {
      {{"memo.fpt", "MEMO.FPT"}, "memo.dbf", ".FPT", "memo.fpt"},
      {{"memo.fpt", "MEMO.FPT"}, "MEMO.DBF", ".FPT", "MEMO.FPT"},
      {{"memo.FPT", "MEMO.FPT"}, "memo.dbf", ".FPT", "memo.FPT"},
      {{"memo.fpt", "memo.FPT"}, "memo.dbf", ".FPT", "memo.fpt"},
      {{"t.DBT", "t.dbt"}, "t.DBF", ".DBT", "t.DBT"},
      {{"Cust.Mdx"}, "CUST.DBF", ".MDX", "Cust.Mdx"},
      {{"other.fpt"}, "memo.dbf", ".FPT", std::nullopt},
      {{"MEMO.FPT", "Memo.Fpt"}, "memo.dbf", ".FPT", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " among " + c.files[0]);
    if (c.ambiguous) {
      EXPECT_THROW(FindCompanion(c.files, c.table, c.ext), engine::Error);
    } else {
      EXPECT_EQ(FindCompanion(c.files, c.table, c.ext), c.found);
    }
  }
}

TEST(Names, OnlyPlainNamesAreTableNames) {
  for (const char* bad : {"", ".", "..", "../x.dbf", "a/b.dbf", "/etc/passwd"})
    EXPECT_THROW(CheckPlainName(bad), engine::Error) << bad;
  EXPECT_THROW(CheckPlainName(std::string("a\0b", 3)), engine::Error);
  for (const char* good : {"T.DBF", ".hidden.db", "name with spaces.dbf", "..dbf"})
    EXPECT_NO_THROW(CheckPlainName(good)) << good;
}

TEST(Names, ListFilesShowsOnlyRegularFilesAsOnDisk) {
  TempDir dir;
  testing_support::WriteFileBytes(dir / "Mixed.DbF", "x");
  ::mkdir((dir / "sub.dbf").c_str(), 0755);
  ASSERT_EQ(::symlink((dir / "Mixed.DbF").c_str(), (dir / "link.dbf").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "none").c_str(), (dir / "dangling.dbf").c_str()), 0);
  auto files = ListFiles(*engine::DefaultFileSystem(), dir.path());
  std::sort(files.begin(), files.end());
  // A link to a regular file is one; a directory or a dangling link is not.
  EXPECT_EQ(files, (std::vector<std::string>{"Mixed.DbF", "link.dbf"}));
}

TEST(PosixFs, ErrorsNameThePathAndTheKind) {
  TempDir dir;
  auto& fs = *engine::DefaultFileSystem();
  testing_support::WriteFileBytes(dir / "exists", "x");
  ::mkdir((dir / "adir").c_str(), 0755);
  struct Case {
    const char* what;
    std::function<void()> call;
    engine::ErrorKind kind;
    std::string path;
  };
  const Case cases[] = {
      {"open missing", [&] { fs.Open(dir / "missing", engine::OpenMode::kRead); },
       engine::ErrorKind::kNotFound, dir / "missing"},
      {"create existing", [&] { fs.Open(dir / "exists", engine::OpenMode::kCreateNew); },
       engine::ErrorKind::kIO, dir / "exists"},
      {"open directory", [&] { fs.Open(dir / "adir", engine::OpenMode::kRead); },
       engine::ErrorKind::kInvalid, dir / "adir"},
      {"rename missing", [&] { fs.Rename(dir / "missing", dir / "x"); },
       engine::ErrorKind::kNotFound, dir / "missing"},
      {"remove missing", [&] { fs.Remove(dir / "missing"); }, engine::ErrorKind::kNotFound,
       dir / "missing"},
      {"list missing", [&] { fs.ListDirectory(dir / "missing"); }, engine::ErrorKind::kNotFound,
       dir / "missing"},
      {"sync missing directory", [&] { fs.SyncDirectory(dir / "missing"); },
       engine::ErrorKind::kNotFound, dir / "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const engine::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
}

TEST(PosixFs, CreateNewNeverFollowsASymlink) {
  TempDir dir, outside;
  auto& fs = *engine::DefaultFileSystem();
  testing_support::WriteFileBytes(outside / "victim", "keep");
  ASSERT_EQ(::symlink((outside / "victim").c_str(), (dir / "to-file").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "absent").c_str(), (dir / "dangling").c_str()), 0);
  EXPECT_THROW(fs.Open(dir / "to-file", engine::OpenMode::kCreateNew), engine::Error);
  EXPECT_THROW(fs.Open(dir / "dangling", engine::OpenMode::kCreateNew), engine::Error);
  EXPECT_EQ(testing_support::ReadFileBytes(outside / "victim"), "keep");
  EXPECT_FALSE(fs.Stat(outside / "absent", nullptr));
  EXPECT_FALSE(fs.Stat(dir / "dangling", nullptr)) << "a dangling link counts as absent";
}

TEST(PosixFs, ReadsWritesAndReplacesFiles) {
  TempDir dir;
  auto& fs = *engine::DefaultFileSystem();
  {
    auto f = fs.Open(dir / "a", engine::OpenMode::kCreateNew);
    f->WriteAt(0, "hello", 5);
    f->WriteAt(10, "end", 3);  // a hole reads as zeros
    EXPECT_EQ(f->Size(), 13u);
    char buf[32];
    EXPECT_EQ(f->ReadAt(0, buf, sizeof buf), 13u);  // short only at end of file
    EXPECT_EQ(std::string(buf, 13), std::string("hello\0\0\0\0\0end", 13));
    EXPECT_EQ(f->ReadAt(100, buf, 4), 0u);
    f->Truncate(2);
    f->Sync();
  }
  testing_support::WriteFileBytes(dir / "b", "old");
  engine::FileStat before;
  ASSERT_TRUE(fs.Stat(dir / "a", &before));
  fs.Rename(dir / "a", dir / "b");
  engine::FileStat after;
  ASSERT_TRUE(fs.Stat(dir / "b", &after));
  EXPECT_EQ(after.identity, before.identity);
  EXPECT_TRUE(after.is_regular);
  EXPECT_EQ(after.size, 2u);
  EXPECT_EQ(testing_support::ReadFileBytes(dir / "b"), "he");
  fs.SyncDirectory(dir.path());
  fs.Remove(dir / "b");
  EXPECT_FALSE(fs.Stat(dir / "b", nullptr));
}

}  // namespace
