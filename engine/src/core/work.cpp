// The work options with the process defaults filled in; see work.h.
#include "core/work.h"

#include <algorithm>

#include "engine/scratch.h"
#include "engine/threads.h"

namespace engine::core {

unsigned WorkThreads(const WorkOptions& work) {
  return work.threads > 0 ? std::min(work.threads, 1024u) : MaintenanceThreads();
}

std::string WorkScratchDir(const WorkOptions& work) {
  return work.scratch_dir.empty() ? ScratchDirectory() : work.scratch_dir;
}

size_t WorkSortBudget(const WorkOptions& work) {
  return work.sort_budget > 0 ? std::max<size_t>(work.sort_budget, 4096) : kDefaultSortBudget;
}

}  // namespace engine::core
