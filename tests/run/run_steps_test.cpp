// The zap, reindex and pack steps of the Perform run: their order within one
// exclusive open, their own failure messages, and that a failed step leaves
// its table whole and lets the next step of the same table run.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "engine/error.h"
#include "engine/table.h"
#include "run/perform_run.h"
#include "run/run_request.h"
#include "run_harness.h"
#include "support/needs.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

using run_testing::MakeDbf;
using run_testing::ReadTable;
using run_testing::RunWindow;
using testing_support::ShownBox;

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool IsChange(const std::string& op) {
  return op == "write" || op == "create" || op == "rename" || op == "truncate" || op == "remove";
}

class RunStepsTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  testing_support::ScriptedDialogs dialogs_;
};

// With zap, reindex and pack ticked each table is changed in the order zap,
// reindex, pack, all through the one open the first pass made for it.
TEST_F(RunStepsTest, ZapReindexAndPackRunInOrderWithinOneExclusiveOpen) {
  MakeDbf(dir_.path(), "ONE.DBF", 4, {1});
  MakeDbf(dir_.path(), "TWO.DBF", 2);
  REQUIRE_DRIVER(dir_ / "ONE.DBF");
  auto fs = std::make_shared<run_testing::WatchedFileSystem>();
  RunWindow w(fs);
  struct Seen {
    QString status;
    const engine::TableHandle* handle;
  };
  std::vector<Seen> changes;
  fs->before = [&](const std::string& op, const std::string&) {
    if (IsChange(op)) changes.push_back({w.Status(), w.table->Handle()});
  };
  w.Add(Q(dir_.path()), "ONE.DBF");
  w.Add(Q(dir_.path()), "TWO.DBF");
  w.ckZap->setChecked(true);
  w.ckReindex->setChecked(true);
  w.ckPack->setChecked(true);
  dialogs_.AnswerConfirm(true);

  w.Perform();

  EXPECT_EQ(dialogs_.Texts(ShownBox::kError), std::vector<QString>{});
  const std::vector<QString> expected = {
      "Status: Idle",       "Zapping ONE.DBF...",    "Reindexing ONE.DBF...", "Packing ONE.DBF...",
      "Zapping TWO.DBF...", "Reindexing TWO.DBF...", "Packing TWO.DBF...",    "Status: Idle"};
  EXPECT_EQ(w.StatusHistory(), expected);
  // Every change of a table's files is made through the one open of it.
  ASSERT_FALSE(changes.empty());
  const engine::TableHandle* one = nullptr;
  for (const Seen& c : changes) {
    ASSERT_NE(c.handle, nullptr) << "a change outside an open: " << c.status.toStdString();
    if (c.status.endsWith("ONE.DBF...")) {
      if (!one) one = c.handle;
      EXPECT_EQ(c.handle, one) << "the table was reopened during " << c.status.toStdString();
    }
  }
  for (const char* n : {"ONE.DBF", "TWO.DBF"}) {
    auto s = ReadTable(dir_ / n);
    EXPECT_EQ(s.header_records, 0) << n;
    EXPECT_TRUE(s.valid) << s.problems;
  }
}

