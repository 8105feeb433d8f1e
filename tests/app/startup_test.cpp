// Start-up: the engine first (its failure ends everything before a window),
// then the title, the main window, and the preview hook.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <stdexcept>

#include "app/choose.h"
#include "engine/catalog.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ScriptedDialogs;
using testing_support::ShownBox;
using testing_support::TempDir;

// Checks the order and the failure paths of app::StartUp. Tests install a preview hook, pass in a
// function that starts the engine, and look at the returned program, the recorded boxes and the
// top-level widgets. This helper finds a window by object name whether or not it is visible, which
// matters because StartUp leaves the windows hidden.
bool AnyWindowNamed(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name) return true;
  return false;
}

class StartUpTest : public ::testing::Test {
 protected:
  // The hook outlives a test, and the hooks set below refer to locals of their test. Clearing it
  // keeps the next StartUp from calling into them.
  void TearDown() override { app::SetCreatePreviewWindow(nullptr); }
  app::StartEngineFn EngineIn(const TempDir& config) {
    std::string file = config / "aliases.ini";
    // The closure owns its copy of the path, and the engine is made only when StartUp calls it.
    return [file] { return std::make_shared<engine::Engine>(engine::DefaultFileSystem(), file); };
  }
  ScriptedDialogs dialogs_;
  TempDir config_;
};

TEST_F(StartUpTest, AnEngineThatCannotStartIsShownAndNoWindowOpens) {
  bool hook_ran = false;
  app::SetCreatePreviewWindow([&](app::TfmChoose&) {
    hook_ran = true;
    // Returning no window is enough here, as the hook is only watched for being called.
    return std::unique_ptr<QWidget>();
  });
  auto program = app::StartUp([]() -> std::shared_ptr<engine::Engine> {
    throw std::runtime_error("Cannot start the table engine");
  });
  EXPECT_EQ(program, nullptr);
  ASSERT_EQ(dialogs_.shown().size(), 1u);
  EXPECT_EQ(dialogs_.shown()[0].kind, ShownBox::kError);
  EXPECT_EQ(dialogs_.shown()[0].text, "Cannot start the table engine");
  EXPECT_FALSE(AnyWindowNamed("fmChoose"));
  EXPECT_FALSE(hook_ran);
}

TEST_F(StartUpTest, TitleThenMainWindowThenThePreviewHiddenWithTheMainWindowThere) {
  // An earlier test in the same process may have set the title already; clearing it makes the
  // checks below depend on this StartUp.
  QGuiApplication::setApplicationDisplayName(QString());
  QString title_when_created;
  bool main_window_existed = false;
  QWidget* preview_made = nullptr;
  app::SetCreatePreviewWindow([&](app::TfmChoose& main_window) {
    title_when_created = QGuiApplication::applicationDisplayName();
    main_window_existed = main_window.objectName() == "fmChoose" && AnyWindowNamed("fmChoose");
    auto preview = std::make_unique<QWidget>();
    preview->setObjectName("fmPreview");
    preview_made = preview.get();
    return preview;
  });
  auto program = app::StartUp(EngineIn(config_));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Korvel, Inc.'s Tabulon");
  EXPECT_EQ(title_when_created, "Korvel, Inc.'s Tabulon");
  EXPECT_TRUE(main_window_existed);
  // Comparing with the raw pointer taken inside the hook shows that the program owns that very
  // widget.
  EXPECT_EQ(program->fmPreview.get(), preview_made);
  EXPECT_FALSE(program->fmPreview->isVisible());
  EXPECT_FALSE(program->fmChoose->isVisible());  // shown by the event-loop step
  EXPECT_TRUE(dialogs_.shown().empty());
}

// The windows carry the program's icon (drawn from the scalable icon that
// is installed into the icon theme) and name the menu entry they belong to.
TEST_F(StartUpTest, TheWindowsCarryTheProgramsIconAndMenuEntry) {
  // Without the SVG plugin Qt cannot draw the icon, so the test is skipped rather than failed.
  if (!QImageReader::supportedImageFormats().contains("svg"))
    GTEST_SKIP() << "Qt's SVG plugins (libqt6svg6) are not installed";
  auto program = app::StartUp(EngineIn(config_));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(QGuiApplication::desktopFileName(), "org.tabulon.Tabulon");
  for (int size : {16, 48, 256}) {
    SCOPED_TRACE(size);
    const QImage image = program->fmChoose->windowIcon().pixmap(size, size).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    // The sheet's blue header row is drawn at every size.
    bool blue = false;
    // One pixel that is nearly opaque, strongly blue and low in red is enough; both loops stop at
    // the first.
    for (int y = 0; y < size && !blue; ++y)
      for (int x = 0; x < size && !blue; ++x) {
        const QColor c = image.pixelColor(x, y);
        blue = c.alpha() > 200 && c.blue() > 150 && c.red() < 90;
      }
    EXPECT_TRUE(blue);
  }
}

TEST_F(StartUpTest, AFailingPreviewIsShownAndStartUpGoesOn) {
  app::SetCreatePreviewWindow(
      [](app::TfmChoose&) -> std::unique_ptr<QWidget> { throw std::runtime_error("No printer"); });
  auto program = app::StartUp(EngineIn(config_));
  ASSERT_NE(program, nullptr);
  EXPECT_NE(program->fmChoose, nullptr);
  // A preview failure goes to the general box, which adds a period to "No printer". The engine
  // failure above uses the error box, with its text unchanged.
  EXPECT_EQ(dialogs_.Texts(ShownBox::kGeneral), std::vector<QString>{"No printer."});
}

TEST_F(StartUpTest, WithoutAPreviewHookThereIsNoPreview) {
  // No hook is set here, and TearDown clears whatever another test had set.
  auto program = app::StartUp(EngineIn(config_));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->fmPreview, nullptr);
}

}  // namespace
