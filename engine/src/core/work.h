// The work options of a step (engine/work_options.h) with the process
// defaults filled in, read at the time of the call.
//
// Contract:
//  - WorkThreads: `threads` (at most 1024), else MaintenanceThreads().
//  - WorkScratchDir: `scratch_dir`, else ScratchDirectory(); empty: the
//    default places core/scratch.h names.
//  - WorkSortBudget: `sort_budget` (at least 4096), else kDefaultSortBudget.
#pragma once

#include <cstddef>
#include <string>

#include "engine/work_options.h"

namespace engine::core {

inline constexpr size_t kDefaultSortBudget = size_t{256} << 20;

unsigned WorkThreads(const WorkOptions& work);
std::string WorkScratchDir(const WorkOptions& work);
size_t WorkSortBudget(const WorkOptions& work);

}  // namespace engine::core
