// run/perform_run.h: the Perform run over the work list.
//
// Contract: PerformFunctions is the body of the main window's btPerformClick.
// It applies the ticked functions to every work-list entry in list order
// (see perform_run.cpp for the order of its steps and its messages).  While
// a run is under way IsRunning() is true; a second PerformFunctions call
// (a click processed while the run lets pending messages through) then
// returns at once, and the window ignores changes of the work list.
//
// Stopping: when the observer's StopRequested says true (the window was
// asked to close), the run ends before the next table or step would begin.
// The step in progress is never cut: a maintenance step's engine work, a
// structure report and the summary report, once begun, run to their end.
// Nothing more is printed or changed, no box is shown (a failure of the
// step in progress goes to standard error), the table component is closed, and the status line is
// left as the last step set it; PerformFunctions then returns normally.
//
// A table that cannot be had because another open holds it is told by the
// kind of the engine's failure (engine::ErrorKind::kBusy), not by its text:
// the run then shows its own message that the function needs exclusive use.
#pragma once

#include <QString>

#include "run/run_request.h"

namespace run {

void PerformFunctions(RunRequest& request, RunObserver& observer);
bool IsRunning();

// The test the run makes on a table's name.
// A table name whose last extension is ".DBF" in any letter case; the
// extension begins at the last '.' after the last ':' or '\'.
bool IsDbaseTableName(const QString& table_name);

}  // namespace run
