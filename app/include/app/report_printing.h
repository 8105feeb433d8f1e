// app/report_printing.h: the printing pieces of the Perform run, over the
// preview window's two report components: the wiring of the run (run/)
// to the reports (reports/), which sits above both.
//
// Contract: TReportPrinting fills a run::RunPrinting (the run's
// printing hooks, run/run_printing.h) for one program:
//  - PrintSetup shows the print dialog on the program's printer
//    (reportengine::printer()) through platform::dialogs(); the printer
//    chosen there is the one both reports print on.  False when cancelled.
//  - PrintStructure, for the table that the run's table component has open:
//    on fmPreview's Pagewright, Destination dPrinter, Orientation
//    poPortrait and Title "Printing Structure of " + the table name (cut at
//    255 characters), in that order; BeginReport; the structure report
//    (reports/structure_report.h, which reports its own drawing failures);
//    EndReport.  A failure of the settings, BeginReport or EndReport is
//    thrown to the run, which shows it as the structure step's message.
//  - PrintSummaryHeader, PrintSummaryRow and PrintSummaryTotals drive one
//    TSummaryReport on fmPreview's SummaryReport for the run's summary pass
//    (reports/summary_report.h); each header starts a fresh pass.
// The object is owned by the preview window (a child QObject), so it lives
// as long as the two report components; the dialog's parent must outlive
// it.  The hooks refer to it, so they are valid while the preview window is.
//
// Installing: right after the preview window is created, make one
// TReportPrinting on it and let the window that starts the run set
// RunRequest::Printing (run/run_request.h) to &Hooks().
#pragma once

#include <QObject>
#include <memory>

#include "run/run_printing.h"

class QWidget;

namespace reportengine {
class TfmPreview;
}

namespace reports {
class TSummaryReport;
}

namespace app {

class TReportPrinting : public QObject {
  Q_OBJECT
 public:
  TReportPrinting(reportengine::TfmPreview& fmPreview, QWidget* dialog_parent);
  ~TReportPrinting() override;

  const run::RunPrinting& Hooks() const { return hooks_; }

  bool PrintSetup();
  void PrintStructure(run::TTable& table);
  void PrintSummaryHeader();
  void PrintSummaryRow(const run::TWorkType& entry, run::TTable& table);
  void PrintSummaryTotals();

 private:
  reportengine::TfmPreview& preview_;
  QWidget* dialog_parent_;
  std::unique_ptr<reports::TSummaryReport> summary_;
  run::RunPrinting hooks_;
};

}  // namespace app
