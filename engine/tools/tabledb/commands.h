// The commands of tabledb: each Add* function registers one subcommand (its
// arguments, options and help text) on the program's parser and returns it
// with the work it does once chosen.  main.cpp lists them in help order.
#pragma once

#include <vector>

#include "cli.h"

namespace tabledb {

// cmd_read.cpp: list, info, dump, count.
Command AddListCommand(CLI::App& app);
Command AddInfoCommand(CLI::App& app);
Command AddDumpCommand(CLI::App& app);
Command AddCountCommand(CLI::App& app);
// cmd_maintain.cpp: zap, pack, reindex.
std::vector<Command> AddMaintenanceCommands(CLI::App& app);
// cmd_maintain_sources.cpp: maintain (every table of directories and aliases).
Command AddMaintainCommand(CLI::App& app);
// cmd_codepage.cpp: set-codepage.
Command AddSetCodepageCommand(CLI::App& app);
// cmd_convert.cpp: convert-codepage.
Command AddConvertCodepageCommand(CLI::App& app);
// cmd_verify.cpp
Command AddVerifyCommand(CLI::App& app);
// Findings grouped by severity under their headings, each line indented by
// `indent` and the findings by two more.
void PrintFindings(const std::vector<engine::Finding>& findings, const std::string& indent = "");
// cmd_repair.cpp
Command AddRepairCommand(CLI::App& app);
// cmd_recall.cpp
Command AddRecallCommand(CLI::App& app);
// cmd_generations.cpp: generations, restore.
Command AddGenerationsCommand(CLI::App& app);
Command AddRestoreCommand(CLI::App& app);
// The notes of a step (TableHandle::StepNotes), one a line on standard
// error ("tabledb: note: ..."), so a step's output stays as it was.
void PrintStepNotes(const engine::TableHandle& t);
// cmd_hold.cpp
Command AddHoldCommand(CLI::App& app);
// cmd_demo.cpp
Command AddDemoCommand(CLI::App& app);
// cmd_export.cpp
Command AddExportCommand(CLI::App& app);

}  // namespace tabledb
