// The table structure report on the test printer: content, fonts, columns,
// rules, key marks, index options, page breaks and the failure guard.
#include "reports/structure_report.h"

#include <gtest/gtest.h>

#include <QDate>

#include "fake_report_source.h"
#include "reports/regional_format.h"
#include "support/report_fixture.h"

namespace {

using reports_testing::Alpha;
using reports_testing::FakeReportSource;
using reports_testing::Field;
using reports_testing::Index;
using reports_testing::Joined;
using reports_testing::PageLines;
using reports_testing::Show;

// Stops in pixels at 300 dpi with a 1-inch left margin and a 75-pixel
// printing offset: left edge 225.
constexpr int kLeftEdge = 225;
constexpr int kStop1 = kLeftEdge + 150;   // 0.5 inch
constexpr int kStop2 = kLeftEdge + 750;   // 2.5 inches
constexpr int kStop3 = kLeftEdge + 1350;  // 4.5 inches, right
constexpr int kStop4 = kLeftEdge + 1650;  // 5.5 inches, centre / index options

class StructureReportTest : public reports_testing::ReportTest {
 protected:
  // One structure report as the run makes it.
  void Print(const FakeReportSource& table) {
    auto& pw = *preview->Pagewright;
    pw.SetDestination(reportengine::dPrinter);
    pw.SetOrientation(reportengine::poPortrait);
    pw.SetTitle("Printing Structure of " + table.TableName());
    pw.BeginReport();
    reports::PrintStructure(pw, table);
    pw.EndReport();
  }
  QStringList Header() const {
    return {"   Table Name:  | CUSTOMER.DB", "Database Name:  | /data",
            " Date Printed:  | " + reports::ShortDate(QDate::currentDate())};
  }
  QStringList FieldHeadings() const {
    return {"FIELD INFORMATION", "Field Name | Field Type | Size | Key?"};
  }
};

TEST_F(StructureReportTest, OnePageWithFieldsKeysSummaryAndIndexes) {
  FakeReportSource t;
  t.fields = {Alpha("NAME", 10, true), Field("QTY", engine::ftInteger, 4, true),
              Field("PRICE", engine::ftFloat, 8)};
  t.indexes = {Index("", "NAME;QTY", engine::ixPrimary | engine::ixUnique),
               Index("BYPRICE", "PRICE",
                     engine::ixCaseInsensitive | engine::ixDescending | engine::ixUnique |
                         engine::ixPrimary),
               Index("PU", "QTY", engine::ixPrimary | engine::ixUnique),
               Index("UPPERNAME", "", engine::ixExpression | engine::ixUnique),
               Index("PLAIN", "NAME")};
  Print(t);

  ASSERT_EQ(printer.jobs.size(), 1u);
  EXPECT_EQ(printer.last_job().title, "Printing Structure of CUSTOMER.DB");
  EXPECT_EQ(printer.last_job().pages.size(), 1u);
  EXPECT_TRUE(Plain().empty());

  QStringList expected = Header() + FieldHeadings();
  expected << "NAME | Alpha | 10 | *"
           << "QTY | Integer | 4 | *"
           << "PRICE | Float | 8"
           << "SUMMARY:  3 fields, 22 bytes per record"
           << "INDEX INFORMATION"
           << "Index Name | Index Fields | Options"
           // All four options run past the printable area: cut there.
           << "BYPRICE | PRICE | Primary,Unique,Desc…"
           << "PU | QTY | Primary,Unique"
           << "UPPERNAME |  | Unique"
           << "PLAIN | NAME | ";
  const auto lines = PageLines(printer, 0, 1);
  EXPECT_EQ(Joined(lines), expected) << Show(Joined(lines));
  ASSERT_EQ(lines.size(), static_cast<size_t>(expected.size()));

  // Header: labels plain, values bold, Courier New 12, at the first two stops.
  for (int i = 0; i < 3; ++i) {
    const auto& texts = lines[i].texts;
    EXPECT_EQ(texts[0].pos.x(), kStop1);
    EXPECT_FALSE(texts[0].font.Bold);
    EXPECT_EQ(texts[1].pos.x(), kStop2);
    EXPECT_TRUE(texts[1].font.Bold);
    EXPECT_EQ(texts[0].font.Name, "Courier New");
    EXPECT_EQ(texts[0].font.Size, 12);
  }
  // Headings bold, column titles underlined.
  EXPECT_TRUE(lines[3].texts[0].font.Bold);
  for (const auto& title : lines[4].texts) EXPECT_TRUE(title.font.Underline);
  // Field rows: sizes end on 4.5 inches, key marks centred on 5.5 inches.
  for (int i = 5; i <= 7; ++i) {
    const auto& texts = lines[i].texts;
    EXPECT_EQ(texts[0].pos.x(), kStop1);
    EXPECT_EQ(texts[1].pos.x(), kStop2);
    EXPECT_EQ(texts[2].pos.x() + texts[2].width, kStop3);
    EXPECT_FALSE(texts[0].font.Bold || texts[0].font.Underline);
    if (texts.size() > 3) {
      EXPECT_EQ(texts[3].pos.x(), kStop4 - texts[3].width / 2);
    }
  }
  // Index rows: Courier New 10 in the index stops; options on 5.5 inches.
  const int h10 = 42;  // 10 points at 300 dpi
  for (size_t i = 11; i < lines.size(); ++i) {
    const auto& texts = lines[i].texts;
    EXPECT_EQ(texts[0].font.Size, 10);
    EXPECT_EQ(texts[0].pos.x(), kStop1);
    EXPECT_EQ(texts[1].pos.x(), kStop2);
    EXPECT_EQ(texts[2].pos.x(), kStop4);
  }
  // The nameless primary index leaves one empty line before BYPRICE.
  EXPECT_EQ(lines[11].y - lines[10].y, 2 * 50 /* 12-pt pitch */ + h10);
  EXPECT_EQ(lines[12].y - lines[11].y, h10);

  // Two rules across the printable width, 1/50 inch wide: under the header
  // and under the summary line.
  ASSERT_EQ(printer.lines.size(), 2u);
  const int right_edge = 2550 - 300 - 75;
  for (const auto& rule : printer.lines) {
    EXPECT_EQ(rule.from.x(), kLeftEdge);
    EXPECT_EQ(rule.to.x(), right_edge);
    EXPECT_EQ(rule.from.y(), rule.to.y());
    EXPECT_EQ(rule.pen.Width, 6);
  }
  EXPECT_GT(printer.lines[0].from.y(), lines[2].y);
  EXPECT_LT(printer.lines[0].from.y(), lines[3].y);
  EXPECT_GT(printer.lines[1].from.y(), lines[8].y);
  EXPECT_LT(printer.lines[1].from.y(), lines[9].y);
}

TEST_F(StructureReportTest, EmptyTablePrintsZeroSummaryAndBareIndexTitles) {
  FakeReportSource t;
  Print(t);
  QStringList expected = Header() + FieldHeadings();
  expected << "SUMMARY:  0 fields, 0 bytes per record"
           << "INDEX INFORMATION"
           << "Index Name | Index Fields | Options";
  EXPECT_EQ(Joined(PageLines(printer, 0, 1)), expected);
}

TEST_F(StructureReportTest, FieldListAcrossPagesRepeatsTheFullHeader) {
  FakeReportSource t;
  for (int i = 0; i < 120; ++i) t.fields.push_back(Alpha("F" + std::to_string(i), 5));
  Print(t);

  const auto& job = printer.last_job();
  ASSERT_GE(job.pages.size(), 3u);
  const int bottom_edge = 3300 - 150 - 75;
  int next_field = 0;
  for (int page = 1; page <= static_cast<int>(job.pages.size()); ++page) {
    const QStringList lines = Joined(PageLines(printer, 0, page));
    SCOPED_TRACE(page);
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines.mid(0, 5), Header() + FieldHeadings());
    for (const QString& line : lines.mid(5)) {
      if (!line.startsWith('F')) break;
      EXPECT_EQ(line, QStringLiteral("F%1 | Alpha | 5").arg(next_field));
      ++next_field;
    }
  }
  EXPECT_EQ(next_field, 120);
  for (const auto& text : printer.texts) EXPECT_LE(text.pos.y() + text.height, bottom_edge);
  const QStringList last = Joined(PageLines(printer, 0, static_cast<int>(job.pages.size())));
  EXPECT_TRUE(last.contains("SUMMARY:  120 fields, 600 bytes per record"));
}

