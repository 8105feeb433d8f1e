// viewer/table_view.h: the record view, a window per table with its
// records, its structure and the findings of its check.
//
// Contract:
//  - TfmTableView shows one open table (shared: other programs, and the
//    main window's reading steps, go on using it) on three pages (tbPages):
//    "Records" (the grid gdRecords over TRecordModel, and the side panel
//    pnValue with the current cell's value whole), "Structure"
//    (TStructurePage; the live and deleted counts are made when the page
//    is first shown) and "Findings" (TFindingsPage).
//  - The tool bar: btCheck ("Check table": the engine's verify on a second
//    shared open, off the event thread, the findings shown when it ends;
//    clicking one goes to its record and field, showing deleted records if
//    the record is one), btReload (F5: opens the table anew, for a table another program
//    changed; the current record stays current where it still exists; an
//    open that fails leaves the window as it was and says why),
//    ckHideDeleted (hides the records marked deleted; Paradox tables have
//    none, so it is disabled there), edFind with cbFindIn (all fields or
//    one) and btFind (Enter: the next match after the current row, round
//    from the top; "Stop" while a search runs), edGoTo and btGoTo (a record
//    number; a hidden deleted record gives the next one shown).  lblRows in
//    the status bar says how many records are shown; what the last action
//    found or failed goes to the status bar's message.
//  - Errors of the engine while the window is in use are shown in the
//    status bar (reading), on the findings page (the check) or in an error
//    box through platform::dialogs() (reload, hiding deleted records); the
//    window stays usable.
//  - ShowTableView opens the table through `open` and shows its window, or
//    raises the window already showing the same table file (one window
//    per table among `parent`'s children); the engine's error when the
//    table cannot be opened goes to the caller.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/table.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSplitter;
class QTabWidget;
class QToolButton;

namespace viewer {

class TFindingsPage;
class TRecordFind;
class TRecordGrid;
class TRecordModel;
class TRecordRows;
class TStructurePage;
class TValuePanel;

// Opens the table a view shows, shared (again for Reload and the check).
using TableOpener = std::function<std::unique_ptr<engine::TableHandle>()>;

class TfmTableView : public QMainWindow {
  Q_OBJECT
 public:
  TfmTableView(std::unique_ptr<engine::TableHandle> table, TableOpener open,
               QWidget* parent = nullptr);
  ~TfmTableView() override;

  const QString& TablePath() const { return path_; }
  engine::TableHandle& table() const { return *table_; }
  TRecordModel* model() const { return model_; }

  void Reload();
  void StartCheck();
  bool checking() const { return checking_; }
  // Makes record `recno` current; false (and a message) when there is none.
  bool GoToRecord(int64_t recno);
  void SetHideDeleted(bool hide);
  void FindNext();
  bool searching() const;

  QTabWidget* tbPages;
  TRecordGrid* gdRecords;
  TValuePanel* pnValue;
  TStructurePage* tsStructure;
  TFindingsPage* tsFindings;
  QToolButton* btCheck;
  QToolButton* btReload;
  QCheckBox* ckHideDeleted;
  QLineEdit* edFind;
  QComboBox* cbFindIn;
  QToolButton* btFind;
  QLineEdit* edGoTo;
  QToolButton* btGoTo;
  QLabel* lblRows;

 signals:
  // The check has ended (its findings or its failure are on the page).
  void CheckFinished();

 private:
  // What a check running off the event thread reports back to, while the
  // window lives.
  struct CheckLink {
    std::mutex mutex;
    TfmTableView* window = nullptr;
  };
  void CreateControls();
  void ConnectControls();
  void Show(std::unique_ptr<engine::TableHandle> table, int64_t keep_recno, int keep_column);
  void UpdateRowsText();
  void ShowCurrentValue(int64_t row, int column);
  void ShowStructure(bool counted);
  void CheckDone(const engine::VerifyReport& report, const QString& failure);
  void Found(int64_t row, int column);
  void Status(const QString& text);

  TableOpener open_;
  std::unique_ptr<engine::TableHandle> table_;
  std::unique_ptr<TRecordRows> rows_;
  TRecordModel* model_ = nullptr;
  TRecordFind* find_ = nullptr;
  QString path_;
  bool counted_ = false;
  bool checking_ = false;
  std::shared_ptr<CheckLink> link_;
};

TfmTableView* ShowTableView(QWidget* parent, const TableOpener& open);

}  // namespace viewer
