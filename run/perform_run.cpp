// run/perform_run.cpp: the Perform run (btPerformClick) with its
// maintenance steps zap, reindex and pack.
//
// The run, in this order:
//  1. Print set-up (only with printing installed and a print function
//     ticked): a cancelled print dialog unticks both print functions.
//  2. Zap confirmation when zap is ticked; any answer but Yes unticks it.
//  3. First pass, for every work-list entry in list order: hourglass; close
//     the table component, set its DatabaseName and TableName; then, under
//     the pass's guard, Exclusive (on when zap, reindex or pack is ticked)
//     and the open, the structure step, and the zap, reindex and pack steps,
//     each under its own guard; the default cursor again.
//  4. The summary pass (with printing installed and the summary ticked).
//  5. "Status: Idle".
// Every ticked function is read from the request when its decision is
// made.  Step guards show their message and go on with the next step of
// the same table; the pass's guard
// restores the cursor first and goes on with the next entry.  The zap
// question, closing and naming the table and the summary's header and
// totals are not guarded: a failure there ends the run and reaches the
// application's general error handler (the hourglass is still restored).
// The table component is closed when the run ends, on every path (also
// when a failure ends the run), so no table stays held, exclusively or
// shared, while the window sits idle.  A run that is already under way
// makes a second call return at once.
// A stop that the window asks for (the observer's StopRequested) ends the
// run at the next of its stop points: before each table, before each
// step's status text and again before its work, before the summary pass.  The summary pass, once
// begun, is one report and runs to its end.
// The engine's work (opening a table, zap, reindex, pack) runs off the
// event thread (platform/event_thread.h): the window keeps painting its
// hourglass and status line and takes no input until the step ends.  The
// request is read and the observer told here, on the GUI thread (each
// step, as it ends, too: StepEnded); the printing steps draw here too.
#include "run/perform_run.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/error.h"
#include "platform/event_thread.h"
#include "platform/wait_cursor.h"
#include "run/run_printing.h"
#include "run/ttable.h"

