// The printing pieces of the Perform run.
#include "app/report_printing.h"

#include <stdexcept>

#include "app/ttable_report_source.h"
#include "platform/short_string.h"
#include "reportengine/pagewright.h"
#include "reportengine/preview.h"
#include "reportengine/printer_service.h"
#include "reports/structure_report.h"
#include "reports/summary_report.h"
#include "run/ttable.h"

namespace app {

using reports::TSummaryReport;

TReportPrinting::TReportPrinting(reportengine::TfmPreview& fmPreview, QWidget* dialog_parent)
    : QObject(&fmPreview), preview_(fmPreview), dialog_parent_(dialog_parent) {
  setObjectName(QStringLiteral("ReportPrinting"));
  hooks_.PrintSetup = [this] { return PrintSetup(); };
  hooks_.PrintStructure = [this](run::TTable& table) { PrintStructure(table); };
  hooks_.PrintSummaryHeader = [this] { PrintSummaryHeader(); };
  hooks_.PrintSummaryRow = [this](const run::TWorkType& entry, run::TTable& table) {
    PrintSummaryRow(entry, table);
  };
  hooks_.PrintSummaryTotals = [this] { PrintSummaryTotals(); };
}

TReportPrinting::~TReportPrinting() = default;

bool TReportPrinting::PrintSetup() {
  return reportengine::printer().ExecPrintDialog(dialog_parent_);
}

void TReportPrinting::PrintStructure(run::TTable& table) {
  reportengine::TPagewright& pw = *preview_.Pagewright;
  pw.SetDestination(reportengine::dPrinter);
  pw.SetOrientation(reportengine::poPortrait);
  pw.SetTitle(platform::ShortString(QStringLiteral("Printing Structure of ") + table.TableName()));
  pw.BeginReport();
  reports::PrintStructure(pw, TTableReportSource(table));
  pw.EndReport();
}

void TReportPrinting::PrintSummaryHeader() {
  summary_ = std::make_unique<TSummaryReport>(*preview_.SummaryReport);
  summary_->PrintSummaryHeader();
}

namespace {
TSummaryReport& Started(const std::unique_ptr<TSummaryReport>& summary) {
  if (!summary) throw std::logic_error("The summary report has not been begun");
  return *summary;
}
}  // namespace

void TReportPrinting::PrintSummaryRow(const run::TWorkType& entry, run::TTable& table) {
  Started(summary_).PrintSummaryRow(reports::TableOrigin{entry.IsAlias, entry.Source},
                                    TTableReportSource(table));
}

void TReportPrinting::PrintSummaryTotals() { Started(summary_).PrintSummaryTotals(); }

}  // namespace app
