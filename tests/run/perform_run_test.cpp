// The Perform run over real dBASE tables in a temporary directory: the zap
// question, the first pass with its failure handling, the zap, reindex and
// pack steps, the status line, the end state and re-entrancy.
#include "run/perform_run.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <filesystem>

#include "engine/error.h"
#include "engine/table.h"
#include "run/run_printing.h"
#include "run_harness.h"
#include "support/needs.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

using run_testing::MakeDbf;
using run_testing::ReadTable;
using run_testing::RunWindow;
using testing_support::ShownBox;

// Tests compare the shown text with this whole string, so a change of one character in the run's
// wording fails them.
const QString kZapQuestion = "Are you sure you want to zap the tables you selected?";
const QString kBusyMessage =
    "Table could not be opened for exclusive use!  The function you chose requires exclusive use.";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A step's record: what the status line said when the engine touched a file.
struct Seen {
  QString status;
  std::string op;
  std::string path;
};

class PerformRunTest : public ::testing::Test {
 protected:
  // The directory outlives everything a test makes in its body, so each window there has closed
  // its table before the files are removed.
  testing_support::TempDir dir_;
  // Holds the queued answers and the boxes shown so far. Both last for the whole test, so a test
  // that loops over cases has to call Clear between them.
  testing_support::ScriptedDialogs dialogs_;
};

// The second table starts with a record already marked deleted, which shows that zap removes
// marked and live records alike.
TEST_F(PerformRunTest, ZapAnsweredYesEmptiesEveryTableAndReleasesThem) {
  MakeDbf(dir_.path(), "ALPHA.DBF", 3);
  MakeDbf(dir_.path(), "beta.dbf", 4, {2});
  // This reads the table to find out whether the engine can, so it has to follow the MakeDbf that
  // creates the file. The macro returns from the test on a skip and therefore belongs in the test
  // body.
  REQUIRE_DRIVER(dir_ / "ALPHA.DBF");
  RunWindow w;
  w.Add(Q(dir_.path()), "ALPHA.DBF");
  w.Add(Q(dir_.path()), "beta.dbf");
  w.ckZap->setChecked(true);
  // The answer is queued first because Perform asks the question and uses the reply before it
  // returns.
  dialogs_.AnswerConfirm(true);

  w.Perform();

  ASSERT_EQ(dialogs_.shown().size(), 1u);
  EXPECT_EQ(dialogs_.shown()[0].kind, ShownBox::kConfirm);
  EXPECT_EQ(dialogs_.shown()[0].text, kZapQuestion);
  EXPECT_TRUE(w.ckZap->isChecked());
  EXPECT_EQ(w.Status(), "Status: Idle");
  // A null override cursor means each hourglass set during the run was also taken back; one left
  // on Qt's cursor stack would show here.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // The run closed its table component: the last table is not held.
  EXPECT_FALSE(w.table->Active());
  // Exclusive and TableName are settings that stay after the close, so they still tell how the run
  // opened its last entry.
  EXPECT_TRUE(w.table->Exclusive());
  EXPECT_EQ(w.table->TableName(), "beta.dbf");
  for (const char* name : {"ALPHA.DBF", "beta.dbf"}) {
    SCOPED_TRACE(name);
    auto state = ReadTable(dir_ / name);
    // The header count includes records marked deleted, so zero means the records are gone and not
    // merely marked.
    EXPECT_EQ(state.header_records, 0);
    EXPECT_TRUE(state.valid) << state.problems;
  }
}

