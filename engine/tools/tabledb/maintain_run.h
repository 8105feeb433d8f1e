// The work of `tabledb maintain`: every table of each source checked and,
// as asked, repaired, reindexed and packed, one table at a time; a table
// in use tried again until its wait runs out.
//
// Contract (RunMaintenance):
//  - For each source (a directory or an alias) its tables (Engine::
//    ListTables) are taken in name order.  A table is opened exclusively
//    when the source's options change tables (MaintainOptions::changes),
//    else shared, and on that one open: checked (Verify); with --repair,
//    when the check found damage or hazards, repaired (Repair: what the
//    files prove); with --reindex stale, reindexed when a finding of the
//    check (or what repair left) is about one of its index files, with
//    --reindex all always; with --pack, packed (dBASE and FoxPro tables;
//    a Paradox table has no deleted records and is skipped) and checked
//    again.  A dry run opens shared, changes nothing and lists what it
//    would do.
//  - A table whose open is refused as busy is tried again, every
//    RetryInterval, until its source's --wait has passed since it was
//    first found busy; then it is left as busy.  A table that cannot be
//    opened otherwise (a damaged header) is left with the reason, and so
//    is a step that fails: the next step and the next table go on.
//  - A source that cannot be listed (an unknown alias, a missing
//    directory) is a failure of the run; the other sources go on.
//  - `done(source, table)` is called once for each table when it is
//    finished (busy tables after their last try), in that order.
//  - ExitStatus: 0 when every table is sound or done, 1 when something is
//    left (busy, damage that was not or could not be mended, a failed
//    step), 2 when a source failed.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/catalog.h"
#include "engine/types.h"
#include "maintain_options.h"

namespace tabledb {

// One function's part in a table's maintenance, as the run log has it
// (engine/run_log.h): "verify" ok or found; "repair", "reindex", "pack"
// done, skipped (a dry run says what it would do), failed or, for repair,
// left; any of them busy.
struct TableStep {
  std::string function, outcome, message;
};

struct TableRun {
  std::string table;  // as the directory lists it
  std::string path;
  std::string format;  // engine::FormatName, or empty when it was never opened
  int attempts = 0;
  std::vector<engine::Finding> found;  // what the first check found
  std::vector<engine::Finding> left;   // damage and hazards that stay
  std::vector<TableStep> steps;        // what each function did, in order
  bool busy = false;                   // in use, every time it was tried
  bool checked = false, damaged = false, repaired = false, rebuilt = false, packed = false;
  // "sound" (nothing but notes found, nothing done), "done" (something done
  // and nothing left), "left", "busy", or "failed" (it could not be opened
  // or checked).
  std::string Outcome() const;
};

struct SourceRun {
  std::string source, directory;
  MaintainOptions options;
  std::string error;  // why the source could not be listed
  std::vector<TableRun> tables;
  bool Succeeded() const;  // no error, and every table sound or done
};

struct MaintainRun {
  std::time_t started = 0, finished = 0;
  double seconds = 0;
  std::vector<SourceRun> sources;
  int ExitStatus() const;
};

struct SourcePlan {
  std::string source;
  MaintainOptions options;
};

MaintainRun RunMaintenance(
    engine::Engine& eng, const std::vector<SourcePlan>& plans,
    const std::function<void(const SourceRun&, const TableRun&)>& done = nullptr);

// How long a busy table waits between tries, for a wait of `wait` seconds.
double RetryInterval(double wait);

}  // namespace tabledb