// A step that fails shows its own message at once (the hourglass still up)
// and the next ticked step of the same table runs; the failed step leaves
// the table as it was.  The run's observer is told each step's outcome.
TEST_F(RunStepsTest, AFailedStepIsReportedAndTheNextStepOfTheTableRuns) {
  struct Case {
    const char* failing_status;  // the step whose file changes fail
    bool zap, pack;
    const char* message;
    std::vector<std::string> names_after;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"Zapping ",
       true,
       true,
       "An error occured when zapping: disk refused",
       {"R0", "R2", "R4"},
       {"zap failed disk refused", "reindex done ", "pack done "}},
      {"Packing ",
       false,
       true,
       "An error occured when packing: disk refused",
       {"R0", "R1", "R2", "R3", "R4"},
       {"reindex done ", "pack failed disk refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_status);
    testing_support::TempDir dir;
    MakeDbf(dir.path(), "T.DBF", 5, {1, 3});
    REQUIRE_DRIVER(dir / "T.DBF");
    auto fs = std::make_shared<run_testing::WatchedFileSystem>();
    RunWindow w(fs);
    fs->before = [&](const std::string& op, const std::string&) {
      if (IsChange(op) && w.Status().startsWith(c.failing_status))
        throw engine::Error(engine::ErrorKind::kIO, "disk refused");
    };
    w.Add(Q(dir.path()), "T.DBF");
    w.ckZap->setChecked(c.zap);
    w.ckPack->setChecked(c.pack);
    w.ckReindex->setChecked(true);
    std::vector<std::string> told;
    w.step_ended = [&](const run::RunStep& st) {
      EXPECT_EQ(st.source, Q(dir.path()));
      EXPECT_EQ(st.table, "T.DBF");
      told.push_back((st.function + " " + st.outcome + " " + st.message).toStdString());
    };
    dialogs_.Clear();
    if (c.zap) dialogs_.AnswerConfirm(true);
    std::vector<std::pair<QString, bool>> at_box;  // status and hourglass when a box shows
    dialogs_.on_box = [&](const ShownBox& b) {
      if (b.kind == ShownBox::kError)
        at_box.push_back({w.Status(), QGuiApplication::overrideCursor() != nullptr});
    };

    w.Perform();

    EXPECT_EQ(dialogs_.Texts(ShownBox::kError), std::vector<QString>{c.message});
    ASSERT_EQ(at_box.size(), 1u);
    EXPECT_TRUE(at_box[0].first.startsWith(c.failing_status));
    EXPECT_TRUE(at_box[0].second) << "the hourglass should stay up during a step's message";
    EXPECT_EQ(w.Status(), "Status: Idle");
    EXPECT_FALSE(w.table->Active());
    auto s = ReadTable(dir / "T.DBF");
    EXPECT_EQ(s.names, c.names_after);
    EXPECT_TRUE(s.valid) << s.problems;
    EXPECT_EQ(told, c.told);
  }
}

// Reindex of a table with a production index whose rebuild fails, then the
// pack of the same table: the pack still runs and rebuilds the index.
TEST_F(RunStepsTest, AFailedReindexStillLetsThePackRun) {
  const std::string fixtures = testing_support::FixturesDir();
  if (fixtures.empty()) TABULON_SKIP_WITHOUT("the fixture folder is absent");
  for (const char* f : {"ORDERS.DBF", "ORDERS.MDX"})
    std::filesystem::copy_file(fixtures + "/xbase64-mdx/" + f, dir_ / f);
  REQUIRE_DRIVER(dir_ / "ORDERS.DBF");
  {
    testing_support::TempDir probe;
    for (const char* f : {"ORDERS.DBF", "ORDERS.MDX"})
      std::filesystem::copy_file(dir_ / f, probe / f);
    try {
      engine::OpenTablePath(nullptr, probe / "ORDERS.DBF", true)->Reindex();
    } catch (const engine::Error& e) {
      if (e.kind() == engine::ErrorKind::kUnsupported)
        GTEST_SKIP() << "the engine cannot rebuild this index yet: " << e.what();
      throw;
    }
  }
  const auto before = ReadTable(dir_ / "ORDERS.DBF");
  ASSERT_GT(before.deleted_records, 0);
  auto fs = std::make_shared<run_testing::WatchedFileSystem>();
  RunWindow w(fs);
  fs->before = [&](const std::string& op, const std::string&) {
    if (IsChange(op) && w.Status().startsWith("Reindexing "))
      throw engine::Error(engine::ErrorKind::kIO, "no space left");
  };
  w.Add(Q(dir_.path()), "ORDERS.DBF");
  w.ckReindex->setChecked(true);
  w.ckPack->setChecked(true);

  w.Perform();

  EXPECT_EQ(dialogs_.Texts(ShownBox::kError),
            std::vector<QString>{"An error occured when reindexing: no space left"});
  auto after = ReadTable(dir_ / "ORDERS.DBF");
  EXPECT_EQ(after.deleted_records, 0);
  EXPECT_EQ(after.header_records, before.live_records);
  EXPECT_TRUE(after.valid) << after.problems;
}

// A Paradox table with primary and secondary indexes: reindexed, then
// zapped through the run; the pack step only writes its status.
TEST_F(RunStepsTest, ParadoxTableIsReindexedAndZappedAndNotPacked) {
  const std::string fixtures = testing_support::FixturesDir();
  if (fixtures.empty()) TABULON_SKIP_WITHOUT("the fixture folder is absent");
  for (const char* f : {"AREACODES.DB", "AREACODES.PX", "AREACODES.XG0", "AREACODES.YG0"})
    std::filesystem::copy_file(fixtures + "/leonhad-paradoxdriver/db/" + f, dir_ / f);
  REQUIRE_DRIVER(dir_ / "AREACODES.DB");
  RunWindow w;
  w.Add(Q(dir_.path()), "AREACODES.DB");
  w.ckReindex->setChecked(true);
  w.ckZap->setChecked(true);
  w.ckPack->setChecked(true);
  dialogs_.AnswerConfirm(true);

  w.Perform();

  EXPECT_EQ(dialogs_.Texts(ShownBox::kError), std::vector<QString>{});
  EXPECT_EQ(w.StatusHistory(), (std::vector<QString>{"Status: Idle", "Zapping AREACODES.DB...",
                                                     "Reindexing AREACODES.DB...",
                                                     "Packing AREACODES.DB...", "Status: Idle"}));
  auto t = engine::OpenTablePath(nullptr, dir_ / "AREACODES.DB", false);
  EXPECT_EQ(t->CountRecords(), 0);
  EXPECT_FALSE(t->ListIndexes().empty());
  auto report = t->Verify();
  EXPECT_TRUE(report.ok()) << report.Text();
}

// The run reads each box when it decides: a box unticked by the user while
// the status line shows the second table's reindex keeps that table's pack
// from running.
TEST_F(RunStepsTest, ABoxUntickedDuringTheRunIsHonouredAtItsNextRead) {
  MakeDbf(dir_.path(), "FIRST.DBF", 3, {0});
  MakeDbf(dir_.path(), "SECOND.DBF", 3, {0});
  REQUIRE_DRIVER(dir_ / "FIRST.DBF");
  RunWindow w;
  w.Add(Q(dir_.path()), "FIRST.DBF");
  w.Add(Q(dir_.path()), "SECOND.DBF");
  w.ckReindex->setChecked(true);
  w.ckPack->setChecked(true);
  // The user's click, taken while the run lets pending messages through.
  QTimer untick;
  untick.setInterval(0);
  QObject::connect(&untick, &QTimer::timeout, [&] {
    if (w.Status() == "Reindexing SECOND.DBF...") w.ckPack->setChecked(false);
  });
  untick.start();

  w.Perform();

  EXPECT_FALSE(w.ckPack->isChecked());
  EXPECT_EQ(w.StatusHistory(),
            (std::vector<QString>{"Status: Idle", "Reindexing FIRST.DBF...", "Packing FIRST.DBF...",
                                  "Reindexing SECOND.DBF...", "Status: Idle"}));
  EXPECT_EQ(ReadTable(dir_ / "FIRST.DBF").header_records, 2);
  EXPECT_EQ(ReadTable(dir_ / "SECOND.DBF").header_records, 3);
}

// A run releases its table when it ends, so the next run opens the same
// table exclusively again.
TEST_F(RunStepsTest, TheNextRunOpensTheTableTheLastRunReleased) {
  MakeDbf(dir_.path(), "SAME.DBF", 4, {0, 1});
  REQUIRE_DRIVER(dir_ / "SAME.DBF");
  RunWindow w;
  w.Add(Q(dir_.path()), "SAME.DBF");
  w.ckPack->setChecked(true);
  w.Perform();
  ASSERT_FALSE(w.table->Active());
  w.ckPack->setChecked(false);
  w.ckZap->setChecked(true);
  dialogs_.AnswerConfirm(true);
  w.Perform();
  EXPECT_EQ(dialogs_.Texts(ShownBox::kError), std::vector<QString>{});
  EXPECT_EQ(ReadTable(dir_ / "SAME.DBF").header_records, 0);
}

// A run over many tables of one directory lists it once, not once a table
// (nor again after each table's steps), and still finds each table's files.
TEST_F(RunStepsTest, ARunListsTheDirectoryOnceForAllItsTables) {
  auto fs = std::make_shared<run_testing::WatchedFileSystem>();
  if (!fs->WatchDirectory(dir_.path()))
    GTEST_SKIP() << "the file system of " << dir_.path() << " gives no directory watch";
  RunWindow w(fs);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "T" + std::to_string(i) + ".DBF";
    MakeDbf(dir_.path(), name, 5, {1, 3});
    w.Add(Q(dir_.path()), Q(name));
  }
  int listings = 0;
  // The tables' directory; each table's own folder of earlier generations
  // is listed when a step keeps one, and holds that table's alone.
  fs->before = [&](const std::string& op, const std::string& path) {
    listings += op == "list" && path == dir_.path();
  };
  w.ckReindex->setChecked(true);
  w.ckPack->setChecked(true);
  w.Perform();
  EXPECT_EQ(dialogs_.Texts(ShownBox::kError), std::vector<QString>{});
  EXPECT_EQ(listings, 1);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ReadTable(dir_ / ("T" + std::to_string(i) + ".DBF")).header_records, 3);
}

}  // namespace
