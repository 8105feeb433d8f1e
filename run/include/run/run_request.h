// run/run_request.h: what a Perform run is given, and whom it tells.
//
// Contract: the caller (the main window) fills a RunRequest with values
// and hands it to the run together with a RunObserver, so the run never
// sees a widget.
//  - Entries: the work list in list order.  Table: the window's one table
//    component (required; the run throws without it).  Printing: the
//    printing pieces, or null: the run then prints nothing
//    (run/run_printing.h).
//  - Ticked: the functions the user ticked.  The run reads each function
//    at the moment it decides on it, so the caller may change Ticked while
//    the run is under way (the user ticking or unticking a box while the
//    run lets pending messages through) and the run follows.  The run
//    drops a function only before the first pass (a cancelled print
//    dialog, a zap question not answered Yes): it clears it in Ticked and
//    then tells the observer (Untick), whose box then follows.
//  - RunObserver::ShowStatus sets the status line (whole, however long);
//    the run lets pending messages through after it so it is painted at
//    once.  Confirm asks a Yes/No question (true for Yes).  ShowError shows
//    a message box.  StopRequested is asked before each table and before
//    each step begins; once it says true the run ends there, after the
//    step in progress (see run/perform_run.h).  StepEnded tells how each
//    step ended, so a run log can say afterwards what the run did (below).
//    Every call comes on the GUI thread.
//  - StepEnded comes once per table and function the run took up:
//    "structure", "zap", "reindex", "pack" in the first pass and "summary"
//    in the summary pass, with the outcome "done", "failed" (the message is
//    the failure's text), "busy" (the table could not be had for exclusive
//    use; every ticked function of that table is told so) or "skipped"
//    (pack of a table that is not a dBASE table).  A table whose open
//    failed otherwise tells "failed" for each ticked function.  A step a
//    stop ended is not told.  It must not throw.
#pragma once

#include <QString>
#include <vector>

#include "run/work_type.h"

namespace run {

class TTable;
struct RunPrinting;

enum class RunFunction { kPrintStructure, kSummary, kZap, kReindex, kPack };
inline constexpr RunFunction kRunFunctions[] = {RunFunction::kPrintStructure, RunFunction::kSummary,
                                                RunFunction::kZap, RunFunction::kReindex,
                                                RunFunction::kPack};

// Which of the five functions are ticked.
struct TickedFunctions {
  bool PrintStructure = false;
  bool Summary = false;
  bool Zap = false;
  bool Reindex = false;
  bool Pack = false;

  bool& operator[](RunFunction f);
  bool operator[](RunFunction f) const;
  bool Any() const { return PrintStructure || Summary || Zap || Reindex || Pack; }
};

// One step as it ended: the entry's source and table, the function, the
// outcome and a message (see StepEnded above).
struct RunStep {
  QString source, table, function, outcome, message;
};

struct RunRequest {
  std::vector<TWorkType> Entries;
  TickedFunctions Ticked;
  TTable* Table = nullptr;
  const RunPrinting* Printing = nullptr;
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void ShowStatus(const QString& text) = 0;
  virtual bool Confirm(const QString& question) = 0;
  virtual void ShowError(const QString& text) = 0;
  virtual void Untick(RunFunction function) = 0;
  virtual bool StopRequested() = 0;
  virtual void StepEnded(const RunStep& step) = 0;
};

}  // namespace run
