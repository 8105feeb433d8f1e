// functions/run_controls.h: what the Perform run reads and writes on the
// main window.  The main window fills one of these with its own controls and
// hands it to the run, so the run never includes the window.
#pragma once

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace functions {

class TTable;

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
  TTable* Table = nullptr;  // the window's one table component
};

}  // namespace functions
