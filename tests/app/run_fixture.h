// Set-up for the tests of printing in the run: the main window over an
// engine whose file system reports renames (so a test sees when a zap
// commits), the hidden preview window, the run's printing pieces installed
// as the main window's run would have them, and dBASE tables made by the
// engine's writer.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/choose.h"
#include "app/report_printing.h"
#include "app/work_list_model.h"
#include "engine/catalog.h"
#include "engine/dbf_writer.h"
#include "engine/filesystem.h"
#include "reportengine/preview.h"
#include "run/perform_run.h"
#include "run/ttable.h"
#include "support/forwarding_fs.h"

namespace reports_testing {

// The default file system with a hook before every rename.
class RenameWatch : public testing_support::ForwardingFileSystem {
 public:
  std::function<void(const std::string& from, const std::string& to)> before_rename;

  void Rename(const std::string& from, const std::string& to) override {
    if (before_rename) before_rename(from, to);
    ForwardingFileSystem::Rename(from, to);
  }
};

// A dBASE III table with NAME C(10), QTY N(5,0) and PRICE N(10,2) (sizes
// 10, 4 and 8: 22 bytes per record as the reports count) and `records`
// records.
inline void MakeParts(const std::string& path, int records) {
  auto fs = engine::DefaultFileSystem();
  engine::DbfWriter w(*fs, path, {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"PRICE", 'N', 10, 2}});
  for (int i = 0; i < records; ++i)
    w.Append({engine::TextValue("P" + std::to_string(i)), engine::IntValue(i),
              engine::DoubleValue(i * 1.25)});
  w.Close();
}

// The main window, the preview window and the run's printing, wired as the
// program wires them.
class PrintingProgram {
 public:
  explicit PrintingProgram(const std::string& alias_file = std::string())
      : fs(std::make_shared<RenameWatch>()),
        engine(std::make_shared<engine::Engine>(fs, alias_file)),
        fmChoose(std::make_unique<app::TfmChoose>(engine)),
        fmPreview(reportengine::CreatePreviewWindow()),
        printing(new app::TReportPrinting(*fmPreview, fmChoose.get())) {
    fmChoose->SetRunPrinting(&printing->Hooks(), printing);
  }
  ~PrintingProgram() {
    fmPreview.reset();  // and with it the printing pieces
    reportengine::fmPreview = nullptr;
    fmChoose.reset();
  }

  // Lists the tables of `dir` in the window and adds them all to the work list.
  void AddAllFrom(const std::string& dir) {
    fmChoose->edDirectory->setText(QString::fromStdString(dir));
    fmChoose->edDirectoryExit();
    fmChoose->btAddAllClick();
  }
  // One entry, as the window makes it, also for a table that is not there.
  void AddEntry(const run::TWorkType& entry) {
    fmChoose->WorkList()->Append(entry);
    fmChoose->CanPerform();
  }
  // Perform, as a click on it runs it, with the printing pieces installed.
  void Perform() { fmChoose->btPerformClick(); }

  std::shared_ptr<RenameWatch> fs;
  std::shared_ptr<engine::Engine> engine;
  std::unique_ptr<app::TfmChoose> fmChoose;
  std::unique_ptr<reportengine::TfmPreview> fmPreview;
  app::TReportPrinting* printing;  // owned by fmPreview
};

}  // namespace reports_testing
