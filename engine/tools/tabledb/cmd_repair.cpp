// tabledb repair: mends what a damaged table's own files prove, through the
// same exclusive open and crash-safe commit as the other steps; --dry-run
// lists what it would mend and changes nothing.
#include <memory>

#include "commands.h"
#include "error_hint.h"
#include "escape_controls.h"

namespace tabledb {
namespace {

const char* kRepairFooter =
    "Mended, where the file itself shows what is right: the header's record count and record\n"
    "length, the end-of-file mark, whole records stored after the counted ones (counted in),\n"
    "index files the check finds damaged (rebuilt), and with --clear-index-flag the header's\n"
    "production-index flag of a table whose structural index is missing.  Everything else is\n"
    "listed as left, by severity as verify lists it; a table with nothing to mend is left byte\n"
    "for byte as it was.  The memo file is changed only with --memo.\n"
    "With --memo only the memo (or Paradox blob) file is salvaged, where values of it cannot be\n"
    "read: a new one holds every value that can, the records point at it, the others are left\n"
    "empty and each is listed (record, field, why); the old file is kept as the table's\n"
    "earlier generation (tabledb restore puts it back).\n"
    "Exit status 0 when nothing but notes is left, 1 otherwise.\n";

}  // namespace

Command AddRepairCommand(CLI::App& app) {
  auto args = std::make_shared<TableArgs>();
  auto options = std::make_shared<engine::RepairOptions>();
  auto* cmd = app.add_subcommand(
      "repair",
      "mend what the table's files prove wrong without guessing, and list what is left "
      "(exclusive use; --dry-run only lists)");
  AddTableArgs(cmd, args.get());
  AddAloneFlag(cmd, args.get());
  cmd->add_flag("--dry-run", options->dry_run,
                "list what would be mended, change nothing (shared use)");
  cmd->add_flag("--clear-index-flag", options->clear_index_flag,
                "clear the production-index flag when the structural index is missing (the "
                "table's application may still expect that index)");
  cmd->add_flag("--memo", options->memo,
                "salvage the memo or blob file: a new one with every value that can be read, the "
                "others left empty and listed")
      ->excludes("--clear-index-flag");
  cmd->footer(kRepairFooter);
  return {cmd, [args, options] {
            auto t = OpenTable(*args, !options->dry_run);
            const engine::RepairReport rep = t->Repair(*options);
            if (rep.mended.empty()) {
              Out::Put("Nothing to mend.\n");
            } else {
              Out::Put(options->dry_run ? "Would mend:\n" : "Mended:\n");
              for (const auto& m : rep.mended) Out::Printf("  %s\n", EscapeControls(m).c_str());
            }
            if (!rep.lost.empty()) {
              Out::Put(options->dry_run ? "Would be lost (left empty):\n" : "Lost (left empty):\n");
              for (const auto& l : rep.lost)
                Out::Printf("  record %lld, field %s: %s\n", static_cast<long long>(l.record),
                            EscapeControls(l.field).c_str(), EscapeControls(l.text).c_str());
            }
            PrintStepNotes(*t);
            if (!rep.left.empty()) {
              Out::Put("Left as it is:\n");
              PrintFindings(FindingsWithHints(rep.left), "  ");
            }
            return rep.sound() ? 0 : 1;
          }};
}

}  // namespace tabledb
