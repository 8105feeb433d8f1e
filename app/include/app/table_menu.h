// app/table_menu.h: the context menu of the main window's two table lists.
//
// Contract:
//  - InstallTableMenus gives the table list (lsTables) and the work list
//    (lsWorkTables) a context menu (object name "pmTable") for the table
//    under the pointer, or under the keyboard's current item: "View
//    records" opens that table's record view (viewer::ShowTableView, one
//    window per table, a child of the main window), "Check table" opens it
//    and starts its check, "Earlier versions" lists the table's earlier
//    generations (app/earlier_versions.h; InstallTableMenus sets that
//    handler unless one is set: SetEarlierVersions) and is listed only
//    while a handler is set.  Over empty space no menu opens.
//    The lists' clicks, double-clicks, keys and selection are as before.
//  - The table: for the table list, the item's name in the current source
//    (as Add would store it, but whole); for the work list, the entry.  It
//    is opened shared, in the code page its source sets.
//  - A table that cannot be opened is said in an error box
//    (platform::dialogs()); nothing else changes.
#pragma once

#include <QPoint>
#include <functional>
#include <memory>

#include "run/work_type.h"

class QAbstractItemView;
class QMenu;

namespace engine {
class Engine;
}
namespace viewer {
class TfmTableView;
}

namespace app {

class TfmChoose;

using EarlierVersionsFn = std::function<void(const run::TWorkType& table)>;
// Sets (or, with an empty function, clears) what "Earlier versions" does.
void SetEarlierVersions(EarlierVersionsFn fn);

void InstallTableMenus(TfmChoose& window, std::shared_ptr<engine::Engine> engine);

// The menu for the item of `list` at `pos` (viewport coordinates), not yet
// shown; null over empty space.  The caller owns it.
QMenu* MakeTableMenu(TfmChoose& window, const std::shared_ptr<engine::Engine>& engine,
                     QAbstractItemView* list, const QPoint& pos);

// Opens (or raises) the record view of `table`, a child of `window`; with
// `check`, starts its check.  Null, after an error box, when the table
// cannot be opened.
viewer::TfmTableView* OpenTableView(TfmChoose& window,
                                    const std::shared_ptr<engine::Engine>& engine,
                                    const run::TWorkType& table, bool check);

}  // namespace app
