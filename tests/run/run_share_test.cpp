// The Perform run on tables that lie where other machines' use of them
// cannot be seen (the file system says it is an sshfs mount): each table's
// exclusive open is refused, its error box says why and what to do, the
// table is left as it was, and the run goes on with the next table; with
// ALONE=yes in the alias's section the run changes them.
#include <gtest/gtest.h>

#include <fstream>

#include "run_harness.h"
#include "support/scripted_dialogs.h"
#include "support/sshfs_like.h"
#include "support/temp_dir.h"

namespace {

using run_testing::MakeDbf;
using run_testing::ReadTable;
using run_testing::RunWindow;
using testing_support::ShownBox;

using OnAnSshfsMount = testing_support::SaysSshfs<run_testing::WatchedFileSystem>;

TEST(RunOnAShare, EachRefusedTableIsShownAndTheRunGoesOnUnlessTheAliasSaysAlone) {
  for (bool alone : {false, true}) {
    SCOPED_TRACE(alone ? "ALONE=yes" : "no ALONE");
    testing_support::TempDir dir;
    MakeDbf(dir.path(), "ONE.DBF", 4);
    MakeDbf(dir.path(), "TWO.DBF", 2);
    REQUIRE_DRIVER(dir / "ONE.DBF");
    const std::string aliases = dir / "aliases.ini";
    std::ofstream(aliases) << "[SHARE]\nPATH=" << dir.path() << "\n"
                           << (alone ? "ALONE=yes\n" : "");
    RunWindow w(std::make_shared<OnAnSshfsMount>(), aliases);
    w.Add("SHARE", "ONE.DBF");
    w.Add("SHARE", "TWO.DBF");
    w.ckZap->setChecked(true);
    testing_support::ScriptedDialogs dialogs;
    dialogs.AnswerConfirm(true);

    w.Perform();

    const auto boxes = dialogs.Texts(ShownBox::kError);
    if (alone) {
      EXPECT_EQ(boxes, std::vector<QString>{});
    } else {
      ASSERT_EQ(boxes.size(), 2u);
      for (int i = 0; i < 2; ++i) {
        const std::string text = boxes[i].toStdString();
        EXPECT_NE(text.find(i == 0 ? "ONE.DBF" : "TWO.DBF"), std::string::npos) << text;
        EXPECT_NE(text.find("cannot be seen there; nothing was changed"), std::string::npos)
            << text;
        EXPECT_NE(text.find("ALONE=yes"), std::string::npos) << "cut before the remedy: " << text;
        EXPECT_EQ(text.find("--alone"), std::string::npos) << "tabledb's option: " << text;
      }
    }
    EXPECT_EQ(ReadTable(dir / "ONE.DBF").header_records, alone ? 0 : 4);
    EXPECT_EQ(ReadTable(dir / "TWO.DBF").header_records, alone ? 0 : 2);
    EXPECT_EQ(w.Status(), "Status: Idle");
  }
}

}  // namespace
