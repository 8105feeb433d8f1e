// main() of the GUI-layer test executables: a headless application object
// (offscreen platform) with the general error handler, a state directory of
// their own (the run log), then GoogleTest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/application.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The main window's runs write a run log: into this process's own state
  // directory, never the user's.
  testing_support::TempDir state;
  setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  platform::TApplication app(argc, argv);
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Korvel, Inc.'s Tabulon"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
