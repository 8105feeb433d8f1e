// The summary report: heading, one row per table, totals.
#include "reports/summary_report.h"

#include <QDate>
#include <QString>

#include "reportengine/pagewright.h"
#include "reports/column_text.h"
#include "reports/field_sizes.h"
#include "reports/regional_format.h"
#include "reports/report_source.h"
#include "reports/summary_file_facts.h"

namespace reports {

namespace {

using reportengine::TPagewright;

const QString kFont = QStringLiteral("Arial");
constexpr int kTitleSize = 16;
constexpr int kDateSize = 14;
constexpr int kTextSize = 10;
constexpr int kRowPitchSize = 12;  // a row advances by the height of a 12-point line

constexpr int kLeft = 0;
constexpr int kRight = 1;

struct Column {
  double position;  // inches from the left margin
  int justify;
  const char* title;
};
constexpr Column kColumns[] = {
    {0, kLeft, "Table Name"},    {1.75, kLeft, "Database Name"}, {3.5, kLeft, "Date & Time"},
    {5.75, kRight, "File Size"}, {6.75, kRight, "# of Records"}, {8, kRight, "Bytes per Rec"},
    {9, kRight, "# of Fields"},  {10, kRight, "# of Indexes"},
};

QString Digits(int64_t n) { return QString::number(static_cast<qlonglong>(n)); }

}  // namespace

TSummaryReport::TSummaryReport(TPagewright& SummaryReport) : pw_(SummaryReport) {}

void TSummaryReport::PrintColumnTitles() {
  pw_.SetFont(kFont, kTextSize);
  pw_.SetUnderline();
  int stop = 1;
  for (const auto& c : kColumns) pw_.PrintTab(stop++, QString::fromLatin1(c.title));
  pw_.ClearFontStyles();
  pw_.NewLine();
}

void TSummaryReport::PrintSummaryHeader() {
  pw_.SetOrientation(reportengine::poLandscape);
  pw_.BeginReport();

  pw_.ClearTabs();
  for (const auto& c : kColumns) pw_.AddTab(static_cast<float>(c.position), c.justify);

  pw_.SetFont(kFont, kTitleSize);
  pw_.SetBold();
  pw_.PrintTab(1, QStringLiteral("Database Table Summary"));
  pw_.NewLine();
  pw_.ClearFontStyles();

  pw_.SetFont(kFont, kDateSize);
  pw_.PrintTab(1, QStringLiteral("Date Printed: ") + ShortDate(QDate::currentDate()));
  pw_.NewLine();
  pw_.NewLine();

  PrintColumnTitles();

  totals_ = TSummaryTotals{};
  shade_next_row_ = false;
}

// Before a line at the row pitch: a line that does not fit goes on a new
// page under the column titles.
void TSummaryReport::BreakPageIfFull() {
  pw_.SetFont(kFont, kRowPitchSize);
  if (!pw_.AtEndOfPage()) return;
  pw_.NewPage();
  PrintColumnTitles();
  pw_.SetFont(kFont, kRowPitchSize);
}

void TSummaryReport::PrintRow(const TableOrigin& origin, const ReportSource& table) {
  BreakPageIfFull();
  if (shade_next_row_) pw_.ShadeLine(kSummaryShade);
  pw_.SetFont(kFont, kTextSize);
  shade_next_row_ = !shade_next_row_;

  // The names are cut where their columns end, so a long one never runs
  // over the columns after it.
  const QString name = table.TableName();
  PrintTabCut(pw_, 1, name, ColumnEndBefore(pw_, 2));
  PrintTabCut(pw_, 2, table.DatabaseName(), ColumnEndBefore(pw_, 3));

  const std::vector<engine::FieldInfo> fields = table.ListFields();
  const int64_t record_length = RecordLength(fields);

  bool record_count_read = false;
  int64_t record_count = 0;
  TableFileFacts file;
  if (IsFileTable(name))
    file =
        LookUpTableFile(table.Files(), TableFilePath(SummaryTableDirectory(origin, table), name));
  int64_t file_size = 0;
  if (file.found) {
    pw_.PrintTab(3, DateAndTime(file.modified));
    file_size = file.size;
  } else {
    // No file to ask: what the records take.
    pw_.PrintTab(3, QStringLiteral("N/A"));
    record_count = table.CountRecords();
    record_count_read = true;
    file_size = record_count * record_length;
  }
  pw_.PrintTab(4, GroupedNumber(file_size));
  totals_.TotalFileSize += file_size;

  if (!record_count_read) record_count = table.CountRecords();
  pw_.PrintTab(5, GroupedNumber(record_count));
  pw_.PrintTab(6, GroupedNumber(record_length));
  const int64_t field_count = static_cast<int64_t>(fields.size());
  pw_.PrintTab(7, Digits(field_count));
  const int64_t index_count = static_cast<int64_t>(table.ListIndexes().size());
  pw_.PrintTab(8, Digits(index_count));

  pw_.SetFont(kFont, kRowPitchSize);
  pw_.NewLine();

  totals_.TableCount += 1;
  totals_.TotalRecords += record_count;
  totals_.TotalRecordBytes += record_length;
  totals_.TotalFields += field_count;
  totals_.TotalIndexes += index_count;
}

void TSummaryReport::PrintSummaryRow(const TableOrigin& Origin, const ReportSource& Table) {
  try {
    PrintRow(Origin, Table);
  } catch (...) {
    // The row ends where it failed; the next row starts on a line of its own.
    pw_.SetFont(kFont, kRowPitchSize);
    pw_.NewLine();
    throw;
  }
}

void TSummaryReport::PrintSummaryTotals() {
  pw_.NewLine();
  pw_.SetFont(kFont, kTextSize);
  if (pw_.AtEndOfPage()) {
    pw_.NewPage();
    PrintColumnTitles();
  }
  pw_.PrintTab(1, QStringLiteral("Totals:"));
  pw_.PrintTab(2, Digits(totals_.TableCount) + QStringLiteral(" tables"));
  pw_.PrintTab(4, GroupedNumber(totals_.TotalFileSize));
  pw_.PrintTab(5, GroupedNumber(totals_.TotalRecords));
  pw_.PrintTab(6, GroupedNumber(totals_.TotalRecordBytes));
  pw_.PrintTab(7, GroupedNumber(totals_.TotalFields));
  pw_.PrintTab(8, GroupedNumber(totals_.TotalIndexes));
  pw_.EndReport();
}

}  // namespace reports
