// app/choose.h: the main window fmChoose.
//
// Contract:
//  - TfmChoose holds every control of the main window under its object name
//    (rgWhereFrom, grDirectory, edDirectory, btBrowse, grAlias, cbAlias,
//    grTables, lsTables, grWorkTables, lsWorkTables, btAdd, btAddAll,
//    btRemove, btRemoveAll, grFunctions, ckPrintStr, ckZap, ckReindex,
//    ckSummary, ckPack, btPerform, btExit, pnStatus, lblStatus) and the table
//    component Table.  Client area 615 x 453, fixed size, no maximise box.
//  - Construction ends with FormCreate (alias list, source controls); an
//    error there is shown by the general error box and construction goes on.
//  - The work list is lsWorkTables, a list view over the window's own
//    TWorkListModel (WorkList(); app/work_list_model.h): the entries in
//    insertion order, drawn by TWorkListDelegate.  WorkEntry(i) reads one.
//  - A run (btPerformClick) is given the entries and the ticked boxes as
//    values and tells the window through app/window_run.h; a box the user
//    ticks or unticks while the run is under way reaches the run's
//    request, since the run reads each function when it decides on it.
//  - The handlers carry the window's behaviour.  They raise what fails; the
//    application's general error handler shows it.  edDirectoryExit, which
//    runs while the focus moves, shows its failure itself in the same box so
//    the focus change completes.
//  - Every run writes its steps to the run log (the default place,
//    engine::Engine::DefaultRunLogFile(); run/step_log.h).
//  - The current source is read afresh from the controls each time
//    (CurrentSource); the window stores nothing of its own.
//  - Closing the window (Exit, Close in the system menu, Alt+F4, the
//    session's end) while a run is under way does not close it yet: the
//    run stops after the step in progress (run/perform_run.h), and
//    then the window closes, which ends the program.  StopRequested() says
//    that such a close was asked for.
//  - Both lists have the context menu of app/table_menu.h (the record view
//    and the check of the table under the pointer).
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "run/run_request.h"
#include "run/work_type.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;
class QToolButton;

namespace engine {
class Engine;
class FileSystem;
}  // namespace engine
namespace run {
class TTable;
struct RunPrinting;
class StepLog;
}  // namespace run

namespace app {

class TRadioGroup;
class TWorkListModel;

class TfmChoose : public QWidget {
  Q_OBJECT
 public:
  explicit TfmChoose(std::shared_ptr<engine::Engine> engine, QWidget* parent = nullptr);
  ~TfmChoose() override;

  // The run's printing pieces (print set-up, structure report, summary
  // pass), owned by `owner`; a run prints only while the owner lives.
  // Unset, a run prints nothing.
  void SetRunPrinting(const run::RunPrinting* hooks, QObject* owner);

  // Controls, in the order of creation.
  QGroupBox* grAlias;
  QComboBox* cbAlias;
  TRadioGroup* rgWhereFrom;
  QGroupBox* grDirectory;
  QLineEdit* edDirectory;
  QPushButton* btBrowse;
  QGroupBox* grTables;
  QListWidget* lsTables;
  QGroupBox* grWorkTables;
  QListView* lsWorkTables;
  QPushButton* btRemove;
  QPushButton* btRemoveAll;
  QToolButton* btAdd;
  QToolButton* btAddAll;
  QGroupBox* grFunctions;
  QCheckBox* ckPrintStr;
  QCheckBox* ckZap;
  QCheckBox* ckReindex;
  QCheckBox* ckSummary;
  QCheckBox* ckPack;
  QPushButton* btPerform;
  QPushButton* btExit;
  QFrame* pnStatus;
  QLabel* lblStatus;
  run::TTable* Table;

  // The work list.  AddWorkEntry(i) appends an entry for item i of the
  // table list; an index outside either list is an error (nothing changes).
  // Indexes are plain ints: a directory may hold more tables than a 16-bit
  // index reaches.
  TWorkListModel* WorkList() const { return work_list_; }
  int WorkCount() const;
  run::TWorkType WorkEntry(int i) const;
  void AddWorkEntry(int i);
  void DeleteWorkEntry(int i);

  // The box of one of the run's functions.
  QCheckBox* FunctionBox(run::RunFunction f) const;

  // Handlers and routines.
  void FormCreate();
  void CanPerform(QObject* sender = nullptr);
  void btAddClick();
  void btAddAllClick();
  void btRemoveClick();
  void btRemoveAllClick();
  void rgWhereFromClick();
  void cbAliasChange();
  void edDirectoryKeyPress(QChar key);
  void edDirectoryExit();
  void btBrowseClick();
  void btPerformClick();
  void RefreshTableList();

  // The source in force: edDirectory's text in directory mode ("~" and
  // "~/..." meaning the home directory, app/directory_text.h), else the
  // selected alias (empty when none).
  QString CurrentSource() const;

  bool StopRequested() const { return stop_requested_; }

 signals:
  // The window has been closed (Exit, Close in the system menu, Alt+F4).
  void Closed();

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* e) override;

 private:
  void CreateControls();
  void CreateWorkList();
  std::shared_ptr<engine::Engine> engine_;
  TWorkListModel* work_list_ = nullptr;
  run::RunRequest* running_request_ = nullptr;  // while a run is under way
  const run::RunPrinting* printing_ = nullptr;
  QPointer<QObject> printing_owner_;
  bool stop_requested_ = false;
  // Every run's steps go to the run log (run/step_log.h).
  std::unique_ptr<run::StepLog> run_log_;
};

// Whether `text` names an existing directory on `fs` (the engine's file
// system): one trailing separator is ignored and a relative path is taken
// from the working directory.  A path the file system cannot stat is no
// directory.
bool DirectoryExists(engine::FileSystem& fs, const QString& text);

}  // namespace app
