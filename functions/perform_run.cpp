// functions/perform_run.cpp: the Perform run (btPerformClick) with its
// maintenance steps zap, reindex and pack.
//
// The run, in this order:
//  1. Print set-up (only with printing installed and a print box ticked):
//     a cancelled print dialog unticks both print boxes.
//  2. Zap confirmation when ckZap is ticked; any answer but Yes unticks it.
//  3. First pass, for every work-list entry in list order: hourglass; close
//     the table component, set its DatabaseName and TableName; then, under
//     the pass's guard, Exclusive (on when zap, reindex or pack is ticked)
//     and the open, the structure step, and the zap, reindex and pack steps,
//     each under its own guard; the default cursor again.
//  4. The summary pass (with printing installed and ckSummary ticked).
//  5. "Status: Idle".
// Every box is read when its decision is made.  Step guards show their
// message and go on with the next step of the same table; the pass's guard
// restores the cursor first and goes on with the next entry.  The zap
// question, closing and naming the table and the summary's header and
// totals are not guarded: a failure there ends the run and reaches the
// application's general error handler (the hourglass is still restored).
// The table component is closed when the run ends, on every path (also
// when a failure ends the run), so no table stays held, exclusively or
// shared, while the window sits idle.  A run that is already under way
// makes a second call return at once.
// A stop that the window asks for (StopRequested) ends the run at the next
// of its stop points: before each table, before each step's status text
// and again before its work, before the summary pass.  The summary pass, once
// begun, is one report and runs to its end.
// The engine's work (opening a table, zap, reindex, pack) runs off the
// event thread (platform/event_thread.h): the window keeps painting its
// hourglass and status line and takes no input until the step ends.  Every
// box, status text and check box is read and written here, on the GUI
// thread; the printing steps draw here too.  Each step, as it ends, is told
// to the run's observer (functions/run_observer.h).
#include "functions/perform_run.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "functions/run_observer.h"
#include "functions/run_printing.h"
#include "functions/ttable.h"
#include "platform/dialogs.h"
#include "platform/event_thread.h"
#include "platform/wait_cursor.h"
#include "platform/work_type.h"

namespace functions {

namespace {

bool g_running = false;

// Thrown at a stop point once a stop was asked for.  Not a std::exception,
// so no guard of a step or of a pass takes it for a failure.
struct RunStopped {};

bool Stopping(const RunControls& c) { return c.StopRequested && c.StopRequested(); }

void StopPoint(const RunControls& c) {
  if (Stopping(c)) throw RunStopped{};
}

// Closes the run's table component when the run ends, however it ends.
class CloseTableAtEnd {
 public:
  explicit CloseTableAtEnd(TTable& table) : table_(table) {}
  ~CloseTableAtEnd() { table_.CloseTable(); }
  CloseTableAtEnd(const CloseTableAtEnd&) = delete;
  CloseTableAtEnd& operator=(const CloseTableAtEnd&) = delete;

