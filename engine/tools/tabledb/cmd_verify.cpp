// tabledb verify: checks a table, its memo and its index files.
#include <memory>

#include "commands.h"

namespace tabledb {

Command AddVerifyCommand(CLI::App& app) {
  auto args = std::make_shared<TableArgs>();
  auto* cmd = app.add_subcommand(
      "verify",
      "check the table, its memo and index files; lists what is wrong and exits 0 only when "
      "nothing is (\"ok\")");
  AddTableArgs(cmd, args.get());
  return {cmd, [args] {
            auto t = OpenTable(*args, false);
            auto rep = t->Verify();
            for (auto& f : rep.findings) Out::Printf("%s\n", f.text.c_str());
            if (!rep.ok()) return 1;
            Out::Put("ok\n");
            return 0;
          }};
}

}  // namespace tabledb