TEST_F(StructureReportTest, IndexListAcrossPagesRepeatsOnlyTheHeader) {
  FakeReportSource t;
  t.fields = {Alpha("NAME", 10)};
  for (int i = 0; i < 80; ++i)
    t.indexes.push_back(Index("IX" + std::to_string(i), "NAME", engine::ixUnique));
  Print(t);

  const auto& job = printer.last_job();
  ASSERT_GE(job.pages.size(), 2u);
  int next_index = 0;
  for (int page = 1; page <= static_cast<int>(job.pages.size()); ++page) {
    const auto lines = PageLines(printer, 0, page);
    const QStringList text = Joined(lines);
    SCOPED_TRACE(page);
    EXPECT_EQ(text.mid(0, 3), Header());
    if (page > 1) {
      EXPECT_FALSE(text.contains("FIELD INFORMATION"));
      EXPECT_FALSE(text.contains("Index Name | Index Fields | Options"));
    }
    for (const auto& line : lines) {
      if (!line.texts[0].text.startsWith("IX")) continue;
      EXPECT_EQ(line.Strings().join(" | "), QStringLiteral("IX%1 | NAME | Unique").arg(next_index));
      EXPECT_EQ(line.texts[0].font.Size, 10);
      EXPECT_EQ(line.texts[0].pos.x(), kStop1);
      EXPECT_EQ(line.texts[1].pos.x(), kStop2);
      EXPECT_EQ(line.texts[2].pos.x(), kStop4);
      ++next_index;
    }
  }
  EXPECT_EQ(next_index, 80);
  // The repeated header keeps its own size and places.
  const auto second = PageLines(printer, 0, 2);
  EXPECT_EQ(second[0].texts[0].font.Size, 12);
  EXPECT_EQ(second[0].texts[1].pos.x(), kStop2);
}

