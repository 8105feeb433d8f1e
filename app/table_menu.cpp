// The context menu of the main window's table lists (see table_menu.h).
#include "app/table_menu.h"

#include <QAction>
#include <QGroupBox>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <exception>
#include <functional>

#include "app/choose.h"
#include "app/earlier_versions.h"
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

// The table an item of either list stands for.
platform::TWorkType TableOf(TfmChoose& window, QListWidget* list, QListWidgetItem* item) {
  if (list == window.lsWorkTables)
    return item->data(platform::kWorkEntryRole).value<platform::TWorkType>();
  return platform::TWorkType{window.grAlias->isVisibleTo(&window), window.CurrentSource(),
                             item->text()};
}

}  // namespace

void SetEarlierVersions(EarlierVersionsFn fn) { EarlierVersions() = std::move(fn); }

viewer::TfmTableView* OpenTableView(TfmChoose& window,
                                    const std::shared_ptr<engine::Engine>& engine,
                                    const platform::TWorkType& table, bool check) {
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
                     QListWidget* list, const QPoint& pos) {
  QListWidgetItem* item = list->itemAt(pos);
  if (!item) return nullptr;
  const platform::TWorkType table = TableOf(window, list, item);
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
    SetEarlierVersions([engine](const platform::TWorkType& t) { ShowEarlierVersions(*engine, t); });
  for (QListWidget* list : {window.lsTables, window.lsWorkTables}) {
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