// The zap question answered No unticks ckZap; what else is ticked decides
// whether the tables are opened exclusively and whether Perform stays enabled.
TEST_F(PerformRunTest, ZapAnsweredNoUnticksZapAndTouchesNoRecords) {
  struct Case {
    bool reindex;
    bool expect_exclusive;
    bool expect_perform_enabled;
  };
  // With reindex ticked, one function is left after the No, so the tables are opened exclusively
  // and the button stays enabled. With zap alone nothing is left: the open is shared, and the
  // box's toggled signal makes CanPerform disable the button.
  for (const Case& c : {Case{true, true, true}, Case{false, false, false}}) {
    SCOPED_TRACE(c.reindex ? "zap and reindex ticked" : "only zap ticked");
    testing_support::TempDir dir;
    MakeDbf(dir.path(), "T1.DBF", 3, {0});
    MakeDbf(dir.path(), "T2.DBF", 2);
    REQUIRE_DRIVER(dir / "T1.DBF");
    RunWindow w;
    w.Add(Q(dir.path()), "T1.DBF");
    w.Add(Q(dir.path()), "T2.DBF");
    w.ckZap->setChecked(true);
    w.ckReindex->setChecked(c.reindex);
    // Checked beforehand so that a disabled button after the run can only come from the run's own
    // unticking.
    ASSERT_TRUE(w.btPerform->isEnabled());
    // The fixture's dialogs carry over from the previous case; without this the second case would
    // count two boxes instead of one.
    dialogs_.Clear();
    dialogs_.AnswerConfirm(false);

    w.Perform();

    EXPECT_FALSE(w.ckZap->isChecked());
    EXPECT_EQ(w.btPerform->isEnabled(), c.expect_perform_enabled);
    ASSERT_EQ(dialogs_.shown().size(), 1u) << dialogs_.shown().back().text.toStdString();
    EXPECT_EQ(dialogs_.shown()[0].text, kZapQuestion);
    // A table with no step to do leaves the status line as it was.
    const std::vector<QString> history =
        c.reindex ? std::vector<QString>{"Status: Idle", "Reindexing T1.DBF...",
                                         "Reindexing T2.DBF...", "Status: Idle"}
                  : std::vector<QString>{"Status: Idle"};
    // The history drops a text equal to the one before it, so the single Idle of the second case
    // means no other status was painted, not that Idle was set only once.
    EXPECT_EQ(w.StatusHistory(), history);
    EXPECT_FALSE(w.table->Active());
    EXPECT_EQ(w.table->TableName(), "T2.DBF");
    EXPECT_EQ(w.table->Exclusive(), c.expect_exclusive);
    auto t1 = ReadTable(dir / "T1.DBF");
    EXPECT_EQ(t1.header_records, 3);
    // The mark on record 0 survives because neither a refused zap nor a reindex removes deleted
    // records; only a pack would.
    EXPECT_EQ(t1.deleted_records, 1);
    EXPECT_EQ(ReadTable(dir / "T2.DBF").header_records, 2);
  }
}

// Two kinds of failure, a missing file and a missing directory, come before the one good entry, so
// the good table is packed only if the run gets past both.
TEST_F(PerformRunTest, ATableThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
  MakeDbf(dir_.path(), "GOOD.DBF", 4, {1, 2});
  REQUIRE_DRIVER(dir_ / "GOOD.DBF");
  RunWindow w;
  w.Add(Q(dir_.path()), "MISSING.DBF");
  w.Add(Q(dir_.path() + "/no-such-dir"), "GOOD.DBF");
  w.Add(Q(dir_.path()), "GOOD.DBF");
  w.ckPack->setChecked(true);
  std::vector<bool> hourglass_at_box;
  // The cursor is sampled while the box is up, since after Perform it would no longer tell what
  // the user saw at that moment.
  dialogs_.on_box = [&](const ShownBox&) {
    hourglass_at_box.push_back(QGuiApplication::overrideCursor() != nullptr);
  };

  w.Perform();

  auto errors = dialogs_.Texts(ShownBox::kError);
  ASSERT_EQ(errors.size(), 2u);
  for (const QString& e : errors) {
    EXPECT_TRUE(e.startsWith("An error occured: ")) << e.toStdString();
    // A text longer than the prefix proves that the engine's own reason follows it.
    EXPECT_GT(e.size(), QString("An error occured: ").size());
  }
  EXPECT_TRUE(errors[0].contains("MISSING.DBF")) << errors[0].toStdString();
  // One false for each box: the hourglass is off while a message waits for the user. Comparing
  // whole vectors also fixes the number of boxes at two.
  EXPECT_EQ(hourglass_at_box, (std::vector<bool>{false, false}));
  EXPECT_EQ(w.Status(), "Status: Idle");
  auto good = ReadTable(dir_ / "GOOD.DBF");
  EXPECT_EQ(good.header_records, 2);
  // Of R0 to R3, records 1 and 2 were marked, so the pack keeps R0 and R3 in their old order.
  EXPECT_EQ(good.names, (std::vector<std::string>{"R0", "R3"}));
  EXPECT_TRUE(good.valid) << good.problems;
}

// The good table comes first so that the failed open has to replace a table that was open. The
// component then carries the failed name but is not active.
TEST_F(PerformRunTest, AFailedLastOpenLeavesTheTableClosed) {
  MakeDbf(dir_.path(), "GOOD.DBF", 1);
  REQUIRE_DRIVER(dir_ / "GOOD.DBF");
  RunWindow w;
  w.Add(Q(dir_.path()), "GOOD.DBF");
  w.Add(Q(dir_.path()), "GONE.DBF");
  w.ckReindex->setChecked(true);
  w.Perform();
  EXPECT_FALSE(w.table->Active());
  EXPECT_EQ(w.table->TableName(), "GONE.DBF");
  EXPECT_EQ(dialogs_.Texts(ShownBox::kError).size(), 1u);
  // Nothing holds GOOD.DBF any more.
  EXPECT_NO_THROW(engine::OpenTablePath(nullptr, dir_ / "GOOD.DBF", true));
}

