// A table name, an alias or a planted file can never make the engine touch
// a file outside the table's directory: names with separators or dot-dot
// are refused before any file is looked at; every path the engine uses
// while it opens, reads, checks and maintains a table lies inside the
// table's directory; a companion file or a staged name that is a symbolic
// link to a file elsewhere is replaced, never written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "engine/catalog.h"
#include "engine/error.h"
#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/table_state.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FaultFileSystem;
using testing_support::TempDir;

bool Inside(const std::string& dir, const std::string& path) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/' &&
                         path.find("/../", dir.size()) == std::string::npos &&
                         path.find('/', dir.size() + 1) == std::string::npos);
}

void ExpectAllInside(const std::string& dir, const std::vector<std::string>& paths) {
  for (const auto& p : paths) EXPECT_TRUE(Inside(dir, p)) << "touched " << p;
}

TEST(Security, NamesThatLeaveTheDirectoryAreRefusedUntouched) {
  TempDir root;
  std::filesystem::create_directory(root / "data");
  const std::string dir = root / "data";
  testing_support::SampleDbf s;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), root / "SECRET.DBF", s);
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir + "/T.DBF", s);
  std::string alias_file = root / "aliases.ini";
  testing_support::WriteFileBytes(alias_file, "[DATA]\nPATH=" + dir + "\n");

  auto fs = std::make_shared<FaultFileSystem>();
  engine::Engine eng(fs, alias_file);
  for (const char* name : {"../SECRET.DBF", "/etc/passwd", "sub/../../SECRET.DBF", "..", ".",
                           "", "../data/T.DBF"}) {
    SCOPED_TRACE(name);
    for (bool exclusive : {false, true}) {
      fs->SetPathLog(true);
      try {
        eng.OpenDatabase("DATA")->OpenTable(name, exclusive);
        ADD_FAILURE() << "opened";
      } catch (const engine::Error& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::kInvalid) << e.what();
      }
      for (const auto& p : fs->paths())
        EXPECT_TRUE(p == dir || p == alias_file) << "looked at " << p;
    }
  }
  // A different letter case finds the file by listing, inside the directory.
  fs->SetPathLog(true);
  EXPECT_NO_THROW(eng.OpenDatabase("DATA")->OpenTable("t.dbf", false));
  for (const auto& p : fs->paths()) EXPECT_TRUE(Inside(dir, p) || p == alias_file) << p;
}

TEST(Security, EveryPathOfEveryStepIsInsideTheTableDirectory) {
  TempDir root;
  std::filesystem::create_directory(root / "data");
  const std::string dir = root / "data";
  testing_support::SampleDbf s;
  s.version = 0xF5;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir + "/T.DBF", s);
  auto fs = std::make_shared<FaultFileSystem>();
  fs->SetPathLog(true);
  {
    auto t = engine::Database(fs, dir).OpenTable("T.DBF", true);
    t->CountRecords();
    testing_support::ReadState(*t);
    t->Verify();
    t->Reindex();
    t->Pack();
    t->Zap();
  }
  ExpectAllInside(dir, fs->paths());
  EXPECT_FALSE(fs->paths().empty());
}

TEST(Security, SymbolicLinksAreReplacedNeverWrittenThrough) {
  TempDir root;
  std::filesystem::create_directory(root / "data");
  std::filesystem::create_directory(root / "elsewhere");
  const std::string dir = root / "data", elsewhere = root / "elsewhere";
  testing_support::SampleDbf s;
  s.version = 0x83;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir + "/T.DBF", s);
  // The memo file lives elsewhere behind a link; staged names are planted
  // with links to a victim file.
  std::filesystem::rename(dir + "/T.DBT", elsewhere + "/T.DBT");
  ASSERT_EQ(::symlink((elsewhere + "/T.DBT").c_str(), (dir + "/T.DBT").c_str()), 0);
  testing_support::WriteFileBytes(elsewhere + "/victim", "must stay");
  for (const char* staged : {".T.DBF~T.DBF.tdbnew", ".T.DBF~T.DBT.tdbnew", ".T.DBF.tdbjournal.tmp"})
    ASSERT_EQ(::symlink((elsewhere + "/victim").c_str(), (dir + "/" + staged).c_str()), 0);
  const std::string memo_before = testing_support::ReadFileBytes(elsewhere + "/T.DBT");

  testing_support::TableState before;
  {
    auto t = engine::OpenTablePath(nullptr, dir + "/T.DBF", true);
    before = testing_support::ReadState(*t);
    try {
      t->Pack();
    } catch (const engine::Error&) {
      // Refusing is sound; writing through a link is not.
    }
  }
  EXPECT_EQ(testing_support::ReadFileBytes(elsewhere + "/victim"), "must stay");
  EXPECT_EQ(testing_support::ReadFileBytes(elsewhere + "/T.DBT"), memo_before)
      << "the linked memo file was written";
  auto t = engine::OpenTablePath(nullptr, dir + "/T.DBF", true);
  EXPECT_TRUE(t->Verify().ok());
  auto after = testing_support::ReadState(*t);
  EXPECT_TRUE(after == before || after == testing_support::PackedState(before));
}

}  // namespace
