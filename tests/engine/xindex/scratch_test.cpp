// Scratch space of sorts that outgrow their memory budget:
//  - a step that rewrites the table (reindex, pack) spills beside the table,
//    so it works where the system's temporary directory is unusable, and
//    leaves no file there or beside the table;
//  - a chosen scratch directory (tabledb --temp-dir) is used instead, and a
//    check that spilled notes how much scratch it took;
//  - scratch space that runs out is reported as that, with the space the
//    work needs, never as a finding about the table or its index.
#include "core/scratch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "engine/error.h"
#include "engine/scratch.h"
#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/empty_index.h"
#include "support/fault_fs.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "xindex/xindex.h"

namespace {

namespace fs = std::filesystem;

// A table of 3,000 records with an NDX on NAME, reindexed once.
void MakeIndexedTable(const std::string& dir) {
  testing_support::SampleDbf s;
  s.records = 3000;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir + "/T.DBF", s);
  testing_support::CreateEmptyIndex(engine::xindex::IndexFile::kNdx, dir + "/T.NDX",
                                    {{"", "NAME", "", 'C', 24}});
  engine::OpenTablePath(nullptr, dir + "/T.DBF", true)->Reindex();
  engine::OpenTablePath(nullptr, dir + "/T.DBF", true)->Reindex();  // as every later one is
}

// Options under which sorts spill after a few KB.
engine::OpenOptions SmallSortBudget() {
  engine::OpenOptions o;
  o.work.sort_budget = 8192;
  return o;
}

// TMPDIR is as given while it lives, and no scratch directory is chosen
// afterwards.
class TempDirIs {
 public:
  explicit TempDirIs(const std::string& tmpdir) {
    const char* t = std::getenv("TMPDIR");
    had_ = t != nullptr;
    if (t) old_ = t;
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
  }
  ~TempDirIs() {
    engine::SetScratchDirectory("");
    if (had_)
      ::setenv("TMPDIR", old_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(Scratch, ARewritingStepSpillsBesideItsTable) {
  testing_support::TempDir dir;
  MakeIndexedTable(dir.path());
  const auto built = testing_support::SnapshotDir(dir.path());
  testing_support::TempDir tmp;
  const std::string unusable = tmp / "no-such-directory";
  for (const char* step : {"reindex", "pack"}) {
    SCOPED_TRACE(step);
    auto run = [&](bool spill) {
      testing_support::RestoreDir(dir.path(), built);
      std::unique_ptr<TempDirIs> budget;
      if (spill) budget = std::make_unique<TempDirIs>(unusable);
      auto t = engine::OpenTablePath(nullptr, dir / "T.DBF", true,
                                     spill ? SmallSortBudget() : engine::OpenOptions());
      if (std::string(step) == "reindex")
        t->Reindex();
      else
        t->Pack();
      return testing_support::SnapshotDir(dir.path());
    };
    const auto in_memory = run(false);
    testing_support::DirSnapshot spilled;
    ASSERT_NO_THROW(spilled = run(true));
    EXPECT_TRUE(spilled == in_memory)
        << "the spilled sort gave other files: " << testing_support::ListNames(spilled);
  }
  EXPECT_FALSE(fs::exists(unusable));
}

void ChosenDirectoryIsUsed(bool in_options) {
  testing_support::TempDir dir, chosen, other;
  MakeIndexedTable(dir.path());
  TempDirIs spill("/nonexistent-tmp");
  engine::OpenOptions options = SmallSortBudget();
  if (in_options) {
    engine::SetScratchDirectory(other.path());
    options.work.scratch_dir = chosen.path();
  } else {
    engine::SetScratchDirectory(chosen.path());
  }
  auto ffs = std::make_shared<testing_support::FaultFileSystem>();
  ffs->SetPathLog(true);
  auto t = engine::OpenTablePath(ffs, dir / "T.DBF", true, options);
  ASSERT_NO_THROW(t->Reindex());
  // A check that spilled says how much scratch it took, and where, as a note.
  const auto rep = t->Verify();
  EXPECT_TRUE(rep.ok()) << rep.Text();
  EXPECT_NE(rep.Text().find("The index check needed about "), std::string::npos) << rep.Text();
  EXPECT_NE(rep.Text().find("MB of scratch space in " + chosen.path()), std::string::npos)
      << rep.Text();
  bool used = false;
  for (const auto& p : ffs->paths()) used = used || p.rfind(chosen.path() + "/", 0) == 0;
  EXPECT_TRUE(used) << "no scratch file was made in the chosen directory";
  EXPECT_TRUE(fs::is_empty(chosen.path()));
  for (const auto& p : ffs->paths())
    EXPECT_NE(p.rfind(other.path() + "/", 0), 0u) << "the process's choice was used: " << p;
}

// Chosen for the process (tabledb --temp-dir), or in the table's options,
// which win over the process's choice.
TEST(Scratch, AChosenDirectoryIsUsedForEverySpill) {
  for (bool in_options : {false, true}) {
    SCOPED_TRACE(in_options ? "in the options" : "for the process");
    ChosenDirectoryIsUsed(in_options);
  }
}

TEST(Scratch, RunningOutOfScratchSpaceIsNotAFindingAboutTheTable) {
  testing_support::TempDir dir, tmp;
  MakeIndexedTable(dir.path());
  TempDirIs spill(tmp.path());
  // Verify writes nothing but its scratch files: with no space left, the
  // first spill fails.
  auto ffs = std::make_shared<testing_support::FaultFileSystem>();
  auto t = engine::OpenTablePath(ffs, dir / "T.DBF", false, SmallSortBudget());
  ffs->SetSpaceLimit(0);
  try {
    auto rep = t->Verify();
    ADD_FAILURE() << "verify gave a report: " << rep.Text();
  } catch (const engine::Error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("scratch space for sorting in " + tmp.path()), std::string::npos) << text;
    EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
    EXPECT_NE(text.find("this work needs about"), std::string::npos) << text;
    EXPECT_EQ(e.remedy(), engine::Remedy::kScratchWithRoom);
    EXPECT_EQ(text.find("--temp-dir"), std::string::npos) << text;
  }
  ffs->ClearFaults();
  EXPECT_TRUE(t->Verify().ok()) << "a sound table";
}

TEST(Scratch, TabledbTakesATempDirOption) {
  testing_support::TempDir dir;
  MakeIndexedTable(dir.path());
  const std::string tabledb = testing_support::BinPath("tabledb");
  auto ok =
      testing_support::RunCommand({tabledb, "verify", "--temp-dir", dir.path(), dir / "T.DBF"});
  EXPECT_EQ(ok.rc, 0) << ok.err;
  auto bad = testing_support::RunCommand(
      {tabledb, "verify", "--temp-dir", dir / "missing", dir / "T.DBF"});
  EXPECT_EQ(bad.rc, 2) << bad.err;
  EXPECT_NE(bad.err.find("not a directory"), std::string::npos) << bad.err;
}

}  // namespace