// A table is busy when the engine's failure is of the busy kind, whatever
// its text says and whatever the run has ticked; a text alone makes no
// busy table.  The engine's failure is made here by a file system that
// refuses to look at the directory.
TEST_F(PerformRunTest, BusyTestOnTheFailureKind) {
  struct Case {
    engine::ErrorKind kind;
    std::string failure;
    bool busy;
  };
  // Long enough to show that the message box text is not cut short.
  const std::string long_text(400, 'x');
  // The rows set kind against text: a busy kind counts with or without the word busy, while busy
  // wording under another kind is reported as an ordinary error.
  const Case cases[] = {
      {engine::ErrorKind::kBusy, "Table is busy: held by another program", true},
      {engine::ErrorKind::kBusy, "held elsewhere", true},
      {engine::ErrorKind::kIO, "Table is busy: held by another program", false},
      {engine::ErrorKind::kNotFound, "TABLE IS BUSY", false},
      {engine::ErrorKind::kIO, long_text, false},
  };
  for (bool maintenance : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.failure.substr(0, 40) + (maintenance ? " (reindex)" : " (no maintenance)"));
      auto fs = std::make_shared<run_testing::WatchedFileSystem>();
      // The hook throws before the call is forwarded, so neither table needs to exist and the disk
      // has no influence on the failure.
      fs->before = [&](const std::string&, const std::string&) {
        throw engine::Error(c.kind, c.failure);
      };
      RunWindow w(fs);
      w.Add(Q(dir_.path()), "ANY.DBF");
      w.Add(Q(dir_.path()), "OTHER.DBF");
      (maintenance ? w.ckReindex : w.ckPrintStr)->setChecked(true);
      dialogs_.Clear();
      w.Perform();
      auto errors = dialogs_.Texts(ShownBox::kError);
      ASSERT_EQ(errors.size(), 2u);  // one per entry: the run goes on
      QString expected =
          c.busy ? kBusyMessage : "An error occured: " + QString::fromStdString(c.failure);
      EXPECT_EQ(errors[0], expected);  // whole, also the long one
      EXPECT_EQ(w.Status(), "Status: Idle");
    }
  }
}

// Another process holds the table exclusively (tabledb hold): the busy
// message, no step for that table, and the next table is still done.
TEST_F(PerformRunTest, ATableHeldByAnotherProcessIsBusy) {
  const std::string tabledb = testing_support::BinPath("tabledb");
  if (!std::filesystem::exists(tabledb)) GTEST_SKIP() << "tabledb is not built: " << tabledb;
  MakeDbf(dir_.path(), "HELD.DBF", 3, {0});
  MakeDbf(dir_.path(), "FREE.DBF", 3, {0});
  REQUIRE_DRIVER(dir_ / "HELD.DBF");
  QProcess holder;
  // A separate process is used so that the lock is held outside this one, as it would be by
  // another program.
  holder.start(Q(tabledb), {"hold", Q(dir_ / "HELD.DBF"), "--exclusive"});
  ASSERT_TRUE(holder.waitForStarted(10000));
  QByteArray out;
  // Output can arrive in pieces, so it is gathered until the word appears. Starting the run
  // earlier could let it open the table before the other process has locked it. The loop also ends
  // when nothing arrives for ten seconds or the process exits.
  while (!out.contains("holding") && holder.waitForReadyRead(10000))
    out += holder.readAllStandardOutput();
  ASSERT_TRUE(out.contains("holding"))
      << out.toStdString() << holder.readAllStandardError().toStdString();

  RunWindow w;
  w.Add(Q(dir_.path()), "HELD.DBF");
  w.Add(Q(dir_.path()), "FREE.DBF");
  w.ckReindex->setChecked(true);
  w.ckPack->setChecked(true);
  w.Perform();

  // The holder is stopped and waited for before the checks, because ReadTable has to open HELD.DBF
  // itself.
  holder.kill();
  holder.waitForFinished(10000);
  EXPECT_EQ(dialogs_.Texts(ShownBox::kError), (std::vector<QString>{kBusyMessage}));
  EXPECT_EQ(w.Status(), "Status: Idle");
  // Three records, the marked one included, show that no pack reached the held table, while the
  // free one went from three to two.
  EXPECT_EQ(ReadTable(dir_ / "HELD.DBF").header_records, 3);
  EXPECT_EQ(ReadTable(dir_ / "FREE.DBF").header_records, 2);
}

