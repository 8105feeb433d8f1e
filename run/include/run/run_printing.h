// run/run_printing.h: the printing pieces of the Perform run.
//
// Contract: the run (perform_run.cpp) owns the frame of both printing
// functions: when they happen, the table component, the hourglass, the
// status texts and the failure messages.  What is printed comes through
// these hooks, which the window installs in RunRequest::Printing.  With no
// RunPrinting installed (nullptr) the run prints nothing: no print set-up, no
// structure step, no summary pass.  A hook left empty is skipped.
//
//  - PrintSetup: the run's first action, only when the structure or the summary
//    is ticked.  Shows the print dialog; returns false when the user
//    cancelled it (the run then unticks both print functions and goes on).
//    Not guarded: a throw ends the run (the general error handler shows it).
//  - PrintStructure: the structure step's body for the table that `table`
//    has open, after the run wrote "Printing structure of <name>...":
//    Pagewright's Destination, Orientation and Title, BeginReport, the
//    structure report, EndReport.  A throw is shown by the run as the
//    structure step's message; the run goes on with the next step.
//  - PrintSummaryHeader: before the summary pass's first entry (begins the
//    summary report run).  Not guarded.
//  - PrintSummaryRow: one row for `entry`, whose table `table` has open,
//    after the run wrote "Printing Summary Info for <name>...".  A throw is
//    shown by the run as the summary pass's message; the pass goes on with
//    the next entry.
//  - PrintSummaryTotals: after the summary pass's last entry (ends the
//    summary report run), also when no row was printed.  Not guarded.
#pragma once

#include <functional>

#include "run/work_type.h"

namespace run {

class TTable;

struct RunPrinting {
  std::function<bool()> PrintSetup;
  std::function<void(TTable& table)> PrintStructure;
  std::function<void()> PrintSummaryHeader;
  std::function<void(const TWorkType& entry, TTable& table)> PrintSummaryRow;
  std::function<void()> PrintSummaryTotals;
};

}  // namespace run
