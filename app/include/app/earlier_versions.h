// app/earlier_versions.h: "Earlier versions" of the lists' context menu:
// the earlier generations the engine keeps of a table (the files its steps
// replaced), listed in a plain message box.
//
// Contract: EarlierVersionsText gives the listing of the table's
// generations (when, which step, records then, files and sizes), or says
// there are none; ShowEarlierVersions shows it (platform::dialogs()), and
// an error (an alias without a directory, say) in an error box.  Nothing is
// changed: a restore is `tabledb restore`.
#pragma once

#include <QString>
#include <memory>

#include "run/work_type.h"

namespace engine {
class Engine;
}

namespace app {

QString EarlierVersionsText(const engine::Engine& engine, const run::TWorkType& table);
void ShowEarlierVersions(const engine::Engine& engine, const run::TWorkType& table);

}  // namespace app
