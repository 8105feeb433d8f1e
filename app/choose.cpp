// app/choose.cpp: the main window: its controls, the work list and the
// table sources.
#include "app/choose.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/accessibility.h"
#include "app/browse.h"
#include "app/directory_text.h"
#include "app/glyphs.h"
#include "app/radio_group.h"
#include "app/screen_centre.h"
#include "app/status_label.h"
#include "app/table_menu.h"
#include "app/window_run.h"
#include "app/work_list_delegate.h"
#include "app/work_list_model.h"
#include "engine/catalog.h"
#include "engine/error.h"
#include "engine/filesystem.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/event_thread.h"
#include "platform/wait_cursor.h"
#include "run/perform_run.h"
#include "run/step_log.h"
#include "run/ttable.h"

namespace app {
namespace {

constexpr int kItemHeight = 16;

// Sorted lists order their items alphabetically without regard to case;
// names that differ only in case keep a stable order among themselves.
bool SortsBefore(const QString& a, const QString& b) {
  int c = QString::compare(a, b, Qt::CaseInsensitive);
  return c != 0 ? c < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

class TSortedItem : public QListWidgetItem {
 public:
  using QListWidgetItem::QListWidgetItem;
  bool operator<(const QListWidgetItem& other) const override {
    return SortsBefore(text(), other.text());
  }
};

QFont WindowFont() {
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(13);
  return f;
}

template <typename W>
W* Make(const char* name, QWidget* parent, int x, int y, int w, int h) {
  auto* widget = new W(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

QGroupBox* MakeGroup(const char* name, const QString& caption, QWidget* parent, int x, int y, int w,
                     int h) {
  auto* g = Make<QGroupBox>(name, parent, x, y, w, h);
  g->setTitle(caption);
  return g;
}

QCheckBox* MakeCheck(const char* name, const QString& caption, QWidget* parent, int x, int y, int w,
                     int h) {
  auto* c = Make<QCheckBox>(name, parent, x, y, w, h);
  c->setText(caption);
  return c;
}

}  // namespace

bool DirectoryExists(engine::FileSystem& fs, const QString& text) {
  QString path = text;
  const QChar sep = QDir::separator();
  if (path.size() > 1 && path.endsWith(sep)) path.chop(1);
  if (path.isEmpty()) return false;
  engine::FileStat st;
  try {
    return fs.Stat(path.toStdString(), &st) && st.is_directory;
  } catch (const engine::Error&) {
    return false;  // what cannot be asked about is no directory to choose
  }
}

TfmChoose::TfmChoose(std::shared_ptr<engine::Engine> engine, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      engine_(std::move(engine)),
      run_log_(std::make_unique<run::StepLog>(engine::Engine::DefaultRunLogFile())) {
  setObjectName(QStringLiteral("fmChoose"));
  setWindowTitle(QStringLiteral("Korvel, Inc.'s Tabulon"));
  setFont(WindowFont());
  setFixedSize(615, 453);
  CreateControls();
  InstallTableMenus(*this, engine_);
  try {
    FormCreate();
  } catch (...) {
    platform::ShowUncaught(std::current_exception());
  }
}

TfmChoose::~TfmChoose() {
  // No handler runs while the controls are taken down.
  edDirectory->removeEventFilter(this);
  lsTables->viewport()->removeEventFilter(this);
}

void TfmChoose::CreateControls() {
  grAlias = MakeGroup("grAlias", QStringLiteral("Alias"), this, 232, 40, 377, 57);
  grAlias->setVisible(false);
  cbAlias = Make<QComboBox>("cbAlias", grAlias, 8, 24, 249, 24);
  cbAlias->setEditable(false);
  cbAlias->setItemDelegate(new TFixedHeightDelegate(kItemHeight, cbAlias));
  connect(cbAlias, &QComboBox::activated, this, [this](int) { cbAliasChange(); });

  rgWhereFrom = new TRadioGroup(QStringLiteral("&Choose Tables From..."),
                                {QStringLiteral("Directory"), QStringLiteral("Alias")}, 2, this);
  rgWhereFrom->setObjectName(QStringLiteral("rgWhereFrom"));
  rgWhereFrom->setGeometry(8, 8, 217, 57);
  rgWhereFrom->SetItemIndex(0);
  connect(rgWhereFrom, &TRadioGroup::Clicked, this, &TfmChoose::rgWhereFromClick);

  grDirectory = MakeGroup("grDirectory", QStringLiteral("Directory"), this, 232, 8, 377, 57);
  edDirectory = Make<QLineEdit>("edDirectory", grDirectory, 8, 24, 249, 24);
  edDirectory->installEventFilter(this);
  btBrowse = Make<QPushButton>("btBrowse", grDirectory, 272, 24, 97, 25);
  btBrowse->setText(QStringLiteral("&Browse"));
  connect(btBrowse, &QPushButton::clicked, this, &TfmChoose::btBrowseClick);

  grTables = MakeGroup("grTables", QStringLiteral("&Tables in Directory"), this, 8, 72, 217, 233);
  lsTables = Make<QListWidget>("lsTables", grTables, 8, 24, 201, 201);
  lsTables->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lsTables->setSortingEnabled(true);
  lsTables->setUniformItemSizes(true);
  lsTables->setItemDelegate(new TFixedHeightDelegate(kItemHeight, lsTables));
  // A long name keeps its beginning and its extension; its tool tip is whole.
  lsTables->setTextElideMode(Qt::ElideMiddle);
  lsTables->viewport()->installEventFilter(this);

  CreateWorkList();

  btRemove = Make<QPushButton>("btRemove", grWorkTables, 72, 192, 121, 33);
  btRemove->setText(QStringLiteral("&Remove Table"));
  btRemove->setIcon(ArrowGlyph(TArrowKind::akLeft));
  connect(btRemove, &QPushButton::clicked, this, &TfmChoose::btRemoveClick);
  btRemoveAll = Make<QPushButton>("btRemoveAll", grWorkTables, 200, 192, 105, 33);
  btRemoveAll->setText(QStringLiteral("Re&move All"));
  btRemoveAll->setIcon(ArrowGlyph(TArrowKind::akLeftDouble));
  connect(btRemoveAll, &QPushButton::clicked, this, &TfmChoose::btRemoveAllClick);

  // Glyph above the caption.
  auto make_glyph_top = [this](const char* name, const QString& caption, TArrowKind kind, int y) {
    auto* b = Make<QToolButton>(name, this, 232, y, 57, 49);
    b->setText(caption);
    b->setIcon(ArrowGlyph(kind));
    b->setIconSize(QSize(kGlyphSize, kGlyphSize));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(false);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
  };
  btAdd = make_glyph_top("btAdd", QStringLiteral("&Add"), TArrowKind::akRight, 128);
  connect(btAdd, &QToolButton::clicked, this, &TfmChoose::btAddClick);
  btAddAll = make_glyph_top("btAddAll", QStringLiteral("Add A&ll"), TArrowKind::akRightDouble, 208);
  connect(btAddAll, &QToolButton::clicked, this, &TfmChoose::btAddAllClick);

  grFunctions =
      MakeGroup("grFunctions", QStringLiteral("&Functions to Perform"), this, 8, 312, 401, 97);
  ckPrintStr = MakeCheck("ckPrintStr", QStringLiteral("Print Table Structures"), grFunctions, 16,
                         24, 153, 17);
  ckZap = MakeCheck("ckZap", QStringLiteral("Zap Tables"), grFunctions, 216, 24, 153, 17);
  ckReindex =
      MakeCheck("ckReindex", QStringLiteral("Reindex Tables"), grFunctions, 16, 72, 129, 17);
  ckSummary =
      MakeCheck("ckSummary", QStringLiteral("Print Summary Report"), grFunctions, 16, 48, 169, 17);
  ckPack =
      MakeCheck("ckPack", QStringLiteral("Pack Tables (DBF only)"), grFunctions, 216, 48, 177, 17);
  // A change of the ticked state, by the user or by a run, re-evaluates
  // Perform; one made while a run is under way also reaches the run.
  for (run::RunFunction f : run::kRunFunctions) {
    QCheckBox* c = FunctionBox(f);
    connect(c, &QCheckBox::toggled, this, [this, c, f](bool on) {
      if (running_request_) running_request_->Ticked[f] = on;
      CanPerform(c);
    });
  }

  btPerform = Make<QPushButton>("btPerform", this, 472, 320, 137, 49);
  btPerform->setText(QStringLiteral("&Perform Functions"));
  btPerform->setEnabled(false);
  connect(btPerform, &QPushButton::clicked, this, &TfmChoose::btPerformClick);

  btExit = Make<QPushButton>("btExit", this, 472, 376, 137, 33);
  btExit->setText(QStringLiteral("E&xit"));
  btExit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  connect(btExit, &QPushButton::clicked, this, &QWidget::close);
  // Closing is possible during a step too (the run then stops after it).
  platform::TakeInputDuringWork(btExit);

  pnStatus = Make<QFrame>("pnStatus", this, 0, 453 - 29, 615, 29);
  pnStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnStatus->setLineWidth(1);
  lblStatus = Make<TStatusLabel>("lblStatus", pnStatus, 7, 5, 601, 21);
  lblStatus->setText(QStringLiteral("Status: Idle"));
  lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  Table = new run::TTable(engine_, this);

  setTabOrder(rgWhereFrom, edDirectory);
  setTabOrder(edDirectory, btBrowse);
  setTabOrder(btBrowse, cbAlias);
  setTabOrder(cbAlias, lsTables);
  setTabOrder(lsTables, btAdd);
  setTabOrder(btAdd, btAddAll);
  setTabOrder(btAddAll, lsWorkTables);
  setTabOrder(lsWorkTables, btRemove);
  setTabOrder(btRemove, btRemoveAll);
  setTabOrder(btRemoveAll, ckPrintStr);
  setTabOrder(ckPrintStr, ckZap);
  setTabOrder(ckZap, ckSummary);
  setTabOrder(ckSummary, ckPack);
  setTabOrder(ckPack, ckReindex);
  setTabOrder(ckReindex, btPerform);
  setTabOrder(btPerform, btExit);
  DescribeMainWindow(*this);
}

// The work list: a list view over the window's own model of entries.
void TfmChoose::CreateWorkList() {
  grWorkTables =
      MakeGroup("grWorkTables", QStringLiteral("Tables to &Work With"), this, 296, 72, 313, 233);
  work_list_ = new TWorkListModel(this);
  work_list_->setObjectName(QStringLiteral("WorkList"));
  lsWorkTables = Make<QListView>("lsWorkTables", grWorkTables, 8, 24, 297, 161);
  lsWorkTables->setModel(work_list_);
  lsWorkTables->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lsWorkTables->setUniformItemSizes(true);
  lsWorkTables->setItemDelegate(new TWorkListDelegate(lsWorkTables));
  connect(lsWorkTables->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { CanPerform(lsWorkTables); });
}

QCheckBox* TfmChoose::FunctionBox(run::RunFunction f) const {
  switch (f) {
    case run::RunFunction::kPrintStructure:
      return ckPrintStr;
    case run::RunFunction::kSummary:
      return ckSummary;
    case run::RunFunction::kZap:
      return ckZap;
    case run::RunFunction::kReindex:
      return ckReindex;
    case run::RunFunction::kPack:
      break;
  }
  return ckPack;
}

void TfmChoose::showEvent(QShowEvent* e) {
  if (!e->spontaneous()) CentreOnScreen(this);
  QWidget::showEvent(e);
}

void TfmChoose::closeEvent(QCloseEvent* e) {
  if (run::IsRunning()) {
    // The run ends after the step in progress and then closes the window.
    stop_requested_ = true;
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
  if (e->isAccepted()) emit Closed();
}

// ---- the work list ----

int TfmChoose::WorkCount() const { return work_list_->rowCount(); }

namespace {
QListWidgetItem* ItemAt(const QListWidget* list, int i) {
  QListWidgetItem* item = list->item(i);
  if (!item) throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
  return item;
}
}  // namespace

run::TWorkType TfmChoose::WorkEntry(int i) const { return work_list_->At(i); }

void TfmChoose::AddWorkEntry(int i) {
  const QString table_name = ItemAt(lsTables, i)->text();
  const bool is_alias = grAlias->isVisibleTo(this);
  work_list_->Append(run::TWorkType::Make(is_alias, CurrentSource(), table_name));
}

void TfmChoose::DeleteWorkEntry(int i) { work_list_->Remove(i); }

void TfmChoose::CanPerform(QObject*) {
  btPerform->setEnabled(WorkCount() > 0 && TickedBoxes(*this).Any());
}

void TfmChoose::btAddClick() {
  if (run::IsRunning()) return;  // a run is under way: the work list stays as it is
  const int n = lsTables->count();
  for (int i = 0; i < n; ++i)
    if (lsTables->item(i)->isSelected()) AddWorkEntry(i);
  CanPerform();
}

void TfmChoose::btAddAllClick() {
  if (run::IsRunning()) return;  // a run is under way: the work list stays as it is
  const int n = lsTables->count();
  for (int i = 0; i < n; ++i) AddWorkEntry(i);
  CanPerform();
}

void TfmChoose::btRemoveClick() {
  if (run::IsRunning()) return;  // a run is under way: the work list stays as it is
  const QItemSelectionModel* selection = lsWorkTables->selectionModel();
  for (int i = WorkCount() - 1; i >= 0; --i)
    if (selection->isRowSelected(i)) DeleteWorkEntry(i);
  CanPerform();
}

void TfmChoose::btRemoveAllClick() {
  if (run::IsRunning()) return;  // a run is under way: the work list stays as it is
  work_list_->Clear();
  CanPerform();
}

void TfmChoose::btPerformClick() {
  if (run::IsRunning()) return;  // one run at a time
  run::RunRequest request;
  request.Entries = work_list_->Entries();
  request.Ticked = TickedBoxes(*this);
  request.Table = Table;
  if (printing_owner_) request.Printing = printing_;
  TWindowRunObserver observer(*this, run_log_.get());
  // While the run is under way the boxes reach its request.  A close asked
  // for during the run closes the window once the run has ended, however
  // it ended.
  struct RunScope {
    TfmChoose* window;
    ~RunScope() {
      window->running_request_ = nullptr;
      if (window->stop_requested_)
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    }
  } run_scope{this};
  running_request_ = &request;
  run::PerformFunctions(request, observer);
}

void TfmChoose::SetRunPrinting(const run::RunPrinting* hooks, QObject* owner) {
  printing_ = hooks;
  printing_owner_ = owner;
}

// ---- the table sources ----

QString TfmChoose::CurrentSource() const {
  if (rgWhereFrom->ItemIndex() == 0) return ExpandHome(edDirectory->text());
  return cbAlias->currentIndex() >= 0 ? cbAlias->currentText() : QString();
}

void TfmChoose::FormCreate() {
  grAlias->move(grAlias->x(), grDirectory->y());
  cbAlias->clear();
  QStringList names;
  for (const std::string& a : engine_->ListAliases()) names << QString::fromStdString(a);
  std::sort(names.begin(), names.end(), SortsBefore);
  cbAlias->addItems(names);
  cbAlias->setCurrentIndex(-1);
}

void TfmChoose::rgWhereFromClick() {
  grDirectory->setVisible(rgWhereFrom->ItemIndex() == 0);
  grAlias->setVisible(!grDirectory->isVisibleTo(this));
}

void TfmChoose::cbAliasChange() { RefreshTableList(); }

void TfmChoose::RefreshTableList() {
  const QString source = CurrentSource();
  platform::WaitCursor wait;
  lsTables->clear();
  const std::vector<std::string> names = engine_->ListTables(source.toStdString(), std::string(),
                                                             /*extensions=*/true,
                                                             /*system_tables=*/false);
  // The list sorts the names; one sort after adding them all, not one
  // sorted insertion per name.
  lsTables->setSortingEnabled(false);
  for (const std::string& n : names) {
    auto* item = new TSortedItem(QString::fromStdString(n), lsTables);
    item->setToolTip(item->text());
  }
  lsTables->sortItems(Qt::AscendingOrder);
  lsTables->setSortingEnabled(true);
}

void TfmChoose::edDirectoryKeyPress(QChar key) {
  if (key != QChar(13)) return;
  RefreshTableList();
  lsTables->setFocus(Qt::OtherFocusReason);
}

void TfmChoose::edDirectoryExit() {
  const QString text = ExpandHome(edDirectory->text());
  if (!text.isEmpty() && !DirectoryExists(engine_->fs(), text)) {
    platform::dialogs().ShowError(QStringLiteral("That directory does not exist!"));
    edDirectory->setFocus(Qt::OtherFocusReason);
  }
  RefreshTableList();
}

void TfmChoose::btBrowseClick() {
  std::exception_ptr failure;
  try {
    auto browse = std::make_unique<TfmBrowse>(this);
    if (platform::dialogs().Exec(*browse) == QDialog::Accepted)
      edDirectory->setText(browse->Directory());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    RefreshTableList();
    return;
  }
  try {
    RefreshTableList();
  } catch (...) {
    platform::ShowUncaught(std::current_exception());
  }
  std::rethrow_exception(failure);
}

bool TfmChoose::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edDirectory) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        edDirectoryKeyPress(QChar(13));
    } else if (event->type() == QEvent::FocusOut) {
      // Only a move of the focus to another control of this window leaves
      // the edit; the window losing activation or a popup menu does not.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        try {
          edDirectoryExit();
        } catch (...) {
          platform::ShowUncaught(std::current_exception());
        }
      }
    }
  } else if (watched == lsTables->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    btAddClick();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace app
