// engine/work_options.h: what a table's steps work with: how many threads,
// where scratch files go, how much memory a sort may hold.
//
// Contract: OpenOptions::work carries these to a table, which uses them in
// every step it takes (reindex, pack, zap, repair, verify).  Each field
// left as it is takes the process default at the time of the step:
//  - threads 0: MaintenanceThreads() (engine/threads.h: SetMaintenanceThreads,
//    else TABULON_THREADS, else one per core); at most 1024 are used.
//  - scratch_dir empty: ScratchDirectory() (engine/scratch.h), and when that
//    is empty too, beside the table during a step that rewrites it, else the
//    system's temporary directory.
//  - sort_budget 0: 256 MB, shared by the tags and threads of one rebuild or
//    check; at least 4096 bytes are used.
#pragma once

#include <cstddef>
#include <string>

namespace engine {

struct WorkOptions {
  unsigned threads = 0;
  std::string scratch_dir;
  size_t sort_budget = 0;
};

}  // namespace engine
