// Work-list entries keep their texts whole.
#include "run/work_type.h"

#include <gtest/gtest.h>

namespace {

TEST(WorkType, EntriesKeepLongPathsAndNamesWhole) {
  // The source is 255 characters long (5 + 250) and the name below 204 (200 + 4), so any cut shows
  // as a mismatch.
  const QString source = QStringLiteral("/srv/") + QString(250, QLatin1Char('s'));
  const QString name = QString(200, QLatin1Char('n')) + QStringLiteral(".DBF");
  auto e = run::TWorkType::Make(false, source, name);
  EXPECT_EQ(e.Source, source);
  EXPECT_EQ(e.TableName, name);
  // With the first argument true, a source without a path must also come back unchanged.
  EXPECT_EQ(run::TWorkType::Make(true, "SALES", "A.DB").Source, "SALES");
}

}  // namespace