 private:
  TTable& table_;
};

class RunningScope {
 public:
  RunningScope() { g_running = true; }
  ~RunningScope() { g_running = false; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
};

const QString kZapQuestion =
    QStringLiteral("Are you sure you want to zap the tables you selected?");
const QString kBusyMessage = QStringLiteral(
    "Table could not be opened for exclusive use!  The function you chose requires exclusive use.");

QString FailureText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Messages and status texts are shown whole: they may carry a long path.
// Once the window is closing nobody may be there to answer a box (the
// session may be ending): the message goes to standard error instead.
void ShowMessage(const RunControls& c, const QString& text) {
  if (!Stopping(c)) {
    platform::dialogs().ShowError(text);
    return;
  }
  std::fprintf(stderr, "tabulon: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

bool Ticked(const QCheckBox* box) { return box->isChecked(); }

// The window's CanPerform follows the box's toggled signal.
void Untick(QCheckBox* box) { box->setChecked(false); }

QString UpperAscii(QString s) {
  for (QChar& ch : s)
    if (ch >= u'a' && ch <= u'z') ch = QChar(ch.unicode() - u'a' + u'A');
  return s;
}

void CheckControls(const RunControls& c) {
  if (!c.lsWorkTables || !c.ckPrintStr || !c.ckSummary || !c.ckZap || !c.ckReindex || !c.ckPack ||
      !c.lblStatus || !c.Table)
    throw std::invalid_argument("The Perform run was started without its controls");
}

int EntryCount(const RunControls& c) { return c.lsWorkTables->count(); }

platform::TWorkType EntryAt(const RunControls& c, int i) {
  return c.lsWorkTables->item(i)->data(platform::kWorkEntryRole).value<platform::TWorkType>();
}

void Status(RunControls& c, const QString& text) { ShowStatus(*c.lblStatus, text); }

// A step begins with its status text, unless the run is stopping; the
// text lets pending messages through, which may ask for the stop.
void BeginStep(RunControls& c, const QString& status) {
  StopPoint(c);
  Status(c, status);
  StopPoint(c);
}

// The engine's part of a step, off the event thread.
void EngineWork(const std::function<void()>& work) { platform::RunOffEventThread(work); }

// Tells the observer how `function` ended for the table the component names.
void Tell(const RunControls& c, const char* function, const char* outcome,
          const QString& message = QString()) {
  if (!c.observer || !c.observer->StepEnded) return;
  c.observer->StepEnded({c.Table->DatabaseName(), c.Table->TableName(),
                         QString::fromLatin1(function), QString::fromLatin1(outcome), message});
}

// Runs one step; a failure is shown as `prefix` + its text and swallowed.
// The step returns false when it had nothing to do (and told so itself).
template <class Step>
void Guarded(const RunControls& c, const char* function, const QString& prefix, Step&& step) {
  try {
    if (step()) Tell(c, function, "done");
  } catch (const std::exception& e) {
    Tell(c, function, "failed", FailureText(e));
    ShowMessage(c, prefix + FailureText(e));
  }
}

void NameTable(TTable& table, const platform::TWorkType& entry) {
  table.CloseTable();
  table.SetDatabaseName(entry.Source);
  table.SetTableName(entry.TableName);
}

void StructureStep(RunControls& c) {
  const QString name = c.Table->TableName();
  Guarded(c, "structure",
          QStringLiteral("An error occured when trying to print the structure of ") + name +
              QStringLiteral(".  Error: "),
          [&] {
            BeginStep(c, QStringLiteral("Printing structure of ") + name + QStringLiteral("..."));
            c.printing->PrintStructure(*c.Table);
            return true;
          });
}

void ZapStep(RunControls& c) {
  Guarded(c, "zap", QStringLiteral("An error occured when zapping: "), [&] {
    BeginStep(c, QStringLiteral("Zapping ") + c.Table->TableName() + QStringLiteral("..."));
    EngineWork([&] { ZapTable(*c.Table); });
    return true;
  });
}

void ReindexStep(RunControls& c) {
  Guarded(c, "reindex", QStringLiteral("An error occured when reindexing: "), [&] {
    BeginStep(c, QStringLiteral("Reindexing ") + c.Table->TableName() + QStringLiteral("..."));
    EngineWork([&] { ReindexTable(c.Table->Handle()); });
    return true;
  });
}

void PackStep(RunControls& c) {
  Guarded(c, "pack", QStringLiteral("An error occured when packing: "), [&] {
    const QString name = c.Table->TableName();
    BeginStep(c, QStringLiteral("Packing ") + name + QStringLiteral("..."));
    if (!IsDbaseTableName(name)) {  // packing is for dBASE tables only
      Tell(c, "pack", "skipped", QStringLiteral("not a dBASE table"));
      return false;
    }
    EngineWork([&] { PackTable(c.Table->Handle(), "DBASE"); });
    return true;
  });
}

// The ticked functions of a table whose open failed, each told so.
void TellNotOpened(const RunControls& c, const char* outcome, const QString& text) {
  if (Ticked(c.ckPrintStr) && c.printing && c.printing->PrintStructure)
    Tell(c, "structure", outcome, text);
  if (Ticked(c.ckZap)) Tell(c, "zap", outcome, text);
  if (Ticked(c.ckReindex)) Tell(c, "reindex", outcome, text);
  if (Ticked(c.ckPack)) Tell(c, "pack", outcome, text);
}

void PrintSetup(RunControls& c) {
  if (!c.printing || !(Ticked(c.ckPrintStr) || Ticked(c.ckSummary))) return;
  if (!c.printing->PrintSetup || c.printing->PrintSetup()) return;
  Untick(c.ckPrintStr);
  Untick(c.ckSummary);
}

void ZapConfirmation(RunControls& c) {
  if (!Ticked(c.ckZap)) return;
  if (!platform::dialogs().Confirm(kZapQuestion)) Untick(c.ckZap);
}

void FirstPassEntry(RunControls& c, const platform::TWorkType& entry) {
  StopPoint(c);
  platform::WaitCursor wait;
  TTable& table = *c.Table;
  NameTable(table, entry);
  try {
    table.SetExclusive(Ticked(c.ckZap) || Ticked(c.ckReindex) || Ticked(c.ckPack));
    EngineWork([&] { table.OpenTable(); });
    if (Ticked(c.ckPrintStr) && c.printing && c.printing->PrintStructure) StructureStep(c);
    if (Ticked(c.ckZap)) ZapStep(c);
    if (Ticked(c.ckReindex)) ReindexStep(c);
    if (Ticked(c.ckPack)) PackStep(c);
    wait.Restore();
  } catch (const std::exception& e) {
    wait.Restore();
    const QString text = FailureText(e);
    TellNotOpened(c, IsBusyText(text) ? "busy" : "failed", text);
    ShowMessage(c, IsBusyText(text) ? kBusyMessage : QStringLiteral("An error occured: ") + text);
  }
}

void SummaryPass(RunControls& c) {
  const RunPrinting& printing = *c.printing;
  TTable& table = *c.Table;
  if (printing.PrintSummaryHeader) printing.PrintSummaryHeader();
  std::optional<platform::WaitCursor> wait;  // the hourglass, held from entry to entry
  for (int i = 0; i < EntryCount(c); ++i) {
    const platform::TWorkType entry = EntryAt(c, i);
    if (wait)
      platform::ProcessPendingMessages();
    else
      wait.emplace();
    NameTable(table, entry);
    try {
      EngineWork([&] { table.OpenTable(); });  // with Exclusive as the first pass left it
      Status(c, QStringLiteral("Printing Summary Info for ") + table.TableName() +
                    QStringLiteral("..."));
      if (printing.PrintSummaryRow) printing.PrintSummaryRow(entry, table);
      Tell(c, "summary", "done");
    } catch (const std::exception& e) {
      Tell(c, "summary", "failed", FailureText(e));
      wait.reset();
      ShowMessage(c,
                  QStringLiteral("An error occured while printing summaries: ") + FailureText(e));
    }
  }
  if (printing.PrintSummaryTotals) printing.PrintSummaryTotals();
  if (wait)
    wait.reset();
  else
    platform::ProcessPendingMessages();
}

}  // namespace

bool IsRunning() { return g_running; }

void ShowStatus(QLabel& lblStatus, const QString& text) {
  lblStatus.setText(text);
  platform::ProcessPendingMessages();
}

bool IsBusyText(const QString& failure_text) {
  return UpperAscii(failure_text.left(13)) == QStringLiteral("TABLE IS BUSY");
}

bool IsDbaseTableName(const QString& table_name) {
  int i = table_name.size() - 1;
  while (i >= 0 && table_name[i] != u'.' && table_name[i] != u':' && table_name[i] != u'\\' &&
         table_name[i] != u'/')
    --i;
  const QString extension = (i >= 0 && table_name[i] == u'.') ? table_name.mid(i) : QString();
  return UpperAscii(extension) == QStringLiteral(".DBF");
}

void PerformFunctions(RunControls& c) {
  if (g_running) return;
  CheckControls(c);
  RunningScope running;
  CloseTableAtEnd close_at_end(*c.Table);
  try {
    StopPoint(c);
    PrintSetup(c);
    StopPoint(c);
    ZapConfirmation(c);
    for (int i = 0; i < EntryCount(c); ++i) FirstPassEntry(c, EntryAt(c, i));
    StopPoint(c);
    if (c.printing && Ticked(c.ckSummary)) SummaryPass(c);
  } catch (const RunStopped&) {
    return;  // the table is closed on the way out
  }
  c.Table->CloseTable();
  Status(c, QStringLiteral("Status: Idle"));
}

}  // namespace functions
