// reports/summary_report.h: the summary report over all tables of one run.
//
// Contract: one TSummaryReport drives one report component (the preview
// window's SummaryReport) through one summary pass, in this order:
//  - PrintSummaryHeader: landscape, BeginReport, the eight columns, the
//    title, the date line and the column titles; resets the totals and the
//    shading (the first row is plain, rows then alternate).  Not guarded.
//  - PrintSummaryRow, once per table the run could open: the table's row
//    (name, database, file date and time, file size, record count, bytes per
//    record, field count, index count) and its share of the totals; the
//    table and database names are cut with an ellipsis where their columns
//    end (reports/column_text.h).  A row
//    that does not fit above the bottom margin goes on a new page that
//    repeats the column titles.  A failure part-way leaves what the row
//    printed, advances the line so the next row starts on a line of its
//    own, and is thrown on to the caller; of the totals only the file size
//    has been added once its column was printed.
//  - PrintSummaryTotals: a blank line, the totals line, EndReport.  Not
//    guarded.
// The file date, time and size come from the table's file, asked of the
// source's file system (ReportSource::Files), when the table is a file
// table (reports/summary_file_facts.h) and the file is there; otherwise
// Date & Time shows "N/A" and File Size the record count times the record
// length.
// Every count, product and total is 64-bit.
#pragma once

#include <cstdint>

#include "reports/summary_file_facts.h"

namespace reportengine {
class TPagewright;
}

namespace reports {

class ReportSource;

struct TSummaryTotals {
  int64_t TableCount = 0;
  int64_t TotalFileSize = 0;
  int64_t TotalRecords = 0;
  int64_t TotalRecordBytes = 0;
  int64_t TotalFields = 0;
  int64_t TotalIndexes = 0;
};

// The light grey band of every other row: red, green and blue 240 (red in
// the low byte).
constexpr uint32_t kSummaryShade = 240u | (240u << 8) | (240u << 16);

class TSummaryReport {
 public:
  explicit TSummaryReport(reportengine::TPagewright& SummaryReport);

  void PrintSummaryHeader();
  void PrintSummaryRow(const TableOrigin& Origin, const ReportSource& Table);
  void PrintSummaryTotals();

  const TSummaryTotals& SummaryTotals() const { return totals_; }
  bool ShadeNextRow() const { return shade_next_row_; }

 private:
  void PrintColumnTitles();
  void BreakPageIfFull();
  void PrintRow(const TableOrigin& origin, const ReportSource& table);

  reportengine::TPagewright& pw_;
  TSummaryTotals totals_;
  bool shade_next_row_ = false;
};

}  // namespace reports
