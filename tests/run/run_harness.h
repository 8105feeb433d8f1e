// Test harness for the Perform run: a stand-in for the main window (real
// check boxes, status label and table component, and the observer and the
// request the window gives the run over them), a file system that
// watches and can fail the engine's file operations, and helpers that make
// dBASE tables in a temporary directory and check them with the engine.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/catalog.h"
#include "engine/filesystem.h"
#include "run/perform_run.h"
#include "run/run_request.h"
#include "run/ttable.h"
#include "support/forwarding_fs.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace run_testing {

// The default file system, with a hook called before each operation.  The
// hook gets the operation's name ("open", "create", "stat", "list",
// "rename", "remove", "syncdir", "write", "truncate", "sync", "lock") and
// its path, and may throw to make the operation fail.
class WatchedFileSystem : public testing_support::ForwardingFileSystem {
 public:
  using Hook = std::function<void(const std::string& op, const std::string& path)>;
  Hook before;

  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override;
  bool Stat(const std::string& path, engine::FileStat* out) override;
  std::vector<engine::DirEntry> ListDirectory(const std::string& dir) override;
  void Rename(const std::string& from, const std::string& to) override;
  void Remove(const std::string& path) override;
  void SyncDirectory(const std::string& dir) override;

  void Call(const std::string& op, const std::string& path) {
    if (before) before(op, path);
  }
};

// The controls the run works on, as the main window has them, and the
// window's side of a run: Perform hands the run the entries and the ticked
// boxes, a box changed during the run reaches its request, and the run's
// observer calls land on the controls (questions and messages go to the
// Dialogs service).  CanPerform follows the main window's rule and runs on
// every function box's toggled signal, as the main window's does.
class RunWindow : public run::RunObserver {
 public:
  explicit RunWindow(std::shared_ptr<engine::FileSystem> fs = engine::DefaultFileSystem(),
                     const std::string& alias_file = std::string());
  ~RunWindow() override;

  void Add(const QString& source, const QString& table_name);
  void Perform();
  QString Status() const { return lblStatus->text(); }
  // Every status text the run let the window paint, in order (a text is
  // recorded when pending messages are processed after it was set).
  std::vector<QString> StatusHistory() const { return status_history_; }

  std::unique_ptr<QWidget> window;
  std::vector<run::TWorkType> entries;
  QCheckBox *ckPrintStr, *ckSummary, *ckZap, *ckReindex, *ckPack;
  QLabel* lblStatus;
  QPushButton* btPerform;
  std::unique_ptr<run::TTable> table;
  const run::RunPrinting* printing = nullptr;           // none: the run prints nothing
  std::function<bool()> stop_requested;                 // none: no stop is asked for
  std::function<void(const run::RunStep&)> step_ended;  // none: steps go untold
  void CanPerform();

  QCheckBox* Box(run::RunFunction f) const;
  void ShowStatus(const QString& text) override { lblStatus->setText(text); }
  bool Confirm(const QString& question) override;
  void ShowError(const QString& text) override;
  void Untick(run::RunFunction f) override { Box(f)->setChecked(false); }
  bool StopRequested() override { return stop_requested && stop_requested(); }
  void StepEnded(const run::RunStep& step) override {
    if (step_ended) step_ended(step);
  }

 private:
  run::RunRequest* running_ = nullptr;
  std::vector<QString> status_history_;
  std::unique_ptr<QTimer> status_watch_;
};

// A dBASE III table `name` in `dir` with fields NAME C(10) and QTY N(5,0),
// records "R0".."R<n-1>" (QTY = index), of which those in `deleted` are
// marked deleted (indexes from 0).  Written by the engine's writer.
void MakeDbf(const std::string& dir, const std::string& name, int records,
             const std::vector<int>& deleted = {});

// What the engine reads from a table file after a run.
struct TableState {
  int64_t header_records = -1;
  int64_t live_records = -1;
  int64_t deleted_records = -1;
  std::vector<std::string> names;  // NAME of every record in file order
  bool valid = false;
  std::string problems;
};
TableState ReadTable(const std::string& path);

// Empty when the engine reads the table at `path`; otherwise why it cannot
// (a table kind whose driver has not landed).
std::string DriverMissing(const std::string& path);

}  // namespace run_testing

// Skips the test when the engine has no driver for the table at `path`.
#define REQUIRE_DRIVER(path)                                      \
  do {                                                            \
    const std::string missing = run_testing::DriverMissing(path); \
    if (!missing.empty()) GTEST_SKIP() << missing;                \
  } while (0)

namespace run_testing {}  // namespace run_testing