TEST_F(StructureReportTest, FailureWhileIndexesAreReadEndsTheReportWithAPlainBox) {
  FakeReportSource t;
  t.fields = {Alpha("NAME", 10), Field("QTY", engine::ftInteger, 4),
              Field("PRICE", engine::ftFloat, 8)};
  t.indexes = {Index("BYNAME", "NAME")};
  t.failing = {"indexes"};
  Print(t);

  EXPECT_EQ(Plain(), std::vector<QString>{"An error occured!"});
  const QStringList lines = Joined(PageLines(printer, 0, 1));
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.contains("SUMMARY:  3 fields, 22 bytes per record"));
  EXPECT_EQ(lines.last(), "INDEX INFORMATION");
  // The partial report is still printed as one closed job.
  ASSERT_EQ(printer.jobs.size(), 1u);
  EXPECT_TRUE(printer.last_job().closed);
}

TEST_F(StructureReportTest, FailureWhileFieldsAreReadLeavesTheHeader) {
  FakeReportSource t;
  t.failing = {"fields"};
  Print(t);
  EXPECT_EQ(Plain(), std::vector<QString>{"An error occured!"});
  EXPECT_EQ(Joined(PageLines(printer, 0, 1)), Header() + FieldHeadings());
}

}  // namespace

namespace {

// 51 fields fill the first page exactly (300 dpi Letter, 12-point lines):
// the summary line would fall below the bottom margin, so it opens the next
// page under the header.
TEST_F(StructureReportTest, SummaryLineThatNoLongerFitsOpensTheNextPage) {
  FakeReportSource t;
  for (int i = 0; i < 51; ++i) t.fields.push_back(Alpha("F" + std::to_string(i), 2));
  Print(t);
  const int bottom_edge = 3300 - 150 - 75;
  for (const auto& text : printer.texts) EXPECT_LE(text.pos.y() + text.height, bottom_edge);
  const QStringList first = Joined(PageLines(printer, 0, 1));
  EXPECT_EQ(first.last(), "F50 | Alpha | 2");
  const QStringList second = Joined(PageLines(printer, 0, 2));
  ASSERT_GE(second.size(), 5);
  EXPECT_EQ(second.mid(0, 3), Header());
  EXPECT_EQ(second[3], "SUMMARY:  51 fields, 102 bytes per record");
  EXPECT_EQ(second[4], "INDEX INFORMATION");
}

}  // namespace

namespace {

// Field lists of every length around the end of the first page: whatever
// line the page ends on, no text or rule falls below the bottom margin, and a page that opens
// before "INDEX INFORMATION" starts with the header only, followed by the index section's heading
// and titles.
TEST_F(StructureReportTest, EveryBreakAroundTheSummaryAndTheIndexHeading) {
  const int bottom_edge = 3300 - 150 - 75;
  bool index_heading_opened_a_page = false;
  bool summary_opened_a_page = false;
  for (int n = 44; n <= 56; ++n) {
    SCOPED_TRACE(n);
    printer.ClearRecords();
    FakeReportSource t;
    for (int i = 0; i < n; ++i) t.fields.push_back(Alpha("F" + std::to_string(i), 2));
    t.indexes = {Index("BYF0", "F0", engine::ixUnique)};
    Print(t);
    const int job = static_cast<int>(printer.jobs.size()) - 1;
    for (const auto& text : printer.texts) EXPECT_LE(text.pos.y() + text.height, bottom_edge);
    for (const auto& rule : printer.lines) EXPECT_LE(rule.from.y(), bottom_edge);

    int summary_page = 0, heading_page = 0;
    for (const auto& line : reports_testing::JobLines(printer, job)) {
      const QString first = line.texts[0].text;
      if (first.startsWith("SUMMARY:")) summary_page = line.page;
      if (first == "INDEX INFORMATION") heading_page = line.page;
    }
    ASSERT_GT(summary_page, 0);
    ASSERT_GT(heading_page, 0);
    const QStringList page = Joined(PageLines(printer, job, heading_page));
    if (heading_page > summary_page) {
      index_heading_opened_a_page = true;
      const QStringList index_section = {"INDEX INFORMATION", "Index Name | Index Fields | Options",
                                         "BYF0 | F0 | Unique"};
      EXPECT_EQ(page, Header() + index_section) << Show(page);
    }
    const QStringList summary = Joined(PageLines(printer, job, summary_page));
    if (summary_page > 1 && !summary.contains("FIELD INFORMATION")) {
      summary_opened_a_page = true;
      const QString line =
          QStringLiteral("SUMMARY:  %1 fields, %2 bytes per record").arg(n).arg(2 * n);
      EXPECT_EQ(summary.mid(0, 4), Header() + QStringList{line}) << Show(summary);
    }
  }
  // The lengths tried reach both breaks.
  EXPECT_TRUE(index_heading_opened_a_page);
  EXPECT_TRUE(summary_opened_a_page);
}

}  // namespace
