// tabledb zap, pack and reindex: the maintenance steps, each on an exclusive
// open and through the engine's crash-safe commit.
#include <memory>

#include "commands.h"

namespace tabledb {

std::vector<Command> AddMaintenanceCommands(CLI::App& app) {
  struct Step {
    const char* name;
    const char* help;
    void (engine::TableHandle::*run)();
  };
  static const Step kSteps[] = {
      {"zap", "remove every record (exclusive use)", &engine::TableHandle::Zap},
      {"pack",
       "remove the records marked deleted, compact the memo file and rebuild the indexes "
       "(exclusive use)",
       &engine::TableHandle::Pack},
      {"reindex", "rebuild every index from the records (exclusive use)",
       &engine::TableHandle::Reindex},
  };
  std::vector<Command> out;
  for (const Step& s : kSteps) {
    auto args = std::make_shared<TableArgs>();
    auto* cmd = app.add_subcommand(s.name, s.help);
    AddTableArgs(cmd, args.get());
    AddAloneFlag(cmd, args.get());
    auto run = s.run;
    out.push_back({cmd, [args, run] {
                     auto t = OpenTable(*args, true);
                     ((*t).*run)();
                     PrintStepNotes(*t);
                     return 0;
                   }});
  }
  return out;
}

}  // namespace tabledb
