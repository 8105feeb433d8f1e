// A table name, an alias or a planted file can never make the engine touch
// a file outside the table's directory: names with separators or dot-dot
// are refused before any file is looked at; every path the engine uses
// while it opens, reads, checks and maintains a table lies inside the
// table's directory; a companion file or a staged name that is a symbolic
// link to a file elsewhere is replaced, never written through.  The last
// two hold for every sample table (dBASE with memo and index files, Paradox
// with blob and index files) and every maintenance step: each file a step
// creates is planted beforehand as a link to a file outside the directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "core/commit.h"
#include "engine/catalog.h"
#include "engine/error.h"
#include "engine/table.h"
#include "subjects.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/needs.h"
#include "support/table_state.h"
#include "support/temp_dir.h"

namespace {

using namespace faults_support;

using testing_support::FaultFileSystem;
using testing_support::TempDir;

bool Inside(const std::string& dir, const std::string& path) {
  return path == dir ||
         (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
          path[dir.size()] == '/' && path.find("/../", dir.size()) == std::string::npos &&
          path.find('/', dir.size() + 1) == std::string::npos);
}

// A path of the table's directory, or of the table's earlier generations
// (the hidden folder of them in the directory), or the settings file whose
// defaults say how many generations to keep.
bool InsideOrKept(const std::string& dir, const std::string& path) {
  if (Inside(dir, path) || path == engine::Engine::DefaultAliasFile()) return true;
  const std::string kept = dir + "/.tdbgenerations";
  return path == kept || (path.compare(0, kept.size() + 1, kept + "/") == 0 &&
                          path.find("/..", kept.size()) == std::string::npos);
}

void ExpectAllInside(const std::string& dir, const std::vector<std::string>& paths) {
  for (const auto& p : paths) EXPECT_TRUE(InsideOrKept(dir, p)) << "touched " << p;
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
  for (const char* name :
       {"../SECRET.DBF", "/etc/passwd", "sub/../../SECRET.DBF", "..", ".", "", "../data/T.DBF"}) {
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
  using engine::core::Commit;
  for (const std::string& staged :
       {Commit::StagedName("T.DBF", "T.DBF"), Commit::StagedName("T.DBF", "T.DBT"),
        Commit::JournalName("T.DBF") + ".tmp", std::string(".T.DBF~T.DBF.tdbnew")})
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

class SecurityEveryTable : public testing::TestWithParam<int> {};

#define SUBJECT_OR_SKIP(s)                                                                  \
  Subject holder_;                                                                          \
  const Subject* s##_ptr = SubjectOrSkip(GetParam(), &holder_);                             \
  if (!s##_ptr) TABULON_SKIP_WITHOUT("fixture folder absent (" << TABULON_FIXTURES << ")"); \
  const Subject& s = *s##_ptr

TEST_P(SecurityEveryTable, EveryPathOfEveryStepIsInsideTheTableDirectory) {
  SUBJECT_OR_SKIP(s);
  TempDir root;
  const std::string dir = root / "data";
  std::filesystem::create_directory(dir);
  const std::string file = s.make(dir);
  auto fs = std::make_shared<FaultFileSystem>();
  fs->SetPathLog(true);
  {
    auto t = engine::Database(fs, dir).OpenTable(file, true);
    t->structure();
    t->CountRecords();
    testing_support::ReadState(*t);
    t->Verify();
    for (Op op : s.ops) RunOp(*t, op);
  }
  ExpectAllInside(dir, fs->paths());
  EXPECT_FALSE(fs->paths().empty());
}

TEST_P(SecurityEveryTable, FilesAStepCreatesAreNeverWrittenThroughLinks) {
  SUBJECT_OR_SKIP(s);
  int planted_in_all = 0;
  for (Op op : s.ops) {
    SCOPED_TRACE(OpName(op));
    TempDir root;
    const std::string dir = root / "data", elsewhere = root / "elsewhere";
    std::filesystem::create_directory(dir);
    std::filesystem::create_directory(elsewhere);
    const std::string file = s.make(dir);
    const testing_support::DirSnapshot good = testing_support::SnapshotDir(dir);
    testing_support::TableState before;
    {
      auto t = engine::OpenTablePath(nullptr, dir + "/" + file, true);
      before = testing_support::ReadState(*t);
    }
    // A clean run names the files the step creates.
    std::vector<std::string> created;
    {
      auto fs = std::make_shared<FaultFileSystem>();
      fs->SetTrace(true);
      auto t = engine::OpenTablePath(fs, dir + "/" + file, true);
      RunOp(*t, op);
      for (const auto& line : fs->trace())
        if (line.rfind("create ", 0) == 0) created.push_back(line.substr(7));
    }
    testing_support::RestoreDir(dir, good);
    // Each planted as a link to a victim elsewhere.
    const std::string victim = elsewhere + "/victim";
    testing_support::WriteFileBytes(victim, "must stay");
    for (const auto& p : created) {
      ASSERT_TRUE(InsideOrKept(dir, p)) << p;
      // Inside a folder the step makes itself nothing can be planted
      // beforehand; the folder's own name in the directory is.
      if (engine::DirName(p) != dir) continue;
      ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0) << p;
      ++planted_in_all;
    }
    {
      auto t = engine::OpenTablePath(nullptr, dir + "/" + file, true);
      try {
        RunOp(*t, op);
      } catch (const engine::Error&) {
        // Refusing is sound; writing through a link is not.
      }
    }
    EXPECT_EQ(testing_support::ReadFileBytes(victim), "must stay") << "a link was written through";
    auto t = engine::OpenTablePath(nullptr, dir + "/" + file, true);
    EXPECT_TRUE(t->Verify().ok());
    auto after = testing_support::ReadState(*t);
    const auto expected = op == Op::kZap    ? testing_support::TableState{}
                          : op == Op::kPack ? testing_support::PackedState(before)
                                            : before;
    EXPECT_TRUE(after == before || after == expected);
  }
  std::cout << "[ exercised ] " << s.name << ": " << planted_in_all
            << " links planted at the names steps create\n";
}

INSTANTIATE_TEST_SUITE_P(Tables, SecurityEveryTable, testing::ValuesIn(SubjectIndexes()),
                         SubjectParamName);

}  // namespace
