// The record view's window (see table_view.h).
#include "viewer/table_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <exception>

#include "engine/error.h"
#include "platform/dialogs.h"
#include "viewer/busy_cursor.h"
#include "viewer/findings_page.h"
#include "viewer/record_find.h"
#include "viewer/record_grid.h"
#include "viewer/record_model.h"
#include "viewer/record_rows.h"
#include "viewer/structure_page.h"
#include "viewer/value_panel.h"
#include "viewer/value_text.h"

namespace viewer {
namespace {

QString Number(int64_t n) { return QLocale().toString(static_cast<qlonglong>(n)); }

QToolButton* MakeButton(const char* name, const QString& text, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(text);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  return b;
}

// How many characters wide a field's values are: its declared length, or
// its kind's, within bounds.
int ColumnChars(const engine::FieldInfo& f) {
  int chars = f.Length;
  switch (f.FieldType) {
    case engine::ftDate:
      chars = 10;
      break;
    case engine::ftDateTime:
      chars = 19;
      break;
    case engine::ftBoolean:
      chars = 5;
      break;
    case engine::ftMemo:
    case engine::ftBlob:
    case engine::ftGraphic:
      chars = 30;
      break;
    default:
      break;
  }
  return std::clamp(chars, 4, 40);
}

}  // namespace

TfmTableView::TfmTableView(std::unique_ptr<engine::TableHandle> table, TableOpener open,
                           QWidget* parent)
    : QMainWindow(parent, Qt::Window),
      open_(std::move(open)),
      link_(std::make_shared<CheckLink>()) {
  setObjectName(QStringLiteral("fmTableView"));
  setAttribute(Qt::WA_DeleteOnClose);
  link_->window = this;
  CreateControls();
  resize(960, 620);
  Show(std::move(table), -1, -1);
}

TfmTableView::~TfmTableView() {
  {
    const std::lock_guard<std::mutex> lock(link_->mutex);
    link_->window = nullptr;  // a check still running reports to nobody
  }
  find_->Stop();
  model_->Reset(nullptr, nullptr);
}

void TfmTableView::CreateControls() {
  auto* bar = new QToolBar(QStringLiteral("Record view"), this);
  bar->setObjectName(QStringLiteral("tbView"));
  bar->setMovable(false);
  addToolBar(bar);
  btCheck = MakeButton("btCheck", QStringLiteral("&Check table"), bar);
  btCheck->setToolTip(QStringLiteral("Check the table and its memo and index files"));
  btReload = MakeButton("btReload", QStringLiteral("&Reload"), bar);
  btReload->setToolTip(QStringLiteral("Open the table anew, as it is now (F5)"));
  ckHideDeleted = new QCheckBox(QStringLiteral("&Hide deleted"), bar);
  ckHideDeleted->setObjectName(QStringLiteral("ckHideDeleted"));
  edFind = new QLineEdit(bar);
  edFind->setObjectName(QStringLiteral("edFind"));
  edFind->setPlaceholderText(QStringLiteral("Find (Ctrl+F)"));
  edFind->setClearButtonEnabled(true);
  edFind->setMaximumWidth(220);
  cbFindIn = new QComboBox(bar);
  cbFindIn->setObjectName(QStringLiteral("cbFindIn"));
  cbFindIn->setToolTip(QStringLiteral("Where to look: every field or one"));
  btFind = MakeButton("btFind", QStringLiteral("Find &next"), bar);
  edGoTo = new QLineEdit(bar);
  edGoTo->setObjectName(QStringLiteral("edGoTo"));
  edGoTo->setPlaceholderText(QStringLiteral("Record (Ctrl+G)"));
  edGoTo->setMaximumWidth(120);
  edGoTo->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,12}")), edGoTo));
  btGoTo = MakeButton("btGoTo", QStringLiteral("&Go to"), bar);
  edFind->setAccessibleName(QStringLiteral("Find"));
  cbFindIn->setAccessibleName(QStringLiteral("Find in"));
  edGoTo->setAccessibleName(QStringLiteral("Go to record"));
  bar->addWidget(btCheck);
  bar->addWidget(btReload);
  bar->addSeparator();
  bar->addWidget(ckHideDeleted);
  bar->addSeparator();
  bar->addWidget(edFind);
  bar->addWidget(new QLabel(QStringLiteral(" in "), bar));
  bar->addWidget(cbFindIn);
  bar->addWidget(btFind);
  bar->addSeparator();
  bar->addWidget(edGoTo);
  bar->addWidget(btGoTo);

