// ShortString, which the report engine's texts are cut with, never splits
// a character.
#include "platform/short_string.h"

#include <gtest/gtest.h>

namespace {

TEST(ShortString, NeverSplitsACharacter) {
  // A character outside the basic plane sits across the limit: it goes whole.
  const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // two UTF-16 units
  const QString s = QString(99, QLatin1Char('a')) + clef;
  EXPECT_EQ(platform::ShortString(s, 100), QString(99, QLatin1Char('a')));
  EXPECT_EQ(platform::ShortString(s, 101), s);
  EXPECT_EQ(platform::ShortString(QString(300, QLatin1Char('x'))).size(), 255);
}

}  // namespace
