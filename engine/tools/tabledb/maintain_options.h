// What `tabledb maintain` is asked to do, from its command line and from
// the MAINTAIN= line of an alias (the same words).
//
// Contract:
//  - AddMaintainOptions registers --reindex none|stale|all, --pack and
//    --no-pack, --repair and --no-repair, --dry-run, --wait DURATION,
//    --report FILE and --metrics FILE on a parser, filling `options`.
//  - ParseDuration reads "90", "90s", "10m", "1h30m", "1.5h" (s, m, h; a
//    number alone is seconds) into seconds; anything else, or a negative
//    or absurd one, throws UsageError naming the option.
//  - OptionsGiven gives the options a parser was given (an option not
//    given stays unset).  ParseMaintainLine reads an alias's MAINTAIN=
//    value with the same parser, words split at blanks, "double quotes"
//    keeping blanks; a mistake there (or a word that is no such option) is
//    a UsageError that names where the line is.
//  - Merge(alias's, command line's): each option the command line gives
//    wins; the others are the alias's, else the defaults (no reindex, no
//    pack, no repair, no wait).
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tabledb {

enum class Reindex { kNone, kStale, kAll };

struct MaintainOptions {
  std::optional<Reindex> reindex;
  std::optional<bool> pack, repair, dry_run;
  std::optional<double> wait_seconds;
  std::optional<std::string> report, metrics;

  Reindex reindex_or() const { return reindex.value_or(Reindex::kNone); }
  bool pack_or() const { return pack.value_or(false); }
  bool repair_or() const { return repair.value_or(false); }
  bool dry_run_or() const { return dry_run.value_or(false); }
  double wait_or() const { return wait_seconds.value_or(0); }
  // Whether the run changes tables (it then opens them exclusively).
  bool changes() const {
    return !dry_run_or() && (reindex_or() != Reindex::kNone || pack_or() || repair_or());
  }
};

// The parsed words, for the parser's callback to turn into MaintainOptions.
struct MaintainWords {
  std::string reindex, wait;
  bool pack = false, no_pack = false, repair = false, no_repair = false, dry_run = false;
  std::string report, metrics;
};

void AddMaintainOptions(CLI::App* cmd, MaintainWords* words);
// The options the parser `cmd` was given (after its parse), from `words`.
MaintainOptions OptionsGiven(const CLI::App& cmd, const MaintainWords& words);
double ParseDuration(const std::string& text, const std::string& option);
// An alias's MAINTAIN= value; `where` names it in errors ("aliases.ini,
// line 4 (alias SALES)").
MaintainOptions ParseMaintainLine(const std::string& value, const std::string& where);
MaintainOptions Merge(const MaintainOptions& alias, const MaintainOptions& given);
const char* ReindexName(Reindex r);

}  // namespace tabledb