  tbPages = new QTabWidget(this);
  tbPages->setObjectName(QStringLiteral("tbPages"));
  auto* split = new QSplitter(Qt::Horizontal, tbPages);
  split->setObjectName(QStringLiteral("spRecords"));
  gdRecords = new TRecordGrid(split);
  pnValue = new TValuePanel(split);
  split->addWidget(gdRecords);
  split->addWidget(pnValue);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  tsStructure = new TStructurePage(tbPages);
  tsFindings = new TFindingsPage(tbPages);
  tbPages->addTab(split, QStringLiteral("Records"));
  tbPages->addTab(tsStructure, QStringLiteral("Structure"));
  tbPages->addTab(tsFindings, QStringLiteral("Findings"));
  setCentralWidget(tbPages);

  lblRows = new QLabel(this);
  lblRows->setObjectName(QStringLiteral("lblRows"));
  statusBar()->setObjectName(QStringLiteral("sbStatus"));
  statusBar()->addPermanentWidget(lblRows);

  model_ = new TRecordModel(this);
  gdRecords->SetModel(model_);
  find_ = new TRecordFind(this);
  ConnectControls();
}

// What the controls, the shortcuts, the model and the search do.
void TfmTableView::ConnectControls() {
  connect(btCheck, &QToolButton::clicked, this, &TfmTableView::StartCheck);
  connect(btReload, &QToolButton::clicked, this, &TfmTableView::Reload);
  connect(ckHideDeleted, &QCheckBox::toggled, this, &TfmTableView::SetHideDeleted);
  connect(edFind, &QLineEdit::returnPressed, this, &TfmTableView::FindNext);
  connect(btFind, &QToolButton::clicked, this, &TfmTableView::FindNext);
  auto go = [this] {
    if (!edGoTo->text().isEmpty()) GoToRecord(edGoTo->text().toLongLong());
  };
  connect(edGoTo, &QLineEdit::returnPressed, this, go);
  connect(btGoTo, &QToolButton::clicked, this, go);
  connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this,
          &TfmTableView::Reload);
  connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
    edFind->setFocus(Qt::ShortcutFocusReason);
    edFind->selectAll();
  });
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this), &QShortcut::activated, this,
          [this] {
            edGoTo->setFocus(Qt::ShortcutFocusReason);
            edGoTo->selectAll();
          });
  connect(gdRecords, &TRecordGrid::CurrentChanged, this, &TfmTableView::ShowCurrentValue);
  connect(model_, &TRecordModel::ReadFailed, this, &TfmTableView::Status);
  connect(tsFindings, &TFindingsPage::RecordChosen, this,
          [this](int64_t recno, const QString& field) {
            // A deleted record the finding is about is shown, not passed over.
            if (ckHideDeleted->isChecked() && recno <= table_->StoredRecords()) {
              try {
                if (table_->ReadDeleteMarks(recno, 1).at(0)) ckHideDeleted->setChecked(false);
              } catch (const engine::Error&) {
              }
            }
            tbPages->setCurrentIndex(0);
            if (GoToRecord(recno) && !field.isEmpty())
              for (size_t c = 0; c < model_->fields().size(); ++c)
                if (QString::fromStdString(model_->fields()[c].FieldName) == field)
                  gdRecords->GoToRow(gdRecords->CurrentRow(), static_cast<int>(c));
          });
  connect(tbPages, &QTabWidget::currentChanged, this, [this](int page) {
    if (tbPages->widget(page) == tsStructure && !counted_) ShowStructure(true);
  });
  connect(find_, &TRecordFind::Found, this, &TfmTableView::Found);
  connect(find_, &TRecordFind::NotFound, this, [this] {
    btFind->setText(QStringLiteral("Find &next"));
    Status(QStringLiteral("\"%1\" is not in the records shown").arg(edFind->text()));
  });
  connect(find_, &TRecordFind::Failed, this, [this](const QString& text) {
    btFind->setText(QStringLiteral("Find &next"));
    Status(QStringLiteral("The search stopped: %1").arg(text));
  });
  connect(find_, &TRecordFind::Progress, this, [this](int64_t searched, int64_t total) {
    Status(QStringLiteral("Searching: %1 of %2 records...").arg(Number(searched), Number(total)));
  });
}

