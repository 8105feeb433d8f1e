// tabledb: inspect and maintain one table from a shell.
//
// Contract: `tabledb --help` lists every command with its options, and
// `tabledb COMMAND --help` one command; `tabledb --version` prints the
// version.  TABLE is a path to a table file or ALIAS:NAME.  Exit status 0 on
// success, 1 on an engine error (its text on standard error after
// "tabledb: "), also when the output could not be written, 2 on wrong usage.
// Output is format-neutral: any engine::TableHandle (dBASE, FoxPro, Paradox) works.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "engine/error.h"
#include "engine/stop.h"
#include "error_hint.h"
#include "escape_controls.h"
#include "tabulon_version.h"

namespace {

using tabledb::Command;
using tabledb::UsageError;

const char* kFooter =
    "TABLE is a path to a table file, or ALIAS:NAME for a table of an alias.\n"
    "Exit status: 0 success, 1 engine error (message on standard error), 2 wrong usage.\n";

// The usage text of a parse error, in the program's own words where CLI11's
// would leave a user guessing.
std::string UsageText(const CLI::ParseError& e) {
  if (auto* extras = dynamic_cast<const CLI::ExtrasError*>(&e)) {
    (void)extras;
    std::string what = e.what();
    auto colon = what.find(": ");
    std::string first = colon == std::string::npos ? std::string() : what.substr(colon + 2);
    first = first.substr(0, first.find(' '));
    if (!first.empty() && first[0] == '-') return "unknown option " + first;
  }
  return e.what();
}

int Run(int argc, char** argv) {
  CLI::App app{"Inspect and maintain dBASE, FoxPro and Paradox tables.", "tabledb"};
  app.footer(kFooter);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("tabledb ") + TABULON_VERSION,
                       "print the version and exit");
  std::vector<Command> commands = {tabledb::AddListCommand(app), tabledb::AddInfoCommand(app),
                                   tabledb::AddDumpCommand(app), tabledb::AddCountCommand(app)};
  for (auto& c : tabledb::AddMaintenanceCommands(app)) commands.push_back(std::move(c));
  commands.push_back(tabledb::AddMaintainCommand(app));
  commands.push_back(tabledb::AddSetCodepageCommand(app));
  commands.push_back(tabledb::AddConvertCodepageCommand(app));
  commands.push_back(tabledb::AddVerifyCommand(app));
  commands.push_back(tabledb::AddRepairCommand(app));
  commands.push_back(tabledb::AddRecallCommand(app));
  commands.push_back(tabledb::AddGenerationsCommand(app));
  commands.push_back(tabledb::AddRestoreCommand(app));
  commands.push_back(tabledb::AddExportCommand(app));
  commands.push_back(tabledb::AddHoldCommand(app));
  commands.push_back(tabledb::AddDemoCommand(app));

  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const auto& c : commands) known = known || c.app->check_name(argv[1]);
    if (!known) throw UsageError{std::string("unknown command ") + argv[1]};
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // The program's help shows every command with its options; a
    // command's own --help shows that command.
    // Written and closed as every command's output is, so a help that
    // cannot be written is an error too.
    if (app.get_subcommands().empty()) {
      tabledb::Out::Put(app.help("", CLI::AppFormatMode::All));
    } else {
      tabledb::Out::Put(app.get_subcommands().front()->help());
    }
    tabledb::Out::FinishOutput();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    tabledb::Out::Put(std::string(e.what()) + "\n");
    tabledb::Out::FinishOutput();
    return 0;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    throw UsageError{UsageText(e)};
  }
  for (const auto& c : commands)
    if (c.app->parsed()) {
      int rc = c.run();
      tabledb::Out::FinishOutput();
      return rc;
    }
  throw UsageError{"missing command"};
}

}  // namespace

int main(int argc, char** argv) {
  // A step told to stop removes what it staged (or finishes its roll
  // forward) before the process ends by the signal.
  engine::StopStepsOnSignals();
  try {
    return Run(argc, argv);
  } catch (const UsageError& u) {
    std::fprintf(stderr, "tabledb: %s\nTry 'tabledb --help'.\n",
                 tabledb::EscapeControls(u.text).c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "tabledb: %s\n", tabledb::EscapeControls(tabledb::ErrorText(e)).c_str());
    return 1;
  }
}
