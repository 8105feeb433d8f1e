// engine/threads.h: how many threads the engine's maintenance steps use
// by default.
//
// Contract:
//  - This is the process default: a table opened with
//    OpenOptions::work.threads set (engine/work_options.h) uses that count
//    instead; one left at 0 uses MaintenanceThreads() at the time of each
//    step.
//  - An index rebuild (reindex, and the rebuild inside pack) of a large
//    table spreads its work over that many threads: the scan
//    hands records to key builders, the tags' sorts and the index files are
//    built side by side.  The files it writes are the same bytes whatever
//    the count, and the sort's memory budget is shared by all threads.
//  - The default is one thread per core the process may run on (its CPU
//    affinity, so a process started under `taskset -c 0,1` uses 2).  The
//    environment variable TABULON_THREADS, a positive number, replaces that
//    default (it is read once, at the first rebuild).
//  - SetMaintenanceThreads(n) overrides both; 0 restores the default.
//  - The count is a most: under a limit on the address space (ulimit -v) a
//    rebuild starts no more threads than the rest of it holds besides its
//    sort, and one that is refused a thread or memory all the same begins
//    again on half as many, down to one, before it fails saying so.
#pragma once

namespace engine {

void SetMaintenanceThreads(unsigned threads);
unsigned MaintenanceThreads();

}  // namespace engine
