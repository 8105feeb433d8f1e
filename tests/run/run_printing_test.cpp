// The printing pieces' places in the Perform run, driven through recording
// hooks: print set-up first, the structure step right after each open and
// before the maintenance steps, the summary pass after the first pass, their
// status texts and messages; and that a run started from inside a run does
// nothing.
#include "run/run_printing.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMetaObject>
#include <stdexcept>

#include "engine/error.h"
#include "engine/table.h"
#include "run/perform_run.h"
#include "run_harness.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

using run_testing::MakeDbf;
using run_testing::ReadTable;
using run_testing::RunWindow;
using testing_support::ShownBox;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Hooks that write what they are asked to do into one journal.
struct RecordingPrinting {
  std::vector<std::string> journal;
  bool accept_setup = true;
  std::string fail_structure_of;  // table name whose structure report throws
  std::string fail_row_of;
  RunWindow* w = nullptr;
  run::RunPrinting hooks;

  std::string Now() const {
    return (QGuiApplication::overrideCursor() ? "wait " : "") + w->Status().toStdString();
  }
  explicit RecordingPrinting(RunWindow* window) : w(window) {
    hooks.PrintSetup = [this] {
      journal.push_back("setup");
      return accept_setup;
    };
    hooks.PrintStructure = [this](run::TTable& t) {
      const std::string name = t.TableName().toStdString();
      journal.push_back("structure " + name + " records=" + std::to_string(t.CountRecords()) +
                        " | " + Now());
      if (name == fail_structure_of) throw engine::Error(engine::ErrorKind::kIO, "printer gone");
    };
    hooks.PrintSummaryHeader = [this] { journal.push_back("header | " + Now()); };
    hooks.PrintSummaryRow = [this](const run::TWorkType& e, run::TTable& t) {
      const std::string name = e.TableName.toStdString();
      journal.push_back("row " + name + " records=" + std::to_string(t.CountRecords()) +
                        (t.Exclusive() ? " exclusive" : "") + " | " + Now());
      if (name == fail_row_of) throw engine::Error(engine::ErrorKind::kIO, "paper out");
    };
    hooks.PrintSummaryTotals = [this] { journal.push_back("totals | " + Now()); };
    w->printing = &hooks;
  }
};

class RunPrintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs_.on_box = [this](const ShownBox& b) {
      if (printing_) printing_->journal.push_back("box " + b.text.toStdString());
    };
  }
  testing_support::TempDir dir_;
  testing_support::ScriptedDialogs dialogs_;
  RecordingPrinting* printing_ = nullptr;
};

TEST_F(RunPrintingTest, StructureBeforeZapThenSummaryOfWhatTheZapLeft) {
  MakeDbf(dir_.path(), "A.DBF", 2);
  MakeDbf(dir_.path(), "B.DBF", 3);
  REQUIRE_DRIVER(dir_ / "A.DBF");
  RunWindow w;
  RecordingPrinting p(&w);
  printing_ = &p;
  w.Add(Q(dir_.path()), "A.DBF");
  w.Add(Q(dir_.path()), "MISSING.DBF");
  w.Add(Q(dir_.path()), "B.DBF");
  w.ckPrintStr->setChecked(true);
  w.ckSummary->setChecked(true);
  w.ckZap->setChecked(true);
  p.fail_structure_of = "B.DBF";
  dialogs_.AnswerConfirm(true);

  w.Perform();

  std::vector<std::string> expected = {
      "setup",
      "box Are you sure you want to zap the tables you selected?",
      "structure A.DBF records=2 | wait Printing structure of A.DBF...",
      "box An error occured: ",  // MISSING.DBF, prefix checked below
      "structure B.DBF records=3 | wait Printing structure of B.DBF...",
      "box An error occured when trying to print the structure of B.DBF.  Error: printer gone",
      "header | Zapping B.DBF...",
      "row A.DBF records=0 exclusive | wait Printing Summary Info for A.DBF...",
      "box An error occured while printing summaries: ",  // MISSING.DBF
      "row B.DBF records=0 exclusive | wait Printing Summary Info for B.DBF...",
      "totals | wait Printing Summary Info for B.DBF...",
  };
  ASSERT_EQ(p.journal.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].back() == ' ')
      EXPECT_EQ(p.journal[i].rfind(expected[i], 0), 0u) << p.journal[i];
    else
      EXPECT_EQ(p.journal[i], expected[i]);
  }
  EXPECT_EQ(w.Status(), "Status: Idle");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(w.table->Active());
  EXPECT_EQ(w.table->TableName(), "B.DBF");
}

