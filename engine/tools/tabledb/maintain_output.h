// What `tabledb maintain` tells about its run: the summary on standard
// output, the JSON report, the run log's lines and the metrics file.
//
// Contract:
//  - TableSummary: a table's lines, "SOURCE:TABLE: outcome" (an alias's
//    table as ALIAS:NAME, a directory's as its path), then what the check
//    found (damage and hazards; notes only counted), what was done, and
//    what is left, each line indented; text through EscapeControls.
//  - RunSummary: a line per source with its counts, and the run's time.
//  - ReportJson: one object: "started", "finished" (UTC, ISO 8601),
//    "seconds", "exit_status", and "sources": [{"source", "directory",
//    "error", "options", "counts", "tables": [{"table", "path", "format",
//    "outcome", "attempts", "found": [finding], "steps": [{"function",
//    "outcome", "message"}], "left": [finding]}]}]; a finding as
//    `tabledb verify --json` gives it.
//  - LogLines: a table's steps as run log lines (engine/run_log.h); a source
//    that could not be listed gives one "list" line that failed.
//  - MetricsText: the Prometheus text format (version 0.0.4), every sample
//    labelled source="..." (backslash, double quote and line feed escaped
//    as the format says): per source the tables found, checked, damaged,
//    repaired, rebuilt, packed, busy and left, whether it could be listed,
//    the run's duration, and the times of the run and of the source's last
//    successful run (one that left nothing, not a dry run): this one's, or
//    the one `previous` (the metrics file as the last run left it) gives,
//    else 0.
#pragma once

#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/run_log.h"
#include "maintain_run.h"

namespace tabledb {

struct SourceCounts {
  int tables = 0, checked = 0, damaged = 0, repaired = 0, rebuilt = 0, packed = 0, busy = 0,
      left = 0;
};
SourceCounts Count(const SourceRun& s);

std::string TableSummary(const SourceRun& s, const TableRun& t);
std::string RunSummary(const MaintainRun& run);
nlohmann::ordered_json ReportJson(const MaintainRun& run);
std::vector<engine::RunLogLine> LogLines(const SourceRun& s, const TableRun& t, std::time_t when);
std::vector<engine::RunLogLine> SourceFailureLines(const SourceRun& s, std::time_t when);

// The last successful runs a metrics file records, by source.
std::map<std::string, double> LastSuccesses(const std::string& metrics_text);
std::string MetricsText(const MaintainRun& run, const std::string& previous);

}  // namespace tabledb
