// After a run the table component holds no table: every table of the work
// list can be opened exclusively by another opener (the engine in this
// process) and counted by tabledb in another process while the window is
// still there, whatever the run did and however it ended.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QProcess>
#include <stdexcept>

#include "engine/error.h"
#include "engine/table.h"
#include "run/perform_run.h"
#include "run/run_printing.h"
#include "run_harness.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

using run_testing::MakeDbf;
using run_testing::RunWindow;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// `tabledb count PATH`: its exit code and what it printed.
int TabledbCount(const std::string& path, QString* output) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(Q(testing_support::BinPath("tabledb")), {QStringLiteral("count"), Q(path)});
  if (!p.waitForFinished(30000)) return -1;
  *output = QString::fromUtf8(p.readAll()).trimmed();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(TableRelease, EveryRunEndsWithNoTableHeld) {
  struct Case {
    const char* what;
    bool print_structure, summary, reindex, pack;
    const char* fail_structure_of;  // the structure step throws for this table
    bool fail_summary_header;       // not guarded: the failure ends the run
  } cases[] = {
      {"reindex (exclusive)", false, false, true, false, nullptr, false},
      {"structure only (shared)", true, false, false, false, nullptr, false},
      {"pack and summary (exclusive, two passes)", false, true, false, true, nullptr, false},
      {"a failing step on the last table", true, false, true, false, "B.DBF", false},
      {"a failure that ends the run", false, true, true, false, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    testing_support::ScriptedDialogs dialogs;
    MakeDbf(dir.path(), "A.DBF", 3, {1});
    MakeDbf(dir.path(), "B.DBF", 2);
    REQUIRE_DRIVER(dir / "A.DBF");
    RunWindow w;
    run::RunPrinting hooks;
    hooks.PrintSetup = [] { return true; };
    hooks.PrintStructure = [&](run::TTable& t) {
      if (c.fail_structure_of && t.TableName() == c.fail_structure_of)
        throw engine::Error(engine::ErrorKind::kIO, "printer gone");
    };
    hooks.PrintSummaryHeader = [&] {
      if (c.fail_summary_header) throw std::runtime_error("no paper");
    };
    w.printing = &hooks;
    w.Add(Q(dir.path()), "A.DBF");
    w.Add(Q(dir.path()), "B.DBF");
    w.ckPrintStr->setChecked(c.print_structure);
    w.ckSummary->setChecked(c.summary);
    w.ckReindex->setChecked(c.reindex);
    w.ckPack->setChecked(c.pack);

    if (c.fail_summary_header)
      EXPECT_THROW(w.Perform(), std::runtime_error);
    else
      w.Perform();

    EXPECT_FALSE(w.table->Active());
    for (const char* name : {"A.DBF", "B.DBF"}) {
      SCOPED_TRACE(name);
      QString out;
      EXPECT_EQ(TabledbCount(dir / name, &out), 0) << out.toStdString();
      EXPECT_EQ(out, "2");  // records not marked deleted, before and after a pack
      EXPECT_NO_THROW(engine::OpenTablePath(nullptr, dir / name, /*exclusive=*/true));
    }
  }
}

}  // namespace
