// The hourglass guard is balanced on every path.
#include "platform/wait_cursor.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <stdexcept>

namespace {

bool Waiting() {
  const QCursor* c = QGuiApplication::overrideCursor();
  return c && c->shape() == Qt::WaitCursor;
}

TEST(WaitCursor, ShowsTheHourglassWhileTheWorkRuns) {
  ASSERT_FALSE(Waiting());
  {
    platform::WaitCursor wait;
    EXPECT_TRUE(Waiting());
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(WaitCursor, RestoresWhenTheWorkThrows) {
  try {
    platform::WaitCursor wait;
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(WaitCursor, EarlyRestoreHappensOnceAndNestedGuardsBalance) {
  {
    platform::WaitCursor outer;
    {
      platform::WaitCursor inner;
      inner.Restore();
      EXPECT_TRUE(Waiting());  // the outer guard still holds it
    }
    EXPECT_TRUE(Waiting());
    outer.Restore();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
