// app/main.cpp: the program's entry point.  It connects the report engine's
// preview window to start-up step 4 and hands the run's printing pieces,
// which live on that window, to the main window; everything else is in
// startup.cpp.
#include <memory>

#include "app/choose.h"
#include "app/report_printing.h"
#include "app/startup.h"
#include "reportengine/preview.h"

int main(int argc, char** argv) {
  app::SetCreatePreviewWindow([](app::TfmChoose& fmChoose) -> std::unique_ptr<QWidget> {
    std::unique_ptr<reportengine::TfmPreview> preview = reportengine::CreatePreviewWindow();
    auto* printing = new app::TReportPrinting(*preview, &fmChoose);  // owned by the preview
    fmChoose.SetRunPrinting(&printing->Hooks(), printing);
    return preview;
  });
  return app::RunTabulon(argc, argv);
}
