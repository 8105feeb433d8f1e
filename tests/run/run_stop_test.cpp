// A run asked to stop (the window is closing): it ends at the next stop
// point, before a table or a step would begin, and never in the middle of
// one; once stopping, a failure of the step in progress goes to standard
// error instead of a box nobody may answer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "engine/error.h"
#include "run/perform_run.h"
#include "run_harness.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

using run_testing::MakeDbf;
using run_testing::ReadTable;
using run_testing::RunWindow;
using testing_support::ShownBox;

TEST(RunStop, TheRunEndsAtTheNextStopPoint) {
  enum When { kBeforeTheRun, kAtTheZapQuestion, kWhileOnesZapFails };
  struct Case {
    const char* name;
    When when;
    int one_records, two_records;  // afterwards (ONE: 4 with 1 deleted; TWO: 2)
    size_t boxes;                  // boxes shown
    std::string on_stderr;         // a part of what went to standard error
  } cases[] = {
      {"before the run", kBeforeTheRun, 4, 2, 0, ""},
      {"at the zap question", kAtTheZapQuestion, 4, 2, 1, ""},
      {"while ONE's zap fails", kWhileOnesZapFails, 4, 2, 1,
       "tabulon: An error occured when zapping: the disk is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    testing_support::ScriptedDialogs dialogs;
    MakeDbf(dir.path(), "ONE.DBF", 4, {1});
    MakeDbf(dir.path(), "TWO.DBF", 2);
    auto fs = std::make_shared<run_testing::WatchedFileSystem>();
    RunWindow w(fs);
    std::atomic<bool> stop = c.when == kBeforeTheRun;
    w.stop_requested = [&] { return stop.load(); };
    int table_opens = 0;
    fs->before = [&](const std::string& op, const std::string& path) {
      if (op == "open" && path.find(".DBF") != std::string::npos) ++table_opens;
      const bool change = op == "write" || op == "create" || op == "rename";
      if (c.when == kWhileOnesZapFails && change && w.Status() == "Zapping ONE.DBF...") {
        stop = true;
        throw engine::Error(engine::ErrorKind::kIO, "the disk is gone");
      }
    };
    if (c.when == kAtTheZapQuestion)
      dialogs.on_box = [&](const ShownBox& b) { stop = b.kind == ShownBox::kConfirm; };
    w.Add(QString::fromStdString(dir.path()), "ONE.DBF");
    w.Add(QString::fromStdString(dir.path()), "TWO.DBF");
    w.ckZap->setChecked(true);
    w.ckReindex->setChecked(true);
    w.ckPack->setChecked(true);
    dialogs.AnswerConfirm(true);

    testing::internal::CaptureStderr();
    w.Perform();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(dialogs.shown().size(), c.boxes);
    EXPECT_TRUE(dialogs.Texts(ShownBox::kError).empty());
    EXPECT_NE(err.find(c.on_stderr), std::string::npos) << err;
    if (c.when != kWhileOnesZapFails) {
      EXPECT_EQ(table_opens, 0);
    }
    for (const QString& s : w.StatusHistory()) {
      EXPECT_NE(s, "Reindexing ONE.DBF...");  // the step after the stop never began
      EXPECT_FALSE(s.endsWith("TWO.DBF...")) << s.toStdString();
    }
    EXPECT_FALSE(w.table->Active());
    const auto one = ReadTable(dir / "ONE.DBF");
    EXPECT_TRUE(one.valid) << one.problems;
    EXPECT_EQ(one.header_records, c.one_records);
    EXPECT_EQ(ReadTable(dir / "TWO.DBF").header_records, c.two_records);
  }
}

}  // namespace
