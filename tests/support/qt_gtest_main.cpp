// main() of the GUI-layer test executables: a headless application object
// (offscreen platform) with the general error handler, then GoogleTest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/application.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform::TApplication app(argc, argv);
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Korvel, Inc.'s Tabulon"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