// A cancelled print dialog unticks both print boxes; the run goes on with
// the rest, opening (not exclusively) and printing nothing.
TEST_F(RunPrintingTest, CancelledPrintSetupUnticksBothPrintBoxes) {
  MakeDbf(dir_.path(), "A.DBF", 2);
  REQUIRE_DRIVER(dir_ / "A.DBF");
  RunWindow w;
  RecordingPrinting p(&w);
  p.accept_setup = false;
  w.Add(Q(dir_.path()), "A.DBF");
  w.ckPrintStr->setChecked(true);
  w.ckSummary->setChecked(true);
  ASSERT_TRUE(w.btPerform->isEnabled());

  w.Perform();

  EXPECT_EQ(p.journal, std::vector<std::string>{"setup"});
  EXPECT_FALSE(w.ckPrintStr->isChecked());
  EXPECT_FALSE(w.ckSummary->isChecked());
  EXPECT_FALSE(w.btPerform->isEnabled());
  EXPECT_FALSE(w.table->Active());
  EXPECT_FALSE(w.table->Exclusive());
  EXPECT_EQ(w.Status(), "Status: Idle");
}

// Without printing installed, ticked print boxes print nothing and change
// nothing; a summary with every open failing still gets header and totals.
TEST_F(RunPrintingTest, NoHooksPrintNothingAndFailedOpensStillGetHeaderAndTotals) {
  {
    RunWindow w;
    w.Add(Q(dir_.path()), "MISSING.DBF");
    w.ckPrintStr->setChecked(true);
    w.ckSummary->setChecked(true);
    w.Perform();
    EXPECT_EQ(dialogs_.Texts(ShownBox::kError).size(), 1u);
    EXPECT_TRUE(w.ckPrintStr->isChecked());
    EXPECT_TRUE(w.ckSummary->isChecked());
    EXPECT_EQ(w.Status(), "Status: Idle");
  }
  dialogs_.Clear();
  RunWindow w;
  RecordingPrinting p(&w);
  printing_ = &p;
  w.Add(Q(dir_.path()), "MISSING.DBF");
  w.Add(Q(dir_.path()), "GONE.DBF");
  w.ckSummary->setChecked(true);
  w.Perform();
  ASSERT_EQ(p.journal.size(), 7u);
  EXPECT_EQ(p.journal[0], "setup");
  EXPECT_EQ(p.journal[3].rfind("header", 0), 0u);
  EXPECT_EQ(p.journal[4].rfind("box An error occured while printing summaries: ", 0), 0u);
  EXPECT_EQ(p.journal[5].rfind("box An error occured while printing summaries: ", 0), 0u);
  EXPECT_EQ(p.journal[6], "totals | Status: Idle");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// A click on Perform that the run lets through while it works, and a second
// call from inside a step, do nothing: one zap question, one report per table.
TEST_F(RunPrintingTest, ASecondRunFromInsideARunDoesNothing) {
  MakeDbf(dir_.path(), "A.DBF", 2);
  MakeDbf(dir_.path(), "B.DBF", 2);
  REQUIRE_DRIVER(dir_ / "A.DBF");
  RunWindow w;
  RecordingPrinting p(&w);
  w.Add(Q(dir_.path()), "A.DBF");
  w.Add(Q(dir_.path()), "B.DBF");
  w.ckPrintStr->setChecked(true);
  w.ckZap->setChecked(true);
  QObject::connect(w.btPerform, &QPushButton::clicked, [&] { w.Perform(); });
  int nested = 0;
  auto structure = p.hooks.PrintStructure;
  p.hooks.PrintStructure = [&](run::TTable& t) {
    EXPECT_TRUE(run::IsRunning());
    if (nested++ == 0) {
      w.Perform();  // straight from inside the run
      QMetaObject::invokeMethod(w.btPerform, "click", Qt::QueuedConnection);  // a click let through
    }
    structure(t);
  };
  dialogs_.AnswerConfirm(true);
  dialogs_.AnswerConfirm(true);  // would be used by a second run

  w.Perform();

  EXPECT_FALSE(run::IsRunning());
  EXPECT_EQ(nested, 2);  // one structure report per table
  EXPECT_EQ(dialogs_.Texts(ShownBox::kConfirm).size(), 1u);
  EXPECT_EQ(std::count_if(p.journal.begin(), p.journal.end(),
                          [](const std::string& s) { return s == "setup"; }),
            1);
  EXPECT_EQ(w.Status(), "Status: Idle");
  EXPECT_EQ(ReadTable(dir_ / "A.DBF").header_records, 0);
}

// A failure outside every guard ends the run at once and goes on to the
// application's error handler: no "Status: Idle"; the hourglass is still
// taken down and a new run can start.
TEST_F(RunPrintingTest, AnUnguardedFailureEndsTheRun) {
  MakeDbf(dir_.path(), "A.DBF", 1);
  REQUIRE_DRIVER(dir_ / "A.DBF");
  RunWindow w;
  RecordingPrinting p(&w);
  w.Add(Q(dir_.path()), "A.DBF");
  w.ckSummary->setChecked(true);
  w.ckReindex->setChecked(true);
  int totals = 0;  // thrown while the summary pass holds the hourglass
  p.hooks.PrintSummaryTotals = [&] {
    if (totals++ == 0) throw std::runtime_error("no printer");
  };
  EXPECT_THROW(w.Perform(), std::runtime_error);
  EXPECT_EQ(w.Status(), "Printing Summary Info for A.DBF...");
  EXPECT_FALSE(run::IsRunning());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  w.Perform();
  EXPECT_EQ(totals, 2);
  EXPECT_EQ(w.Status(), "Status: Idle");
}

}  // namespace
