// The summary report on the test printer: heading, rows from file tables,
// non-file tables and alias entries, shading, totals, page overflow, failed
// rows and 64-bit totals.
#include "reports/summary_report.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <QDate>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/filesystem.h"
#include "fake_report_source.h"
#include "reports/regional_format.h"
#include "support/report_fixture.h"
#include "support/temp_dir.h"

namespace {

using reports::TableOrigin;
using reports_testing::Alpha;
using reports_testing::FakeReportSource;
using reports_testing::Field;
using reports_testing::Index;
using reports_testing::JobLines;
using reports_testing::Joined;
using reports_testing::PageLines;
using reports_testing::Show;

// Landscape Letter at 300 dpi, half-inch margins, 75-pixel offset.
constexpr int kLeftEdge = 75;
// Letter is 11 inches wide in landscape, 3300 pixels. Taking off the half-inch margin (150) and
// the printing offset (75) leaves 3075, which is also the last column stop.
constexpr int kRightEdge = 3300 - 150 - 75;
// 8.5 inches are 2550 pixels, so the lowest usable position is 2550 - 150 - 75 = 2325.
constexpr int kBottomEdge = 2550 - 150 - 75;
// The first three stops are left edges of columns, the other five are right edges on which the
// numbers end.
constexpr int kStops[] = {75, 600, 1125, 1800, 2100, 2475, 2775, 3075};
constexpr int kRowPitch = 50;  // 12 points at 300 dpi

// One printed line: the titles stand in separate columns, and " | " is what Joined puts between
// the texts of a line.
const char* const kTitles =
    "Table Name | Database Name | Date & Time | File Size | # of Records | Bytes per Rec | "
    "# of Fields | # of Indexes";

class SummaryReportTest : public reports_testing::ReportTest {
 protected:
  // The base fixture is set up first, because the next statement dereferences its preview.
  void SetUp() override {
    ReportTest::SetUp();
    summary = std::make_unique<reports::TSummaryReport>(*preview->SummaryReport);
  }
  // A table file of `size` bytes, last written at `when`.
  std::string MakeFile(const std::string& name, size_t size, const QDateTime& when) {
    // The stream closes at the end of its statement, before utime runs, so that writing the
    // contents cannot overwrite the chosen time.
    const std::string path = dir / name;
    std::ofstream(path) << std::string(size, 'x');
    utimbuf times{static_cast<time_t>(when.toSecsSinceEpoch()),
                  static_cast<time_t>(when.toSecsSinceEpoch())};
    utime(path.c_str(), &times);
    return path;
  }
  QString Dir() const { return QString::fromStdString(dir.path()); }
  QStringList Heading() const {
    return {"Database Table Summary", "Date Printed: " + reports::ShortDate(QDate::currentDate()),
            kTitles};
  }
  // The run's summary pass over tables that all open.
  void PrintAll(const std::vector<std::pair<TableOrigin, FakeReportSource>>& rows) {
    // The totals call comes last and leaves the job closed, even with no rows between it and the
    // heading. The same summary object may go through this sequence again.
    summary->PrintSummaryHeader();
    // An exception from a row would leave this loop and skip the totals, so the test with failing
    // rows makes the three kinds of call itself.
    for (const auto& [entry, table] : rows) summary->PrintSummaryRow(entry, table);
    summary->PrintSummaryTotals();
  }

