// Work-list entries keep at most 100 characters of each text.
#include "platform/work_type.h"

#include <gtest/gtest.h>

namespace {

TEST(WorkType, TextsAreCutToTheirLimitsWithoutSplittingACharacter) {
  const QString long_name(150, QLatin1Char('n'));
  auto e = platform::TWorkType::Make(false, QString(120, QLatin1Char('s')), long_name);
  EXPECT_EQ(e.Source.size(), 100);
  EXPECT_EQ(e.TableName, long_name.left(100));
  EXPECT_EQ(platform::TWorkType::Make(true, "SALES", "A.DB").Source, "SALES");
  // A character outside the basic plane sits across the limit: it goes whole.
  const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // two UTF-16 units
  const QString s = QString(99, QLatin1Char('a')) + clef;
  EXPECT_EQ(platform::ShortString(s, 100), QString(99, QLatin1Char('a')));
  EXPECT_EQ(platform::ShortString(s, 101), s);
}

}  // namespace
