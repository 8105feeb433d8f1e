// Long names in both reports on the test printer: a text wider than its
// column is cut with an ellipsis where the column ends (the next column, or
// the printable area for the last one), so it never runs over the columns
// after it or off the page; a text that fits is printed whole.
#include <gtest/gtest.h>

#include "fake_report_source.h"
#include "reports/structure_report.h"
#include "reports/summary_report.h"
#include "support/report_fixture.h"

namespace {

using reports::TableOrigin;
using reports_testing::Alpha;
using reports_testing::FakeReportSource;
using reports_testing::Index;
using reports_testing::JobLines;

const QString kEllipsis(QChar(0x2026));

// The 300-dpi test page with its 75-pixel offset on each side.
constexpr int kPortraitPrintableRight = 2550 - 150;

// A directory name of `length` characters: "/" then name parts.
QString LongDirectory(int length) {
  QString d = QStringLiteral("/srv");
  while (d.size() < length) d += QStringLiteral("/customer-records");
  return d.left(length);
}

// The drawn text that is `whole` or its cut form (a start of it followed by
// the ellipsis); nullptr when there is none.
const reportengine::DrawnText* Drawn(const reportengine::TestPrinter& p, const QString& whole) {
  for (const auto& t : p.texts) {
    if (t.text == whole) return &t;
    if (t.text.endsWith(kEllipsis) && t.text.size() > 1 && whole.startsWith(t.text.chopped(1)))
      return &t;
  }
  return nullptr;
}

struct Expect {
  QString text;    // as the table gives it
  int column_end;  // the next column's stop, or the printable area's end
  bool cut;        // whether it must come out cut
};

void CheckColumns(const reportengine::TestPrinter& p, const std::vector<Expect>& expects) {
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.text.toStdString());
    const reportengine::DrawnText* t = Drawn(p, e.text);
    ASSERT_NE(t, nullptr);
    EXPECT_LE(t->pos.x() + t->width, e.column_end);
    EXPECT_EQ(t->text != e.text, e.cut) << t->text.toStdString();
    // A cut text fills its column: what is left is less than the gap of a
    // blank and one more character (neither wider than the font's height).
    if (e.cut) {
      EXPECT_GT(t->pos.x() + t->width, e.column_end - 2 * t->height);
    }
  }
}

class LongNames : public reports_testing::ReportTest {};

TEST_F(LongNames, StructureHeaderFieldAndIndexTextsStayInsideThePage) {
  FakeReportSource t;
  t.name = QStringLiteral("CUSTOMER.DB");
  t.database = LongDirectory(200);
  const QString long_field = QStringLiteral("CUSTOMER_POSTAL_ADDRESS_2");  // 25: Paradox's longest
  const QString long_index = QStringLiteral("BY_CUSTOMER_NAME_AND_POSTAL_CODE");
  const QString long_key = QStringLiteral("LAST_NAME;FIRST_NAME;POSTAL_CODE;COUNTRY");
  t.fields = {Alpha("NAME", 10), Alpha(long_field.toStdString(), 20)};
  t.indexes = {Index(long_index.toStdString(), long_key.toStdString(),
                     engine::ixUnique | engine::ixDescending | engine::ixCaseInsensitive),
               Index("NAME", "NAME", engine::ixUnique)};
  auto& pw = *preview->Pagewright;
  pw.SetDestination(reportengine::dPrinter);
  pw.SetOrientation(reportengine::poPortrait);
  pw.BeginReport();
  reports::PrintStructure(pw, t);
  pw.EndReport();
  ASSERT_TRUE(Plain().empty());

  // Stops at 300 dpi from the left edge 225: 0.5, 2.5 and 5.5 inches.
  const int stop2 = 225 + 750, index_stop3 = 225 + 1650;
  CheckColumns(printer, {
                            {t.database, kPortraitPrintableRight, true},
                            {t.name, kPortraitPrintableRight, false},
                            {long_field, stop2, true},
                            {QStringLiteral("NAME"), stop2, false},
                            {long_index, stop2, true},
                            {long_key, index_stop3, true},
                            {QStringLiteral("Unique,Descending,Case Insensitive"),
                             kPortraitPrintableRight, true},
                            {QStringLiteral("Unique"), kPortraitPrintableRight, false},
                        });
  // The cut database name is still bold, as the header's values are.
  EXPECT_TRUE(Drawn(printer, t.database)->font.Bold);
}

TEST_F(LongNames, SummaryRowNamesStayInsideTheirColumns) {
  reports::TSummaryReport summary(*preview->SummaryReport);
  FakeReportSource t;
  t.name = QStringLiteral("CUSTOMER_ADDRESSES_2024.DBF");
  t.database = LongDirectory(200);
  t.fields = {Alpha("NAME", 10)};
  t.records = 3;
  FakeReportSource short_names;
  short_names.name = QStringLiteral("A.DBF");
  short_names.database = QStringLiteral("/d");
  summary.PrintSummaryHeader();
  summary.PrintSummaryRow(TableOrigin{false, t.database}, t);
  summary.PrintSummaryRow(TableOrigin{false, short_names.database}, short_names);
  summary.PrintSummaryTotals();
  ASSERT_TRUE(Plain().empty());

  // Landscape stops: Table Name 0, Database Name 1.75, Date & Time 3.5 inches.
  const int stop2 = 75 + 525, stop3 = 75 + 1050;
  CheckColumns(printer, {
                            {t.name, stop2, true},
                            {t.database, stop3, true},
                            {short_names.name, stop2, false},
                            {short_names.database, stop3, false},
                        });
  // The rest of the long row is where it always is: "N/A" on stop 3, the
  // counts ending on their stops.
  for (const auto& line : JobLines(printer, 0)) {
    if (line.texts.empty() || !line.texts[0].text.startsWith(QStringLiteral("CUSTOMER_"))) continue;
    ASSERT_EQ(line.Strings().size(), 8);
    EXPECT_EQ(line.texts[2].text, "N/A");
    EXPECT_EQ(line.texts[2].pos.x(), stop3);
    EXPECT_EQ(line.texts[7].pos.x() + line.texts[7].width, 75 + 3000);
  }
}

}  // namespace