void TfmTableView::Show(std::unique_ptr<engine::TableHandle> table, int64_t keep_recno,
                        int keep_column) {
  find_->Stop();
  btFind->setText(QStringLiteral("Find &next"));
  model_->Reset(nullptr, nullptr);
  rows_.reset();
  table_ = std::move(table);
  path_ = QString::fromStdString(table_->path());
  setWindowTitle(path_);
  const engine::TableStructure& st = table_->StructureUncounted();
  const bool paradox = st.format == engine::TableFormat::kParadox;
  bool hide = ckHideDeleted->isChecked() && !paradox;
  try {
    rows_ = std::make_unique<TRecordRows>(*table_, hide);
  } catch (const engine::Error&) {
    if (!hide) throw;
    hide = false;  // the marks cannot be read: every record is shown
    rows_ = std::make_unique<TRecordRows>(*table_, false);
  }
  {
    const QSignalBlocker block(ckHideDeleted);
    ckHideDeleted->setChecked(hide);
  }
  ckHideDeleted->setEnabled(!paradox);
  ckHideDeleted->setToolTip(paradox ? QStringLiteral("Paradox tables have no deleted records")
                                    : QStringLiteral("Show only the records not marked deleted"));
  model_->Reset(table_.get(), rows_.get());
  // Columns as wide as their field's values (within bounds) and their
  // header's name, which the header draws in bold for the current column.
  QTableView* view = gdRecords->view();
  const QFontMetrics cells = view->fontMetrics();
  QFont bold = view->horizontalHeader()->font();
  bold.setBold(true);
  const QFontMetrics names(bold);
  const int pad = cells.horizontalAdvance(QStringLiteral("00"));
  for (int c = 0; c < model_->columnCount(); ++c) {
    const engine::FieldInfo& f = model_->fields()[static_cast<size_t>(c)];
    const int values = cells.horizontalAdvance(QString(ColumnChars(f), QLatin1Char('0')));
    const int name = names.horizontalAdvance(QString::fromStdString(f.FieldName));
    view->setColumnWidth(c, std::max(values, name) + pad);
  }
  // The record numbers' column fits the largest number, marked deleted.
  view->verticalHeader()->setMinimumWidth(
      cells.horizontalAdvance(QString::number(table_->StoredRecords()) + QStringLiteral(" *")) +
      pad);
  const QString chosen = cbFindIn->currentText();
  cbFindIn->clear();
  cbFindIn->addItem(QStringLiteral("all fields"));
  for (const auto& f : model_->fields()) cbFindIn->addItem(QString::fromStdString(f.FieldName));
  cbFindIn->setCurrentIndex(std::max(0, cbFindIn->findText(chosen)));
  counted_ = false;
  ShowStructure(false);
  UpdateRowsText();
  pnValue->Clear();
  if (st.password_protected)
    Status(QStringLiteral("%1 is password-protected; its records are read without the password")
               .arg(path_));
  if (keep_recno > 0 && rows_->Count() > 0) {
    gdRecords->GoToRow(rows_->RowOf(keep_recno), keep_column);
  } else if (rows_->Count() > 0) {
    gdRecords->GoToRow(0, 0);
  }
}

