// tabledb repair: mends what a damaged table's own files prove, through the
// same exclusive open and crash-safe commit as the other steps; --dry-run
// lists what it would mend and changes nothing.
#include <memory>

#include "commands.h"
#include "escape_controls.h"

namespace tabledb {
namespace {

const char* kRepairFooter =
    "Mended, where the file itself shows what is right: the header's record count and record\n"
    "length, the end-of-file mark, whole records stored after the counted ones (counted in),\n"
    "index files the check finds damaged (rebuilt), and with --clear-index-flag the header's\n"
    "production-index flag of a table whose structural index is missing.  Everything else is\n"
    "listed as left, by severity as verify lists it; a table with nothing to mend is left byte\n"
    "for byte as it was.  The memo file is never changed.\n"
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
            PrintStepNotes(*t);
            if (!rep.left.empty()) {
              Out::Put("Left as it is:\n");
              PrintFindings(rep.left, "  ");
            }
            return rep.sound() ? 0 : 1;
          }};
}

}  // namespace tabledb
