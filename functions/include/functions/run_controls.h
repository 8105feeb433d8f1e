// functions/run_controls.h: what the Perform run reads and writes on the
// main window.  The main window fills one of these with its own controls and
// hands it to the run, so the run never includes the window.
//
// Contract: lsWorkTables, the five boxes, lblStatus and Table are required
// (the run throws without them); window and btPerform are the window's own,
// for the printing pieces to use as parents.  The run reads the
// function boxes at the moment it needs them and changes them only by
// unticking before the first pass (setChecked(false)); the window runs its
// CanPerform on each box's toggled signal, so such a change re-evaluates
// btPerform as a click would.  `printing` null: the run prints nothing
// (functions/run_printing.h); `observer` null: it tells nobody what its
// steps did (functions/run_observer.h).  StopRequested, when set, is asked
// before each table and before each step begins; once it says true the run
// ends there, after the step in progress (see perform_run.h).
#pragma once

#include <functional>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace functions {

class TTable;
struct RunPrinting;
struct RunObserver;

struct RunControls {
  QWidget* window = nullptr;            // fmChoose
  QListWidget* lsWorkTables = nullptr;  // items carry platform::TWorkType (kWorkEntryRole)
  QCheckBox* ckPrintStr = nullptr;
  QCheckBox* ckSummary = nullptr;
  QCheckBox* ckZap = nullptr;
  QCheckBox* ckReindex = nullptr;
  QCheckBox* ckPack = nullptr;
  QLabel* lblStatus = nullptr;
  QPushButton* btPerform = nullptr;
  TTable* Table = nullptr;                // the window's one table component
  const RunPrinting* printing = nullptr;  // the printing pieces, or none
  std::function<bool()> StopRequested;    // the window is closing, or none
  const RunObserver* observer = nullptr;  // told what each step did, or none
};

}  // namespace functions