void TfmTableView::UpdateRowsText() {
  const int64_t stored = table_->StoredRecords();
  if (rows_->live_only())
    lblRows->setText(QStringLiteral("%1 of %2 records (deleted ones hidden)")
                         .arg(Number(rows_->Count()), Number(stored)));
  else
    lblRows->setText(QStringLiteral("%1 records").arg(Number(stored)));
}

void TfmTableView::ShowStructure(bool counted) {
  if (counted) {
    try {
      BusyCursor busy;
      table_->structure();  // counts the live and deleted records
      counted_ = true;
    } catch (const engine::Error& e) {
      Status(
          QStringLiteral("The records could not be counted: %1").arg(QString::fromUtf8(e.what())));
    }
  }
  tsStructure->Show(path_, table_->StructureUncounted(), table_->StoredRecords(), counted_);
}

void TfmTableView::ShowCurrentValue(int64_t row, int column) {
  if (row < 0 || column < 0) {
    pnValue->Clear();
    return;
  }
  const int64_t recno = model_->RecordOfRow(row);
  if (recno < 0) {
    pnValue->Clear();
    return;
  }
  const engine::FieldInfo& field = model_->fields()[static_cast<size_t>(column)];
  try {
    table_->ReadRecords(recno, 1, [&](const engine::Record& r) {
      QString why;
      for (const auto& u : r.unreadable)
        if (static_cast<int>(u.field) == column) why = QString::fromStdString(u.text);
      const auto c = static_cast<size_t>(column);
      pnValue->ShowValue(field, recno, c < r.values.size() ? r.values[c] : engine::Value(), why);
      return false;
    });
  } catch (const engine::Error& e) {
    pnValue->ShowValue(field, recno, engine::Value(), QString::fromUtf8(e.what()));
  }
}

void TfmTableView::Reload() {
  const int64_t row = gdRecords->CurrentRow();
  const int64_t recno = row >= 0 ? model_->RecordOfRow(row) : -1;
  const int column = gdRecords->CurrentColumn();
  std::unique_ptr<engine::TableHandle> fresh;
  try {
    BusyCursor busy;
    fresh = open_();
  } catch (const std::exception& e) {
    platform::dialogs().ShowError(
        QStringLiteral("The table could not be opened again: %1").arg(QString::fromUtf8(e.what())));
    return;
  }
  Show(std::move(fresh), recno, column);
  if (tbPages->currentWidget() == tsStructure) ShowStructure(true);
  Status(QStringLiteral("Reloaded"));
}

void TfmTableView::SetHideDeleted(bool hide) {
  const int64_t row = gdRecords->CurrentRow();
  const int64_t recno = row >= 0 ? model_->RecordOfRow(row) : -1;
  const int column = gdRecords->CurrentColumn();
  find_->Stop();
  btFind->setText(QStringLiteral("Find &next"));
  std::unique_ptr<TRecordRows> rows;
  try {
    BusyCursor busy;
    rows = std::make_unique<TRecordRows>(*table_, hide);
  } catch (const engine::Error& e) {
    platform::dialogs().ShowError(
        QStringLiteral("The delete marks could not be read: %1").arg(QString::fromUtf8(e.what())));
    const QSignalBlocker block(ckHideDeleted);
    ckHideDeleted->setChecked(!hide);
    return;
  }
  model_->Reset(nullptr, nullptr);
  rows_ = std::move(rows);
  model_->Reset(table_.get(), rows_.get());
  UpdateRowsText();
  if (rows_->Count() > 0) gdRecords->GoToRow(recno > 0 ? rows_->RowOf(recno) : 0, column);
}

