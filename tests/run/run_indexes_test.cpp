// The main window's run finds a table's index files as tabledb does: a
// freely named index file that two tables fit stops the pack with a
// message naming it, and once tabledb.ini beside the tables says whose it
// is, the run's pack rebuilds it.
#include <gtest/gtest.h>

#include <fstream>

#include "run_harness.h"
#include "support/dir_snapshot.h"
#include "support/empty_index.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

using engine::xindex::IndexFile;
using run_testing::RunWindow;
using testing_support::ShownBox;

TEST(RunIndexes, TheRunUsesTheSameIndexFilesAsTabledb) {
  testing_support::TempDir dir;
  testing_support::ScriptedDialogs dialogs;
  run_testing::MakeDbf(dir.path(), "ONE.DBF", 6, {1, 4});
  run_testing::MakeDbf(dir.path(), "TWIN.DBF", 3);
  testing_support::CreateEmptyIndex(IndexFile::kNtx, dir / "BYNAME.NTX",
                                    {{"", "NAME", "", 'C', 10}});
  auto pack = [&] {
    RunWindow w;
    w.Add(QString::fromStdString(dir.path()), "ONE.DBF");
    w.ckPack->setChecked(true);
    dialogs.AnswerConfirm(true);
    w.Perform();
  };

  const auto before = testing_support::SnapshotDir(dir.path());
  pack();
  const auto errors = dialogs.Texts(ShownBox::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains("BYNAME.NTX fits the tables ONE.DBF and TWIN.DBF"))
      << errors[0].toStdString();
  EXPECT_EQ(testing_support::SnapshotDir(dir.path()), before);

  std::ofstream(dir / "tabledb.ini") << "[ONE.DBF]\nINDEX=BYNAME.NTX\n";
  pack();
  EXPECT_EQ(dialogs.Texts(ShownBox::kError).size(), 1u);  // no new error
  auto state = run_testing::ReadTable(dir / "ONE.DBF");
  EXPECT_EQ(state.header_records, 4);
  EXPECT_TRUE(state.valid) << state.problems;  // BYNAME.NTX holds the four records
  EXPECT_NE(testing_support::ReadFileBytes(dir / "BYNAME.NTX"), before.at("BYNAME.NTX"));
}

}  // namespace