  // Its path must print the same width every run: the database column cuts
  // what does not fit.
  testing_support::TempDir dir{testing_support::TempDir::DigitsOnly{}};
  std::unique_ptr<reports::TSummaryReport> summary;
};

// `records` is only the count the source reports; no record data is needed. Alias parameters,
// failures and the file system keep their defaults, and tests that need them set them on the
// returned source.
FakeReportSource Table(const QString& name, const QString& database,
                       std::vector<engine::FieldInfo> fields, int64_t records,
                       std::vector<engine::IndexInfo> indexes = {}) {
  FakeReportSource t;
  t.name = name;
  t.database = database;
  t.fields = std::move(fields);
  t.records = records;
  t.indexes = std::move(indexes);
  return t;
}

TEST_F(SummaryReportTest, RowsFromTableFilesAndTheirTotals) {
  const QDateTime customer_time(QDate(2024, 3, 9), QTime(13, 5, 59));
  const QDateTime orders_time(QDate(2023, 11, 20), QTime(8, 30, 0));
  // The sizes are chosen to differ from records times record length: CUSTOMER.DB has 2,048 bytes
  // while 1500 x 34 would be 51,000. A row that computed its size instead of asking the file would
  // show.
  MakeFile("CUSTOMER.DB", 2048, customer_time);
  MakeFile("ORDERS.dbf", 1234567, orders_time);
  // 34 bytes per record, 1500 records; two indexes, one of them nameless.
  FakeReportSource customer =
      Table("CUSTOMER.DB", Dir(),
            {Alpha("A", 10), Alpha("B", 10), Alpha("C", 10), Field("N", engine::ftInteger, 4)},
            1500, {Index("", "A", engine::ixPrimary), Index("BYB", "B")});
  // 100 bytes per record, from the directory written with a trailing separator.
  FakeReportSource orders =
      Table("ORDERS.dbf", Dir() + "/", {Alpha("TEXT", 100)}, 7, {Index("T", "TEXT")});
  // The second entry keeps its trailing separator in the database column, yet its file must still
  // be found.
  PrintAll({{TableOrigin{false, Dir()}, customer}, {TableOrigin{false, Dir() + "/"}, orders}});

  ASSERT_EQ(printer.jobs.size(), 1u);
  EXPECT_EQ(printer.last_job().title, "Summary Report");
  EXPECT_EQ(printer.last_job().orientation, reportengine::poLandscape);
  EXPECT_TRUE(printer.last_job().closed);

  QStringList expected = Heading();
  // The totals add up each column: 2,048 + 1,234,567 = 1,236,615 bytes, 1,500 + 7 = 1,507 records,
  // 34 + 100 = 134 bytes per record, 4 + 1 fields and 2 + 1 indexes. The nameless primary index
  // counts like the other ones.
  expected << "CUSTOMER.DB | " + Dir() + " | 3/9/24 1:05 PM | 2,048 | 1,500 | 34 | 4 | 2"
           << "ORDERS.dbf | " + Dir() + "/ | 11/20/23 8:30 AM | 1,234,567 | 7 | 100 | 1 | 1"
           << "Totals: | 2 tables | 1,236,615 | 1,507 | 134 | 5 | 3";
  const auto lines = PageLines(printer, 0, 1);
  // This has to stop the test on a mismatch, because the checks below index into lines by fixed
  // positions.
  ASSERT_EQ(Joined(lines), expected) << Show(Joined(lines));

  // Fonts: title Arial 16 bold, date line 14, titles 10 underlined, rows and totals 10 plain.
  EXPECT_EQ(lines[0].texts[0].font.Name, "Arial");
  EXPECT_EQ(lines[0].texts[0].font.Size, 16);
  EXPECT_TRUE(lines[0].texts[0].font.Bold);
  EXPECT_EQ(lines[1].texts[0].font.Size, 14);
  EXPECT_FALSE(lines[1].texts[0].font.Bold);
  for (const auto& t : lines[2].texts) EXPECT_TRUE(t.font.Underline && t.font.Size == 10);
  for (size_t i = 3; i < lines.size(); ++i)
    for (const auto& t : lines[i].texts)
      EXPECT_TRUE(t.font.Size == 10 && !t.font.Bold && !t.font.Underline) << t.text.toStdString();

  // Columns: 1-3 start on their stops, 4-8 end on theirs.
  for (size_t i = 2; i < lines.size(); ++i) {
    const auto& texts = lines[i].texts;
    for (size_t c = 0; c < texts.size(); ++c) {
      // The totals line has seven texts for eight columns, with nothing under Date & Time. From
      // its third text on, each belongs one stop further: index 2, the file size, ends on
      // kStops[3] = 1800, and index 6, the index count, on kStops[7] = 3075.
      const int stop = kStops[i == lines.size() - 1 && c >= 2 ? c + 1 : c];  // totals skip column 3
      if (stop <= kStops[2])
        EXPECT_EQ(texts[c].pos.x(), stop) << texts[c].text.toStdString();
      else
        EXPECT_EQ(texts[c].pos.x() + texts[c].width, stop) << texts[c].text.toStdString();
    }
  }
  // Rows are 12-point lines apart; the first row is plain, the second on a
  // light grey band of exactly one row between the margins.
  EXPECT_EQ(lines[4].y - lines[3].y, kRowPitch);
  ASSERT_EQ(printer.rects.size(), 1u);
  const auto& band = printer.rects[0];
  EXPECT_FALSE(band.framed);
  // QRect takes a width and a height: 3075 - 75 = 3000 pixels across and 50 down, starting where
  // the row's text starts.
  EXPECT_EQ(band.rect, QRect(kLeftEdge, lines[4].y, kRightEdge - kLeftEdge, kRowPitch));
  EXPECT_EQ(band.brush.Color, QColor(240, 240, 240));
  // Texts are drawn on their own white boxes, also on the band.
  EXPECT_TRUE(lines[4].texts[0].opaque);
  EXPECT_EQ(lines[4].texts[0].box_color, QColor(Qt::white));
  // A blank line between the last row and the totals.
  EXPECT_EQ(lines[5].y - lines[4].y, 2 * kRowPitch);
}

TEST_F(SummaryReportTest, RowValuesByKindOfEntry) {
  // Half a minute before midnight on the last day of a month: rounding the time up would change
  // the hour, the day and the month, so the row must cut the seconds off.
  const QDateTime when(QDate(2022, 1, 31), QTime(23, 59, 30));
  MakeFile("SALES.DBF", 300, when);
  const std::vector<engine::FieldInfo> fields34 = {Alpha("A", 10), Alpha("B", 10), Alpha("C", 10),
                                                   Field("N", engine::ftInteger, 4)};
  struct Case {
    const char* what;
    TableOrigin entry;
    FakeReportSource table;
    QString row;
  };
  FakeReportSource by_alias = Table("SALES.DBF", "SALES", fields34, 2);
  // The entry carries only the alias name, so the file can be found only through this PATH. Its
  // 300 bytes differ from the 2 x 34 = 68 that a failed lookup would print.
  by_alias.alias_parameters["SALES"] = {"PATH=" + Dir()};
  // 1234 fields of 2 bytes make 2,468 bytes per record. That number is grouped while the field
  // count, 1234, is not, so one row shows both styles.
  std::vector<engine::FieldInfo> many_fields(1234, Field("F", engine::ftBoolean, 2));
  // Without file facts the date is N/A and the size is records times record length: 10 x 34 = 340
  // for NOEXT, and 1500 x 34 = 51,000 for GONE.DB, whose name has a table extension but whose file
  // was never made.
  const Case cases[] = {
      {"no extension: N/A and records x record length", TableOrigin{false, Dir()},
       Table("NOEXT", Dir(), fields34, 10), "NOEXT | " + Dir() + " | N/A | 340 | 10 | 34 | 4 | 0"},
      {"a file table whose file is missing", TableOrigin{false, Dir()},
       Table("GONE.DB", Dir(), fields34, 1500),
       "GONE.DB | " + Dir() + " | N/A | 51,000 | 1,500 | 34 | 4 | 0"},
      {"an alias entry is looked up in the alias's PATH", TableOrigin{true, "SALES"}, by_alias,
       "SALES.DBF | SALES | 1/31/22 11:59 PM | 300 | 2 | 34 | 4 | 0"},
      {"field and index counts are plain digits", TableOrigin{false, Dir()},
       Table("WIDE", Dir(), many_fields, 0, std::vector<engine::IndexInfo>(1001, Index("I", "F"))),
       "WIDE | " + Dir() + " | N/A | 0 | 0 | 2,468 | 1234 | 1001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    printer.ClearRecords();
    PrintAll({{c.entry, c.table}});
    // Taking the last job keeps lines of an earlier case out of the check. Five lines are three of
    // heading, one row and the totals, so the row is at index 3.
    const QStringList lines = Joined(JobLines(printer, static_cast<int>(printer.jobs.size()) - 1));
    ASSERT_EQ(lines.size(), 5) << Show(lines);
    EXPECT_EQ(lines[3], c.row);
  }
}

// A file system that answers Stat from the test's table (a path it does not
// list is not there, a failing one throws as an unreadable directory does);
// the summary report makes no other call.
class StatTable : public engine::FileSystem {
 public:
  std::map<std::string, engine::FileStat> files;
  std::set<std::string> failing;
  std::vector<std::string> asked;

  bool Stat(const std::string& path, engine::FileStat* out) override {
    // The path is noted before anything can fail, so `asked` also lists calls that throw or find
    // nothing.
    asked.push_back(path);
    if (failing.count(path))
      throw engine::Error(engine::ErrorKind::kIO, "Cannot stat " + path + ": Permission denied");
    const auto it = files.find(path);
    // A missing path is reported by false, with `out` left untouched; an exception is kept for
    // paths that cannot be examined.
    if (it == files.end()) return false;
    *out = it->second;
    return true;
  }
  std::unique_ptr<engine::File> Open(const std::string&, engine::OpenMode) override { Unused(); }
  std::vector<engine::DirEntry> ListDirectory(const std::string&) override { Unused(); }
  void Rename(const std::string&, const std::string&) override { Unused(); }
  void Remove(const std::string&) override { Unused(); }
  void SyncDirectory(const std::string&) override { Unused(); }
  std::string CurrentDirectory() override { Unused(); }

 private:
  // [[noreturn]] lets the overrides with a result do without a return statement. The exception is
  // a std::logic_error and not the engine::Error of a failed Stat, which the report answers with
  // N/A.
  [[noreturn]] static void Unused() {
    throw std::logic_error("the summary report only asks for a file's size and date");
  }
};

engine::FileStat Regular(uint64_t size, const QDateTime& when) {
  engine::FileStat st;
  st.size = size;
  st.mtime = static_cast<std::time_t>(when.toSecsSinceEpoch());
  // The size and time alone are not enough: an entry that is not marked regular is printed as N/A,
  // as the pipe and directory cases show.
  st.is_regular = true;
  return st;
}

TEST_F(SummaryReportTest, FileFactsComeFromTheSourcesFileSystem) {
  const QDateTime when(QDate(2022, 1, 31), QTime(23, 59, 30));
  const std::vector<engine::FieldInfo> fields34 = {Alpha("A", 10), Alpha("B", 10), Alpha("C", 10),
                                                   Field("N", engine::ftInteger, 4)};
  engine::FileStat fifo;
  fifo.is_regular = false;
  engine::FileStat directory;
  directory.is_directory = true;
  struct Case {
    const char* what;
    // The lambdas capture the test's local values by reference, which holds because they run in
    // the loop below, while those locals still exist.
    std::function<void(StatTable&)> set_up;
    QString row;
  };
  // 5,000,000,000 bytes do not fit in 32 bits, which end at 4,294,967,295. The other three cases
  // fall back to 2 records x 34 bytes = 68, and a Stat that throws is treated like a file that is
  // not there: the row is still completed.
  const Case cases[] = {
      {"a file beyond 4 GB, in the alias's directory",
       [&](StatTable& fs) { fs.files["/srv/sales/BIG.DBF"] = Regular(5000000000ULL, when); },
       "BIG.DBF | SALES | 1/31/22 11:59 PM | 5,000,000,000 | 2 | 34 | 4 | 0"},
      {"a file the file system cannot stat",
       [](StatTable& fs) { fs.failing.insert("/srv/sales/BIG.DBF"); },
       "BIG.DBF | SALES | N/A | 68 | 2 | 34 | 4 | 0"},
      {"no regular file", [&](StatTable& fs) { fs.files["/srv/sales/BIG.DBF"] = fifo; },
       "BIG.DBF | SALES | N/A | 68 | 2 | 34 | 4 | 0"},
      {"a directory", [&](StatTable& fs) { fs.files["/srv/sales/BIG.DBF"] = directory; },
       "BIG.DBF | SALES | N/A | 68 | 2 | 34 | 4 | 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new table for each case starts with an empty `asked`. The shared pointer is kept here as
    // well as in the source, so that the calls can be read after printing.
    auto fs = std::make_shared<StatTable>();
    c.set_up(*fs);
    FakeReportSource table = Table("BIG.DBF", "SALES", fields34, 2);
    table.alias_parameters["SALES"] = {"PATH=/srv/sales/"};
    table.files = fs;
    printer.ClearRecords();
    PrintAll({{TableOrigin{true, "SALES"}, table}});
    const QStringList lines = Joined(JobLines(printer, static_cast<int>(printer.jobs.size()) - 1));
    ASSERT_EQ(lines.size(), 5) << Show(lines);
    EXPECT_EQ(lines[3], c.row);
    // One call and no more, also when it fails. The alias path ends in a separator, and the joined
    // path must not double it.
    EXPECT_EQ(fs->asked, std::vector<std::string>{"/srv/sales/BIG.DBF"});
  }
}

TEST_F(SummaryReportTest, NoRowsStillPrintsHeadingAndZeroTotals) {
  PrintAll({});
  QStringList expected = Heading();
  // With no rows the totals are printed as zeros, not left out or blank.
  expected << "Totals: | 0 tables | 0 | 0 | 0 | 0 | 0";
  EXPECT_EQ(Joined(PageLines(printer, 0, 1)), expected);
  EXPECT_TRUE(printer.last_job().closed);
}

TEST_F(SummaryReportTest, TotalsAreSixtyFourBit) {
  // Three billion records of 34 bytes: beyond 32 bits in the row and the totals.
  const std::vector<engine::FieldInfo> fields34 = {Alpha("A", 10), Alpha("B", 10), Alpha("C", 10),
                                                   Field("N", engine::ftInteger, 4)};
  // The name has no extension, so the size is computed: 3,000,000,000 x 34 = 102,000,000,000. The
  // product needs 64 bits too, not only the sum.
  FakeReportSource big = Table("BIG", Dir(), fields34, 3000000000LL);
  // The same table is listed twice and counts twice, which doubles every total: 204,000,000,000
  // bytes, 68 bytes per record and 8 fields.
  PrintAll({{TableOrigin{false, Dir()}, big}, {TableOrigin{false, Dir()}, big}});
  const QStringList lines = Joined(PageLines(printer, 0, 1));
  ASSERT_EQ(lines.size(), 6) << Show(lines);
  EXPECT_EQ(lines[3], "BIG | " + Dir() + " | N/A | 102,000,000,000 | 3,000,000,000 | 34 | 4 | 0");
  EXPECT_EQ(lines[5], "Totals: | 2 tables | 204,000,000,000 | 6,000,000,000 | 68 | 8 | 0");
  EXPECT_EQ(summary->SummaryTotals().TotalFileSize, 204000000000LL);
}

TEST_F(SummaryReportTest, FailedRowKeepsWhatItPrintedAndTheNextRowGetsItsOwnLine) {
  MakeFile("A.DB", 500, QDateTime(QDate(2024, 1, 2), QTime(3, 4)));
  const std::vector<engine::FieldInfo> fields = {Alpha("A", 10)};
  // This row fails late: its file is found and the date and the 500 bytes are already printed when
  // the record count throws.
  FakeReportSource fails_counting = Table("A.DB", Dir(), fields, 5);
  fails_counting.failing = {"records"};
  // "B" has no extension, so its size depends on the record length and with it on the field list.
  // The failure comes before the third column, leaving just the name and the database.
  FakeReportSource fails_listing = Table("B", Dir(), fields, 5);
  fails_listing.failing = {"fields"};
  // "C.DB" counts as a file table, so its directory is needed, and an alias without parameters
  // throws there. This row also stops after two columns.
  FakeReportSource alias_without_lines = Table("C.DB", "EMPTY", fields, 5);
  alias_without_lines.alias_parameters["EMPTY"] = {};
  FakeReportSource fine = Table("D", Dir(), fields, 3);

  summary->PrintSummaryHeader();
  // The exception reaches the caller, and the report has to stay usable: the next call starts a
  // new line instead of writing on behind the broken row.
  EXPECT_THROW(summary->PrintSummaryRow(TableOrigin{false, Dir()}, fails_counting), engine::Error);
  EXPECT_THROW(summary->PrintSummaryRow(TableOrigin{false, Dir()}, fails_listing), engine::Error);
  EXPECT_THROW(summary->PrintSummaryRow(TableOrigin{true, "EMPTY"}, alias_without_lines),
               engine::Error);
  summary->PrintSummaryRow(TableOrigin{false, Dir()}, fine);
  summary->PrintSummaryTotals();

  const auto lines = PageLines(printer, 0, 1);
  // The failed "A.DB" row leaves its 500 bytes in the totals, and "D" adds 3 x 10 = 30, which
  // gives 530. The table count stays at 1, since only "D" was completed.
  QStringList expected = Heading();
  expected << "A.DB | " + Dir() + " | 1/2/24 3:04 AM | 500"
           << "B | " + Dir() << "C.DB | EMPTY"
           << "D | " + Dir() + " | N/A | 30 | 3 | 10 | 1 | 0"
           // Only the file size of a failed row reaches the totals.
           << "Totals: | 1 tables | 530 | 3 | 10 | 1 | 0";
  EXPECT_EQ(Joined(lines), expected) << Show(Joined(lines));
  for (int i = 3; i < 6; ++i) EXPECT_EQ(lines[i + 1].y - lines[i].y, kRowPitch);
  // Rows alternate also across failures: plain, shaded, plain, shaded.
  ASSERT_EQ(printer.rects.size(), 2u);
  EXPECT_EQ(printer.rects[0].rect.top(), lines[4].y);
  EXPECT_EQ(printer.rects[1].rect.top(), lines[6].y);
}

TEST_F(SummaryReportTest, RowsThatDoNotFitGoOnANewPageUnderTheColumnTitles) {
  std::vector<std::pair<TableOrigin, FakeReportSource>> rows;
  // Sixty rows are more than one page holds and fewer than two, so exactly one page break falls
  // among them.
  for (int i = 0; i < 60; ++i) {
    const QString name = QStringLiteral("T%1").arg(i);
    rows.push_back({TableOrigin{false, Dir()}, Table(name, Dir(), {Alpha("A", 1)}, 1)});
  }
  PrintAll(rows);
  const auto& job = printer.last_job();
  ASSERT_EQ(job.pages.size(), 2u);
  const QStringList second = Joined(PageLines(printer, 0, 2));
  ASSERT_FALSE(second.isEmpty());
  // The new page repeats the column titles alone; the report title and the date line belong to the
  // first page.
  EXPECT_EQ(second[0], kTitles);
  EXPECT_FALSE(second.contains("Database Table Summary"));
  EXPECT_TRUE(second.last().startsWith("Totals: | 60 tables"));
  int rows_seen = 0;  // every row printed once, with all eight columns
  for (const auto& line : JobLines(printer, 0))
    if (line.texts[0].text.startsWith('T') && line.texts[0].text != "Table Name" &&
        line.texts[0].text != "Totals:") {
      EXPECT_EQ(line.texts.size(), 8u);
      ++rows_seen;
    }
  EXPECT_EQ(rows_seen, 60);
  for (const auto& text : printer.texts) EXPECT_LE(text.pos.y() + kRowPitch, kBottomEdge + 1);
  // QRect::bottom() is the last pixel row inside the rectangle, top + height - 1, so a band may
  // reach the margin but not cross it.
  for (const auto& band : printer.rects) EXPECT_LE(band.rect.bottom(), kBottomEdge);
}

}  // namespace

namespace {

// Row counts around the end of the first page: the totals line, whatever
// line it falls on, stays above the bottom margin and counts every row.
TEST_F(SummaryReportTest, TotalsAroundThePageEndStayOnThePage) {
  // Set once a tried length puts the totals on a page of their own. Without the check at the end,
  // the loop could pass without ever meeting that break.
  bool totals_opened_a_page = false;
  for (int n = 36; n <= 46; ++n) {
    SCOPED_TRACE(n);
    printer.ClearRecords();
    std::vector<std::pair<TableOrigin, FakeReportSource>> rows;
    for (int i = 0; i < n; ++i) {
      const QString name = QStringLiteral("T%1").arg(i);
      rows.push_back({TableOrigin{false, Dir()}, Table(name, Dir(), {Alpha("A", 1)}, 1)});
    }
    // The same summary object prints all of these reports. The totals below equal n each time, so
    // the counters must start from zero again with every heading.
    PrintAll(rows);
    for (const auto& text : printer.texts) EXPECT_LE(text.pos.y() + text.height, kBottomEdge);
    const auto lines = JobLines(printer, static_cast<int>(printer.jobs.size()) - 1);
    ASSERT_FALSE(lines.empty());
    // The single arg(n) fills every %1. Each table has one record, one field and one byte, and its
    // computed size is 1 x 1, so those columns all add up to n: for n = 40 the line is 40 tables,
    // then 40 four times, then 0 indexes.
    EXPECT_EQ(lines.back().Strings().join(" | "),
              QStringLiteral("Totals: | %1 tables | %1 | %1 | %1 | %1 | 0").arg(n));
    // After the last row of a full page: a new page with the column titles.
    const QStringList last_page =
        Joined(PageLines(printer, static_cast<int>(printer.jobs.size()) - 1, lines.back().page));
    // Two lines on the last page can only be the column titles and the totals, with no row between
    // them. A page that took over even one row would have three.
    if (last_page.size() == 2) {
      totals_opened_a_page = true;
      EXPECT_EQ(last_page.first(), kTitles);
    }
  }
  EXPECT_TRUE(totals_opened_a_page);
}

}  // namespace
