// run/perform_run.h: the Perform run over the work list.
//
// Contract: PerformFunctions is the body of the main window's btPerformClick.
// It applies the ticked functions to every work-list entry in list order
// (see perform_run.cpp for the order of its steps and its messages).  While
// a run is under way IsRunning() is true; a second PerformFunctions call
// (a click processed while the run lets pending messages through) then
// returns at once, and the window ignores changes of the work list.
//
// Stopping: when RunControls::StopRequested says true (the window was
// asked to close), the run ends before the next table or step would begin.
// The step in progress is never cut: a maintenance step's engine work, a
// structure report and the summary report, once begun, run to their end.
// Nothing more is printed or changed, no box is shown (a failure of the
// step in progress goes to standard error), the table component is closed, and the status line is
// left as the last step set it; PerformFunctions then returns normally.
#pragma once

#include <QString>

#include "run/run_controls.h"

class QLabel;

namespace run {

void PerformFunctions(RunControls& controls);
bool IsRunning();

// The status line: sets the label's text (whole, however long) and lets
// pending messages through so that it is painted at once.
void ShowStatus(QLabel& lblStatus, const QString& text);

// The tests the run makes on texts.
// A failure text that begins with "TABLE IS BUSY" in any letter case.
bool IsBusyText(const QString& failure_text);
// A table name whose last extension is ".DBF" in any letter case; the
// extension begins at the last '.' after the last ':' or '\'.
bool IsDbaseTableName(const QString& table_name);

}  // namespace run
