// The table structure report, laid out with the report component's text,
// tab, rule and page operations.
#include "reports/structure_report.h"

#include <QDate>
#include <QString>
#include <exception>

#include "platform/dialogs.h"
#include "reportengine/pagewright.h"
#include "reports/column_text.h"
#include "reports/field_sizes.h"
#include "reports/index_options.h"
#include "reports/regional_format.h"
#include "reports/report_source.h"

namespace reports {

namespace {

using reportengine::TPagewright;

const QString kFont = QStringLiteral("Courier New");
constexpr int kBodySize = 12;
constexpr int kIndexRowSize = 10;

constexpr int kLeft = 0;
constexpr int kRight = 1;
constexpr int kCentre = 2;

// Header values, field names and index texts are cut where their column
// ends (a long directory name would run over the page's edge otherwise).
void HeaderLine(TPagewright& pw, const QString& label, const QString& value) {
  pw.PrintTab(1, label);
  pw.SetBold();
  PrintTabCut(pw, 2, value, LineEnd(pw));
  pw.ClearFontStyles();
  pw.NewLine();
}

void PrintField(TPagewright& pw, const engine::FieldInfo& field, int64_t size) {
  PrintTabCut(pw, 1, QString::fromStdString(field.FieldName), ColumnEndBefore(pw, 2));
  pw.PrintTab(2, FieldTypeLabel(field.FieldType));
  pw.PrintTab(3, QString::number(size));
  if (field.IsKeyField) pw.PrintTab(4, QStringLiteral("*"));
  pw.NewLine();
}

void PrintIndex(TPagewright& pw, const engine::IndexInfo& index) {
  if (!index.Name.empty()) {
    PrintTabCut(pw, 1, QString::fromStdString(index.Name), ColumnEndBefore(pw, 2));
    PrintTabCut(pw, 2, QString::fromStdString(index.Fields), ColumnEndBefore(pw, 3));
    PrintTabCut(pw, 3, IndexOptionsText(index.Options), LineEnd(pw));
  }
  // A nameless index leaves an empty line.
  pw.NewLine();
}

// Whether `lines` lines at the current line pitch (the font's height) still
// fit above the bottom margin, starting with the current line.
bool LinesFit(TPagewright& pw, int lines) {
  return pw.CurrentY() + lines * pw.TextHeight() <= pw.BottomEdge();
}

void LayOut(TPagewright& pw, const ReportSource& table) {
  PrintStructureHeader(pw, table, true);

  const std::vector<engine::FieldInfo> fields = table.ListFields();
  int64_t record_bytes = 0;
  for (const auto& field : fields) {
    if (pw.AtEndOfPage()) {
      pw.NewPage();
      PrintStructureHeader(pw, table, true);
    }
    const int64_t size = FieldSizeNumber(field);
    PrintField(pw, field, size);
    record_bytes += size;
  }

  pw.NewLine();
  // A summary line that no longer fits, with the blank line and the rule
  // under it, goes on the next page, under the header, rather than below the
  // bottom margin where it would be cut off.
  if (!LinesFit(pw, 2)) {
    pw.NewPage();
    PrintStructureHeader(pw, table, false);
  }
  pw.PrintTab(1, QStringLiteral("SUMMARY:  %1 fields, %2 bytes per record")
                     .arg(static_cast<qlonglong>(fields.size()))
                     .arg(static_cast<qlonglong>(record_bytes)));
  pw.NewLine();
  pw.NewLine();
  pw.DrawRule();
  pw.NewLine();

  // The index heading goes on together with its column titles (heading,
  // blank line, titles), so that the titles never fall below the bottom
  // margin; the new page starts with the header only.
  if (!LinesFit(pw, 3)) {
    pw.NewPage();
    PrintStructureHeader(pw, table, false);
  }
  pw.SetBold();
  pw.PrintTab(1, QStringLiteral("INDEX INFORMATION"));
  pw.ClearFontStyles();
  pw.NewLine();
  pw.NewLine();

  const std::vector<engine::IndexInfo> indexes = table.ListIndexes();
  pw.ClearTabs();
  pw.AddTab(0.5, kLeft);
  pw.AddTab(2.5, kLeft);
  pw.AddTab(5.5, kLeft);
  pw.SetUnderline();
  pw.PrintTab(1, QStringLiteral("Index Name"));
  pw.PrintTab(2, QStringLiteral("Index Fields"));
  pw.PrintTab(3, QStringLiteral("Options"));
  pw.NewLine();
  pw.NewLine();
  pw.ClearFontStyles();
  pw.SetFont(kFont, kIndexRowSize);

  for (const auto& index : indexes) {
    if (pw.AtEndOfPage()) {
      pw.NewPage();
      PrintStructureHeader(pw, table, false);
      pw.SetFont(kFont, kIndexRowSize);
    }
    PrintIndex(pw, index);
  }
}

}  // namespace

void PrintStructureHeader(TPagewright& pw, const ReportSource& table, bool ShowFieldHeadings) {
  pw.AddTab(0.5, kLeft);
  pw.AddTab(2.5, kLeft);
  pw.AddTab(4.5, kRight);
  pw.AddTab(5.5, kCentre);
  pw.SetFont(kFont, kBodySize);

  // Labels of 15 characters, so that the colons line up in the fixed-pitch font.
  HeaderLine(pw, QStringLiteral("   Table Name: "), table.TableName());
  HeaderLine(pw, QStringLiteral("Database Name: "), table.DatabaseName());
  HeaderLine(pw, QStringLiteral(" Date Printed: "), ShortDate(QDate::currentDate()));

  pw.NewLine();
  pw.DrawRule();
  pw.NewLine();

  if (!ShowFieldHeadings) return;
  pw.SetBold();
  pw.PrintTab(1, QStringLiteral("FIELD INFORMATION"));
  pw.ClearFontStyles();
  pw.NewLine();
  pw.NewLine();
  pw.SetUnderline();
  pw.PrintTab(1, QStringLiteral("Field Name"));
  pw.PrintTab(2, QStringLiteral("Field Type"));
  pw.PrintTab(3, QStringLiteral("Size"));
  pw.PrintTab(4, QStringLiteral("Key?"));
  pw.NewLine();
  pw.NewLine();
  pw.ClearFontStyles();
}

void PrintStructure(TPagewright& Pagewright, const ReportSource& Table) {
  try {
    LayOut(Pagewright, Table);
  } catch (...) {
    // The failure's own text is not shown; the partial report is printed.
    platform::dialogs().ShowPlain(QStringLiteral("An error occured!"));
  }
}

}  // namespace reports
