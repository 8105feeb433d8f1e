// tabledb set-codepage: writes the code page mark of a dBASE-family table
// (and its .cpg file, where it has one), on an exclusive open and through
// the engine's crash-safe commit.  The text is not converted; the command
// says how its bytes read before and after.
#include <memory>
#include <string>

#include "commands.h"
#include "escape_controls.h"
#include "table_json.h"

namespace tabledb {

Command AddSetCodepageCommand(CLI::App& app) {
  auto args = std::make_shared<TableArgs>();
  auto codepage = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand(
      "set-codepage",
      "mark the table's text as being in code page CP (dBASE and FoxPro: byte 29; dBASE 7: "
      "also the language driver name; a .cpg file beside the table too, which alone can name "
      "UTF-8); the text is not converted (exclusive use)");
  AddTableArgs(cmd, args.get());
  AddAloneFlag(cmd, args.get());
  cmd->add_option("CP", *codepage, "the code page: CP852, 1250, GBK, BIG5, CP932, ...")
      ->required()
      ->type_name("");
  return {cmd, [args, codepage] {
            auto t = OpenTable(*args, true);
            const engine::TableStructure before = t->structure();
            t->MarkCodepage(*codepage);
            const auto& after = t->structure();
            Out::Printf("Marked %s as %s (byte 0x%02X).\n", EscapeControls(t->path()).c_str(),
                        after.codepage.c_str(), after.codepage_byte);
            PrintStepNotes(*t);
            if (!after.cpg_file.empty())
              Out::Printf("Its .cpg file %s names %s.\n", EscapeControls(after.cpg_file).c_str(),
                          after.cpg_codepage.c_str());
            if (before.codepage == after.codepage)
              Out::Printf("Its text was read as %s before too (%s); now its mark says so.\n",
                          before.codepage.c_str(),
                          CodepageSourceText(before.codepage_source).c_str());
            else
              Out::Printf(
                  "No text was converted: the same bytes, read as %s until now (%s), are read "
                  "as %s from now on.\n",
                  before.codepage.c_str(), CodepageSourceText(before.codepage_source).c_str(),
                  after.codepage.c_str());
            return 0;
          }};
}

}  // namespace tabledb