namespace run {

namespace {

bool g_running = false;

// Thrown at a stop point once a stop was asked for.  Not a std::exception,
// so no guard of a step or of a pass takes it for a failure.
struct RunStopped {};

// The run's request and its observer.
struct Run {
  RunRequest& request;
  RunObserver& observer;
};

bool Stopping(const Run& c) { return c.observer.StopRequested(); }

void StopPoint(const Run& c) {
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

// Another open holds the table.
bool IsBusy(const std::exception& e) {
  const auto* error = dynamic_cast<const engine::Error*>(&e);
  return error && error->kind() == engine::ErrorKind::kBusy;
}

// Messages and status texts are shown whole: they may carry a long path.
// Once the window is closing nobody may be there to answer a box (the
// session may be ending): the message goes to standard error instead.
void ShowMessage(const Run& c, const QString& text) {
  if (!Stopping(c)) {
    c.observer.ShowError(text);
    return;
  }
  std::fprintf(stderr, "tabulon: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

bool Ticked(const Run& c, RunFunction f) { return c.request.Ticked[f]; }

void Untick(Run& c, RunFunction f) {
  c.request.Ticked[f] = false;
  c.observer.Untick(f);
}

QString UpperAscii(QString s) {
  for (QChar& ch : s)
    if (ch >= u'a' && ch <= u'z') ch = QChar(ch.unicode() - u'a' + u'A');
  return s;
}

void CheckRequest(const RunRequest& request) {
  if (!request.Table)
    throw std::invalid_argument("The Perform run was started without its table component");
}

// The status line, painted at once.
void Status(Run& c, const QString& text) {
  c.observer.ShowStatus(text);
  platform::ProcessPendingMessages();
}

// A step begins with its status text, unless the run is stopping; the
// text lets pending messages through, which may ask for the stop.
void BeginStep(Run& c, const QString& status) {
  StopPoint(c);
  Status(c, status);
  StopPoint(c);
}

// The engine's part of a step, off the event thread.
void EngineWork(const std::function<void()>& work) { platform::RunOffEventThread(work); }

// Tells the observer how `function` ended for the table the component names.
void Tell(const Run& c, const char* function, const char* outcome,
          const QString& message = QString()) {
  c.observer.StepEnded({c.request.Table->DatabaseName(), c.request.Table->TableName(),
                        QString::fromLatin1(function), QString::fromLatin1(outcome), message});
}

// Runs one step; a failure is shown as `prefix` + its text and swallowed.
// The step returns false when it had nothing to do (and told so itself).
template <class Step>
void Guarded(const Run& c, const char* function, const QString& prefix, Step&& step) {
  try {
    if (step()) Tell(c, function, "done");
  } catch (const std::exception& e) {
    Tell(c, function, "failed", FailureText(e));
    ShowMessage(c, prefix + FailureText(e));
  }
}

void NameTable(TTable& table, const TWorkType& entry) {
  table.CloseTable();
  table.SetDatabaseName(entry.Source);
  table.SetTableName(entry.TableName);
}

void StructureStep(Run& c) {
  const QString name = c.request.Table->TableName();
  Guarded(c, "structure",
          QStringLiteral("An error occured when trying to print the structure of ") + name +
              QStringLiteral(".  Error: "),
          [&] {
            BeginStep(c, QStringLiteral("Printing structure of ") + name + QStringLiteral("..."));
            c.request.Printing->PrintStructure(*c.request.Table);
            return true;
          });
}

void ZapStep(Run& c) {
  Guarded(c, "zap", QStringLiteral("An error occured when zapping: "), [&] {
    BeginStep(c, QStringLiteral("Zapping ") + c.request.Table->TableName() + QStringLiteral("..."));
    EngineWork([&] { ZapTable(*c.request.Table); });
    return true;
  });
}

void ReindexStep(Run& c) {
  Guarded(c, "reindex", QStringLiteral("An error occured when reindexing: "), [&] {
    BeginStep(c,
              QStringLiteral("Reindexing ") + c.request.Table->TableName() + QStringLiteral("..."));
    EngineWork([&] { ReindexTable(c.request.Table->Handle()); });
    return true;
  });
}

void PackStep(Run& c) {
  Guarded(c, "pack", QStringLiteral("An error occured when packing: "), [&] {
    const QString name = c.request.Table->TableName();
    BeginStep(c, QStringLiteral("Packing ") + name + QStringLiteral("..."));
    if (!IsDbaseTableName(name)) {  // packing is for dBASE tables only
      Tell(c, "pack", "skipped", QStringLiteral("not a dBASE table"));
      return false;
    }
    EngineWork([&] { PackTable(c.request.Table->Handle(), "DBASE"); });
    return true;
  });
}

// The ticked functions of a table whose open failed, each told so.
void TellNotOpened(const Run& c, const char* outcome, const QString& text) {
  if (Ticked(c, RunFunction::kPrintStructure) && c.request.Printing &&
      c.request.Printing->PrintStructure)
    Tell(c, "structure", outcome, text);
  if (Ticked(c, RunFunction::kZap)) Tell(c, "zap", outcome, text);
  if (Ticked(c, RunFunction::kReindex)) Tell(c, "reindex", outcome, text);
  if (Ticked(c, RunFunction::kPack)) Tell(c, "pack", outcome, text);
}

void PrintSetup(Run& c) {
  if (!c.request.Printing ||
      !(Ticked(c, RunFunction::kPrintStructure) || Ticked(c, RunFunction::kSummary)))
    return;
  if (!c.request.Printing->PrintSetup || c.request.Printing->PrintSetup()) return;
  Untick(c, RunFunction::kPrintStructure);
  Untick(c, RunFunction::kSummary);
}

void ZapConfirmation(Run& c) {
  if (!Ticked(c, RunFunction::kZap)) return;
  if (!c.observer.Confirm(kZapQuestion)) Untick(c, RunFunction::kZap);
}

void FirstPassEntry(Run& c, const TWorkType& entry) {
  StopPoint(c);
  platform::WaitCursor wait;
  TTable& table = *c.request.Table;
  NameTable(table, entry);
  try {
    table.SetExclusive(Ticked(c, RunFunction::kZap) || Ticked(c, RunFunction::kReindex) ||
                       Ticked(c, RunFunction::kPack));
    EngineWork([&] { table.OpenTable(); });
    if (Ticked(c, RunFunction::kPrintStructure) && c.request.Printing &&
        c.request.Printing->PrintStructure)
      StructureStep(c);
    if (Ticked(c, RunFunction::kZap)) ZapStep(c);
    if (Ticked(c, RunFunction::kReindex)) ReindexStep(c);
    if (Ticked(c, RunFunction::kPack)) PackStep(c);
    wait.Restore();
  } catch (const std::exception& e) {
    wait.Restore();
    const QString text = FailureText(e);
    const bool busy = IsBusy(e);
    TellNotOpened(c, busy ? "busy" : "failed", text);
    ShowMessage(c, busy ? kBusyMessage : QStringLiteral("An error occured: ") + text);
  }
}

void SummaryPass(Run& c) {
  const RunPrinting& printing = *c.request.Printing;
  TTable& table = *c.request.Table;
  if (printing.PrintSummaryHeader) printing.PrintSummaryHeader();
  std::optional<platform::WaitCursor> wait;  // the hourglass, held from entry to entry
  for (size_t i = 0; i < c.request.Entries.size(); ++i) {
    const TWorkType entry = c.request.Entries[i];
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

bool IsDbaseTableName(const QString& table_name) {
  qsizetype i = table_name.size() - 1;
  while (i >= 0 && table_name[i] != u'.' && table_name[i] != u':' && table_name[i] != u'\\' &&
         table_name[i] != u'/')
    --i;
  const QString extension = (i >= 0 && table_name[i] == u'.') ? table_name.mid(i) : QString();
  return UpperAscii(extension) == QStringLiteral(".DBF");
}

void PerformFunctions(RunRequest& request, RunObserver& observer) {
  if (g_running) return;
  CheckRequest(request);
  Run c{request, observer};
  RunningScope running;
  CloseTableAtEnd close_at_end(*c.request.Table);
  try {
    StopPoint(c);
    PrintSetup(c);
    StopPoint(c);
    ZapConfirmation(c);
    for (size_t i = 0; i < request.Entries.size(); ++i) FirstPassEntry(c, request.Entries[i]);
    StopPoint(c);
    if (c.request.Printing && Ticked(c, RunFunction::kSummary)) SummaryPass(c);
  } catch (const RunStopped&) {
    return;  // the table is closed on the way out
  }
  c.request.Table->CloseTable();
  Status(c, QStringLiteral("Status: Idle"));
}

}  // namespace run
