// The main window's side of a run: the request it builds from its boxes,
// the observer's calls landing on the right controls, and a box changed by
// the user while the run is under way reaching the run.
#include "app/window_run.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/choose.h"
#include "app/work_list_model.h"
#include "engine/catalog.h"
#include "engine/dbf_writer.h"
#include "engine/table.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

using run::RunFunction;

std::unique_ptr<app::TfmChoose> Window() {
  return std::make_unique<app::TfmChoose>(
      std::make_shared<engine::Engine>(engine::DefaultFileSystem(), std::string()));
}

// Each function has its own box: what the request carries, and what the
// run's unticking clears, is that box and no other.
TEST(WindowRun, EachFunctionIsItsOwnBox) {
  const struct {
    RunFunction function;
    const char* box;
  } cases[] = {{RunFunction::kPrintStructure, "ckPrintStr"},
               {RunFunction::kSummary, "ckSummary"},
               {RunFunction::kZap, "ckZap"},
               {RunFunction::kReindex, "ckReindex"},
               {RunFunction::kPack, "ckPack"}};
  auto w = Window();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    QCheckBox* box = w->findChild<QCheckBox*>(c.box);
    ASSERT_EQ(w->FunctionBox(c.function), box);
    box->setChecked(true);
    run::TickedFunctions ticked = app::TickedBoxes(*w);
    for (const auto& other : cases) EXPECT_EQ(ticked[other.function], other.box == c.box);
    for (const auto& other : cases) w->FunctionBox(other.function)->setChecked(true);
    app::TWindowRunObserver(*w).Untick(c.function);
    ticked = app::TickedBoxes(*w);
    for (const auto& other : cases) EXPECT_EQ(ticked[other.function], other.box != c.box);
    for (const auto& other : cases) w->FunctionBox(other.function)->setChecked(false);
  }
}

// The status line holds a text of any length: it may name a long table.
TEST(WindowRun, TheStatusLineGetsTheTextWhole) {
  auto w = Window();
  app::TWindowRunObserver observer(*w);
  for (int n : {0, 1, 255, 256, 600}) {
    const QString text(n, QChar('s'));
    observer.ShowStatus(text);
    EXPECT_EQ(w->lblStatus->text(), text) << n;
  }
}

// A box the user unticks while the run shows the second table's reindex
// keeps that table's pack from running; the first table was packed.
TEST(WindowRun, ABoxUntickedDuringTheRunReachesTheRun) {
  testing_support::ScriptedDialogs dialogs;
  testing_support::TempDir data;
  for (const char* name : {"FIRST.DBF", "SECOND.DBF"}) {
    auto fs = engine::DefaultFileSystem();
    engine::DbfWriter writer(*fs, data / name, {{"NAME", 'C', 10, 0}});
    for (int i = 0; i < 3; ++i) writer.Append({engine::TextValue("R")}, /*deleted=*/i == 0);
    writer.Close();
  }
  auto w = Window();
  for (const char* name : {"FIRST.DBF", "SECOND.DBF"})
    w->WorkList()->Append(run::TWorkType::Make(false, QString::fromStdString(data.path()), name));
  w->ckReindex->setChecked(true);
  w->ckPack->setChecked(true);
  QTimer untick;
  untick.setInterval(0);
  QObject::connect(&untick, &QTimer::timeout, [&] {
    if (w->lblStatus->text() == "Reindexing SECOND.DBF...") w->ckPack->setChecked(false);
  });
  untick.start();

  w->btPerformClick();

  EXPECT_TRUE(dialogs.shown().empty());
  EXPECT_EQ(w->lblStatus->text(), "Status: Idle");
  EXPECT_EQ(engine::OpenTablePath(nullptr, data / "FIRST.DBF", false)->structure().header_records,
            2);
  EXPECT_EQ(engine::OpenTablePath(nullptr, data / "SECOND.DBF", false)->structure().header_records,
            3);
}

}  // namespace
