// app/main.cpp: the program's entry point.  It connects the report engine's
// preview window to start-up step 4; everything else is in startup.cpp.
#include <memory>

#include "app/startup.h"
#include "reportengine/preview.h"

int main(int argc, char** argv) {
  app::SetCreatePreviewWindow([](app::TfmChoose&) -> std::unique_ptr<QWidget> {
    return reportengine::CreatePreviewWindow();
  });
  return app::RunTabulon(argc, argv);
}
