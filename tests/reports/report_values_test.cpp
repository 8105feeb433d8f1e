// The values the reports print: field labels and sizes, record lengths,
// index options, regional numbers and times, and the summary's file rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QLocale>
#include <fstream>

#include "engine/filesystem.h"
#include "fake_report_source.h"
#include "reports/field_sizes.h"
#include "reports/index_options.h"
#include "reports/regional_format.h"
#include "reports/summary_file_facts.h"
#include "support/temp_dir.h"

namespace {

using reports_testing::Alpha;
using reports_testing::FakeReportSource;
using reports_testing::Field;

// Sets the default locale for one test and puts the old one back.
class LocaleScope {
 public:
  // A default-constructed QLocale is a copy of the current default, and the initializer list runs
  // before the body, so saved_ holds the old locale by the time setDefault replaces it.
  explicit LocaleScope(const QLocale& l) : saved_(QLocale()) { QLocale::setDefault(l); }
  ~LocaleScope() { QLocale::setDefault(saved_); }

 private:
  QLocale saved_;
};

TEST(FieldSizes, LabelAndSizeOfEveryKind) {
  struct Case {
    engine::TFieldType type;
    int data_size;
    const char* label;
    int64_t size;
  };
  // data_size is what the field declares and size is what the report prints. Only the Alpha kind
  // loses one, 21 giving 20. Unknown, Binary blobs and memos print 0 although their data_size here
  // is 7 or 10, and the remaining kinds print data_size as it is.
  const Case cases[] = {
      {engine::ftUnknown, 7, "Unknown", 0},
      {engine::ftString, 21, "Alpha", 20},
      {engine::ftSmallint, 2, "Small Integer", 2},
      {engine::ftInteger, 4, "Integer", 4},
      {engine::ftWord, 2, "Word", 2},
      {engine::ftBoolean, 2, "Logical", 2},
      {engine::ftFloat, 8, "Float", 8},
      {engine::ftCurrency, 8, "Currency", 8},
      {engine::ftBCD, 18, "BCD", 18},
      {engine::ftDate, 4, "Date", 4},
      {engine::ftTime, 4, "Time", 4},
      {engine::ftDateTime, 8, "Date/Time", 8},
      {engine::ftBytes, 12, "Binary", 12},
      {engine::ftVarBytes, 40, "Binary", 40},
      {engine::ftBlob, 10, "Binary", 0},
      {engine::ftMemo, 10, "Memo", 0},
      {engine::ftGraphic, 10, "Binary", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(reports::FieldTypeLabel(c.type), QString::fromLatin1(c.label));
    EXPECT_EQ(reports::FieldSizeNumber(Field("F", c.type, c.data_size)), c.size);
  }
  // Type numbers 17 and -1 give an empty label, not "Unknown", which is the label of ftUnknown.
  EXPECT_EQ(reports::FieldTypeLabel(17), QString());
  EXPECT_EQ(reports::FieldTypeLabel(-1), QString());
}

TEST(FieldSizes, RecordLengthSumsTheSizeNumbers) {
  EXPECT_EQ(reports::RecordLength({}), 0);
  // Sizes 10, 4 and 8.
  EXPECT_EQ(reports::RecordLength({Alpha("NAME", 10), Field("N", engine::ftInteger, 4),
                                   Field("F", engine::ftFloat, 8)}),
            22);
  // Fields of equal size count each time: 10 + 10 + 10 + 4 = 34.
  EXPECT_EQ(reports::RecordLength(
                {Alpha("A", 10), Alpha("B", 10), Alpha("C", 10), Field("N", engine::ftInteger, 4)}),
            34);
  // A memo adds nothing.
  EXPECT_EQ(reports::RecordLength({Alpha("A", 5), Field("M", engine::ftMemo, 10)}), 5);
}

TEST(IndexOptions, WordsJoinedByABareCommaInFixedOrder) {
  struct Case {
    unsigned options;
    const char* text;
  };
  // An or-ed mask keeps no order, so the order of the words has to come from the function: the
  // second longest mask names its flags backwards and still starts with "Primary". ixExpression
  // has no word and must not leave a stray comma either, alone or beside other options.
  const Case cases[] = {
      {0, ""},
      {engine::ixExpression, ""},
      {engine::ixPrimary | engine::ixUnique, "Primary,Unique"},
      {engine::ixCaseInsensitive | engine::ixDescending | engine::ixUnique | engine::ixPrimary |
           engine::ixExpression,
       "Primary,Unique,Descending,Case Insensitive"},
      {engine::ixDescending | engine::ixExpression, "Descending"},
      {engine::ixCaseInsensitive | engine::ixUnique, "Unique,Case Insensitive"},
  };
  for (const auto& c : cases) EXPECT_EQ(reports::IndexOptionsText(c.options), c.text);
}

TEST(IndexOptions, TextIsCutAt255Characters) {
  // 250 characters plus a comma plus the 7 of "Primary" would make 258. The cut at 255 drops the
  // last three, which leaves ",Prim" at the end.
  QString text(250, QLatin1Char('x'));
  reports::AddIndexOption(text, QStringLiteral("Primary"));
  EXPECT_EQ(text.size(), 255);
  EXPECT_TRUE(text.endsWith(QStringLiteral(",Prim")));
}

TEST(RegionalFormat, GroupedNumbersFollowTheLocale) {
  {
    // The inner block ends the scope object, so the old default is back before the German locale
    // is set.
    LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(reports::GroupedNumber(0), "0");
    EXPECT_EQ(reports::GroupedNumber(999), "999");
    EXPECT_EQ(reports::GroupedNumber(1500), "1,500");
    EXPECT_EQ(reports::GroupedNumber(1234567), "1,234,567");
    // Beyond 32 bits.
    EXPECT_EQ(reports::GroupedNumber(6000000000LL), "6,000,000,000");
  }
  {
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(reports::GroupedNumber(1500), "1.500");
  }
}

TEST(RegionalFormat, ShortTimeShowsHoursAndMinutesOnly) {
  // The second, 59, differs from the hour and the minute, so finding "59" in a text can only mean
  // that seconds were printed. It would also show rounding, since 13:05:59 must stay 1:05 and not
  // become 1:06.
  const QTime t(13, 5, 59);
  {
    LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(reports::ShortTime(t), "1:05 PM");
    EXPECT_EQ(reports::DateAndTime(QDateTime(QDate(2024, 3, 9), t)), "3/9/24 1:05 PM");
  }
  for (const auto& l :
       {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Japanese, QLocale::Japan),
        QLocale(QLocale::Finnish, QLocale::Finland)}) {
    // The layout differs between these locales, so the exact text is not compared: the minutes
    // must be there and the seconds must not. A new scope in each pass restores the default before
    // the next locale is set.
    LocaleScope scope(l);
    const QString text = reports::ShortTime(t);
    SCOPED_TRACE(l.name().toStdString() + " " + text.toStdString());
    EXPECT_TRUE(text.contains(QStringLiteral("05")));
    EXPECT_FALSE(text.contains(QStringLiteral("59")));
  }
}

TEST(TableFile, FileTableRule) {
  struct Case {
    const char* name;
    bool file_table;
  };
  // What counts is the text after the last dot of the last path part: it must begin with "db" in
  // either case, so "X.DBX" passes and "name.D" does not. A dot in a directory part does not
  // count, whether a slash or a backslash follows it, and a bare ".db" is enough.
  const Case cases[] = {
      {"CUSTOMER.DB", true},  {"orders.dbf", true},    {"Mixed.dBf", true},   {"X.DBX", true},
      {"NOEXT", false},       {"name.D", false},       {"name.txt", false},   {"a.b:c", false},
      {"dir.db/name", false}, {"dir.db\\name", false}, {"two.dots.Db", true}, {".db", true},
  };
  for (const auto& c : cases) EXPECT_EQ(reports::IsFileTable(c.name), c.file_table) << c.name;
}

TEST(TableFile, PathFromDirectoryAndName) {
  // A separator is added only where one is missing. An empty directory leaves the bare name, since
  // "/CUSTOMER.DB" would point at the root.
  EXPECT_EQ(reports::TableFilePath("/data", "CUSTOMER.DB"), "/data/CUSTOMER.DB");
  EXPECT_EQ(reports::TableFilePath("/data/", "CUSTOMER.DB"), "/data/CUSTOMER.DB");
  EXPECT_EQ(reports::TableFilePath("", "CUSTOMER.DB"), "CUSTOMER.DB");
}

TEST(TableFile, DirectoryFromEntryOrAliasPath) {
  FakeReportSource t;
  t.alias_parameters["SALES"] = {"PATH=/srv/sales", "OTHER=x"};
  t.alias_parameters["ODD"] = {"/srv/no-equals"};
  t.alias_parameters["TWO"] = {"PATH=/a=b"};
  t.alias_parameters["EMPTY"] = {};
  using reports::TableOrigin;
  // The flag in TableOrigin tells how its text is read: false makes it the directory itself, true
  // makes it an alias whose parameters are looked up in the source.
  EXPECT_EQ(reports::SummaryTableDirectory(TableOrigin{false, "/data"}, t), "/data");
  EXPECT_EQ(reports::SummaryTableDirectory(TableOrigin{true, "SALES"}, t), "/srv/sales");
  // A parameter without an equals sign is taken whole. Otherwise the value starts after the first
  // one, so "PATH=/a=b" gives "/a=b" and later equals signs stay in the path.
  EXPECT_EQ(reports::SummaryTableDirectory(TableOrigin{true, "ODD"}, t), "/srv/no-equals");
  EXPECT_EQ(reports::SummaryTableDirectory(TableOrigin{true, "TWO"}, t), "/a=b");
  // An alias with no parameter lines has no directory to offer, and the lookup throws instead of
  // returning an empty path.
  EXPECT_THROW(reports::SummaryTableDirectory(TableOrigin{true, "EMPTY"}, t), engine::Error);
}

TEST(TableFile, LookUpGivesSizeAndModificationTime) {
  auto fs = engine::DefaultFileSystem();
  testing_support::TempDir dir;
  const std::string file = dir / "ORDERS.DBF";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. That has to happen before utime below, because a later write would replace the
  // modification time just set.
  std::ofstream(file) << std::string(1500, 'x');
  // utimbuf holds whole seconds, so a time without milliseconds can be compared for equality after
  // the round trip.
  const QDateTime when(QDate(2023, 7, 14), QTime(9, 41, 17));
  utimbuf times{static_cast<time_t>(when.toSecsSinceEpoch()),
                static_cast<time_t>(when.toSecsSinceEpoch())};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  const auto Look = [&](const std::string& path) {
    return reports::LookUpTableFile(*fs, QString::fromStdString(path));
  };

  const auto facts = Look(file);
  EXPECT_TRUE(facts.found);
  EXPECT_EQ(facts.size, 1500);
  EXPECT_EQ(facts.modified, when);

  // A link is followed to its file; what is no regular file is not found.
  ASSERT_EQ(symlink(file.c_str(), (dir / "LINK.DBF").c_str()), 0);
  // The size and time must be those of ORDERS.DBF. A link's own size would be the length of the
  // path it holds, not 1500.
  const auto linked = Look(dir / "LINK.DBF");
  EXPECT_TRUE(linked.found);
  EXPECT_EQ(linked.size, 1500);
  EXPECT_EQ(linked.modified, when);
  ASSERT_EQ(mkfifo((dir / "PIPE.DBF").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir / "GONE.DBF").c_str(), (dir / "DANGLING.DBF").c_str()), 0);
  // Each path fails in its own way: nothing there, a directory, a pipe, a link to a missing file,
  // and a path that runs through a regular file as if it were a directory. All must come back as
  // not found, without an exception.
  for (const std::string& path : {dir / "MISSING.DBF", dir.path(), dir / "PIPE.DBF",
                                  dir / "DANGLING.DBF", dir / "ORDERS.DBF/X.DBF"})
    EXPECT_FALSE(Look(path).found) << path;
}

}  // namespace
