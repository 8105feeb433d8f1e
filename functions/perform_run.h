// functions/perform_run.h: the Perform run over the work list.
//
// Contract: PerformFunctions is the body of the main window's btPerformClick.
// It applies the ticked functions to every work-list entry in list order
// (see perform_run.cpp).  While a run is under way, IsRunning() is true, and
// a second PerformFunctions call returns at once.
#pragma once

#include "functions/run_controls.h"

namespace functions {

void PerformFunctions(RunControls& controls);
bool IsRunning();

}  // namespace functions