// The three tables cover a pack that removes some records, all of them and none.
TEST_F(PerformRunTest, PackDropsDeletedRecordsOfDbaseTablesInAnyLetterCase) {
  MakeDbf(dir_.path(), "lower.dbf", 5, {1, 3});
  MakeDbf(dir_.path(), "Mixed.Dbf", 3, {0, 1, 2});
  MakeDbf(dir_.path(), "CLEAN.DBF", 2);
  REQUIRE_DRIVER(dir_ / "lower.dbf");
  RunWindow w;
  for (const char* n : {"lower.dbf", "Mixed.Dbf", "CLEAN.DBF"}) w.Add(Q(dir_.path()), n);
  w.ckPack->setChecked(true);
  w.Perform();
  EXPECT_TRUE(dialogs_.shown().empty()) << dialogs_.shown()[0].text.toStdString();
  struct Expect {
    const char* name;
    std::vector<std::string> names;
  };
  for (const Expect& e : {Expect{"lower.dbf", {"R0", "R2", "R4"}}, Expect{"Mixed.Dbf", {}},
                          Expect{"CLEAN.DBF", {"R0", "R1"}}}) {
    SCOPED_TRACE(e.name);
    auto s = ReadTable(dir_ / e.name);
    EXPECT_EQ(s.names, e.names);
    EXPECT_EQ(s.deleted_records, 0);
    EXPECT_TRUE(s.valid) << s.problems;
  }
}

TEST(DbaseTableName, LastExtensionMustBeDbfInAnyCase) {
  struct Case {
    const char* name;
    bool dbase;
  };
  // Only what follows the last dot counts, so a bare ".dbf" passes and "A.DBF.OLD" does not. A
  // slash, backslash or colon after the dot means the dot belongs to a folder or drive part. The
  // last name ends in the UTF-8 bytes of U+0192, a letter that resembles f but must not match it.
  for (const Case& c :
       {Case{"A.DBF", true}, Case{"a.dbf", true}, Case{"a.DbF", true}, Case{"x.y.dbf", true},
        Case{".dbf", true}, Case{"A.DB", false}, Case{"A", false}, Case{"", false},
        Case{"A.DBF.OLD", false}, Case{"A.DBFX", false}, Case{"A.DBF ", false}, Case{"DBF", false},
        Case{"old.dbf\\A", false}, Case{"old.dbf:A", false}, Case{"old.dbf/A", false},
        Case{"A.DB\xC6\x92", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run::IsDbaseTableName(QString::fromUtf8(c.name)), c.dbase);
  }
}

// A Paradox table gets the pack step's status and nothing else.
TEST_F(PerformRunTest, PackOfAParadoxTableOnlyWritesTheStatus) {
  const std::string fixtures = testing_support::FixturesDir();
  if (fixtures.empty()) TABULON_SKIP_WITHOUT("the fixture folder is absent");
  const std::string src = fixtures + "/leonhad-paradoxdriver/db";
  // The run works on copies, so the fixtures stay as they are for other tests.
  for (const char* f : {"AREACODE.DB", "AREACODE.PX"})
    std::filesystem::copy_file(src + "/" + f, dir_ / f);
  REQUIRE_DRIVER(dir_ / "AREACODE.DB");
  // Taken just before the run and compared after it; time and size together show that the pack
  // step left the file alone.
  const auto before = std::filesystem::last_write_time(dir_ / "AREACODE.DB");
  const auto size_before = std::filesystem::file_size(dir_ / "AREACODE.DB");
  RunWindow w;
  w.Add(Q(dir_.path()), "AREACODE.DB");
  w.Add(Q(dir_.path()), "MISSING.DBF");  // its message shows the status the pack step left
  w.ckPack->setChecked(true);
  std::vector<QString> status_at_box;
  // The final Idle overwrites the packing text, so it is caught while the next entry's error box
  // is shown.
  dialogs_.on_box = [&](const ShownBox&) { status_at_box.push_back(w.Status()); };
  w.Perform();
  ASSERT_EQ(dialogs_.Texts(ShownBox::kError).size(), 1u);
  EXPECT_TRUE(dialogs_.Texts(ShownBox::kError)[0].startsWith("An error occured: "));
  EXPECT_EQ(status_at_box, (std::vector<QString>{"Packing AREACODE.DB..."}));
  EXPECT_EQ(w.Status(), "Status: Idle");
  EXPECT_EQ(std::filesystem::last_write_time(dir_ / "AREACODE.DB"), before);
  EXPECT_EQ(std::filesystem::file_size(dir_ / "AREACODE.DB"), size_before);
}

}  // namespace
