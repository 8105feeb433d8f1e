// The context menu of the main window's table lists (see table_menu.h).
#include "app/table_menu.h"

#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <exception>
#include <functional>

#include "app/choose.h"
#include "app/earlier_versions.h"
#include "app/work_list_model.h"
#include "engine/catalog.h"
#include "platform/dialogs.h"
#include "platform/wait_cursor.h"
#include "viewer/table_view.h"

namespace app {
namespace {

EarlierVersionsFn& EarlierVersions() {
  static EarlierVersionsFn fn;
  return fn;
}

// The table a row of either list stands for.
run::TWorkType TableOf(TfmChoose& window, const QAbstractItemView* list, const QModelIndex& row) {
  if (list == window.lsWorkTables) return row.data(kWorkEntryRole).value<run::TWorkType>();
  return run::TWorkType{window.grAlias->isVisibleTo(&window), window.CurrentSource(),
                        row.data(Qt::DisplayRole).toString()};
}

}  // namespace

void SetEarlierVersions(EarlierVersionsFn fn) { EarlierVersions() = std::move(fn); }

viewer::TfmTableView* OpenTableView(TfmChoose& window,
                                    const std::shared_ptr<engine::Engine>& engine,
                                    const run::TWorkType& table, bool check) {
  const std::string source = table.Source.toStdString();
  const std::string name = table.TableName.toStdString();
  viewer::TfmTableView* view = nullptr;
  try {
    platform::WaitCursor wait;
    view = viewer::ShowTableView(&window, [engine, source, name] {
      return engine->OpenDatabase(source)->OpenTable(name, /*exclusive=*/false);
    });
  } catch (const std::exception& e) {
    platform::dialogs().ShowError(QString::fromUtf8(e.what()));
    return nullptr;
  }
  if (check) view->StartCheck();
  return view;
}

QMenu* MakeTableMenu(TfmChoose& window, const std::shared_ptr<engine::Engine>& engine,
                     QAbstractItemView* list, const QPoint& pos) {
  const QModelIndex row = list->indexAt(pos);
  if (!row.isValid()) return nullptr;
  const run::TWorkType table = TableOf(window, list, row);
  auto* menu = new QMenu(&window);
  menu->setObjectName(QStringLiteral("pmTable"));
  // An entry's work is done once the menu's own handling of the click has
  // returned: opening a table lets events through, and with them the
  // menu's deletion.
  auto entry = [&](const char* name, const QString& text, std::function<void()> work) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    QObject::connect(a, &QAction::triggered, &window,
                     [&window, work] { QTimer::singleShot(0, &window, work); });
    return a;
  };
  entry("acViewRecords", QStringLiteral("&View records"),
        [&window, engine, table] { OpenTableView(window, engine, table, false); });
  entry("acCheckTable", QStringLiteral("&Check table"),
        [&window, engine, table] { OpenTableView(window, engine, table, true); });
  entry("acEarlierVersions", QStringLiteral("&Earlier versions"), [table] {
    if (EarlierVersions()) EarlierVersions()(table);
  })->setVisible(static_cast<bool>(EarlierVersions()));
  return menu;
}

void InstallTableMenus(TfmChoose& window, std::shared_ptr<engine::Engine> engine) {
  // The table's earlier generations, listed, unless a handler is set.
  if (!EarlierVersions())
    SetEarlierVersions([engine](const run::TWorkType& t) { ShowEarlierVersions(*engine, t); });
  for (QAbstractItemView* list :
       std::initializer_list<QAbstractItemView*>{window.lsTables, window.lsWorkTables}) {
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, &window,
                     [&window, engine, list](const QPoint& pos) {
                       QMenu* menu = MakeTableMenu(window, engine, list, pos);
                       if (!menu) return;
                       menu->setAttribute(Qt::WA_DeleteOnClose);
                       menu->popup(list->viewport()->mapToGlobal(pos));
                     });
  }
}

}  // namespace app