bool TfmTableView::GoToRecord(int64_t recno) {
  const int64_t stored = table_->StoredRecords();
  if (recno < 1 || recno > stored) {
    Status(stored == 0 ? QStringLiteral("The table has no records")
                       : QStringLiteral("There is no record %1: the records are 1 to %2")
                             .arg(Number(recno), Number(stored)));
    return false;
  }
  const int64_t row = rows_->RowOf(recno);
  if (row < 0) {
    Status(QStringLiteral("Record %1 is marked deleted, and deleted records are hidden")
               .arg(Number(recno)));
    return false;
  }
  gdRecords->GoToRow(row);
  gdRecords->view()->setFocus(Qt::OtherFocusReason);
  const int64_t shown = model_->RecordOfRow(row);
  if (shown != recno)
    Status(QStringLiteral("Record %1 is marked deleted and hidden; record %2 is shown")
               .arg(Number(recno), Number(shown)));
  else
    Status(QStringLiteral("Record %1").arg(Number(recno)));
  return true;
}

void TfmTableView::FindNext() {
  if (find_->running()) {
    find_->Stop();
    btFind->setText(QStringLiteral("Find &next"));
    Status(QStringLiteral("Search stopped"));
    return;
  }
  if (edFind->text().isEmpty()) {
    Status(QStringLiteral("Type what to find"));
    edFind->setFocus(Qt::OtherFocusReason);
    return;
  }
  const int64_t current = gdRecords->CurrentRow();
  find_->Start(rows_.get(), model_->fields(), edFind->text(), cbFindIn->currentIndex() - 1,
               current + 1);
  btFind->setText(QStringLiteral("&Stop"));
}

bool TfmTableView::searching() const { return find_->running(); }

void TfmTableView::Found(int64_t row, int column) {
  btFind->setText(QStringLiteral("Find &next"));
  gdRecords->GoToRow(row, column);
  Status(QStringLiteral("Found in record %1, field %2")
             .arg(Number(model_->RecordOfRow(row)),
                  QString::fromStdString(model_->fields()[static_cast<size_t>(column)].FieldName)));
}

void TfmTableView::StartCheck() {
  if (checking_) return;
  tbPages->setCurrentWidget(tsFindings);
  std::shared_ptr<engine::TableHandle> second;
  try {
    BusyCursor busy;
    second = open_();
  } catch (const std::exception& e) {
    tsFindings->ShowFailure(QString::fromUtf8(e.what()));
    emit CheckFinished();
    return;
  }
  checking_ = true;
  btCheck->setEnabled(false);
  tsFindings->SetChecking(path_);
  // The check reads the whole table: it runs on a thread of its own, on
  // its own open, and reports back while the window lives.
  QThreadPool::globalInstance()->start([second, link = link_] {
    engine::VerifyReport report;
    QString failure;
    try {
      report = second->Verify();
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    }
    const std::lock_guard<std::mutex> lock(link->mutex);
    if (link->window)
      QMetaObject::invokeMethod(
          link->window, [w = link->window, report, failure] { w->CheckDone(report, failure); },
          Qt::QueuedConnection);
  });
}

void TfmTableView::CheckDone(const engine::VerifyReport& report, const QString& failure) {
  checking_ = false;
  btCheck->setEnabled(true);
  if (failure.isEmpty())
    tsFindings->ShowReport(report);
  else
    tsFindings->ShowFailure(failure);
  emit CheckFinished();
}

void TfmTableView::Status(const QString& text) { statusBar()->showMessage(text); }

TfmTableView* ShowTableView(QWidget* parent, const TableOpener& open) {
  std::unique_ptr<engine::TableHandle> table = open();
  const QString path = QString::fromStdString(table->path());
  if (parent)
    for (TfmTableView* w :
         parent->findChildren<TfmTableView*>(QString(), Qt::FindDirectChildrenOnly))
      if (w->TablePath() == path) {
        table.reset();
        w->show();
        w->raise();
        w->activateWindow();
        return w;
      }
  auto* w = new TfmTableView(std::move(table), open, parent);
  w->show();
  return w;
}

}  // namespace viewer
