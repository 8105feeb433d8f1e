// tabledb verify: checks a table, its memo and its index files, and lists
// the findings grouped by how bad they are (or, with --json, as objects).
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "escape_controls.h"
#include "table_json.h"

namespace tabledb {
namespace {

const char* kVerifyFooter =
    "Findings are grouped by how bad they are:\n"
    "  damage  loses or hides data: records or values that cannot be read, or that programs\n"
    "          following the header or an index miss or misread\n"
    "  hazard  the data is all there, but the files break a rule other programs rely on\n"
    "  note    harmless, worth knowing (a stale index nothing keeps up to date)\n"
    "Exit status 0 when there is nothing but notes (\"ok\" is printed), 1 otherwise.\n"
    "--json prints one object: {\"table\", \"ok\", \"findings\": [{\"file\", \"record\", "
    "\"field\",\n"
    "\"severity\", \"text\"}, ...]}; record and field are null when a finding is not about one.\n";

const char* GroupTitle(engine::Severity s) {
  switch (s) {
    case engine::Severity::kDamage:
      return "Damage that loses or hides data:";
    case engine::Severity::kHazard:
      return "Damage other programs may trip over:";
    case engine::Severity::kNote:
      return "Notes:";
  }
  return "";
}

}  // namespace

void PrintFindings(const std::vector<engine::Finding>& findings, const std::string& indent) {
  for (auto s : {engine::Severity::kDamage, engine::Severity::kHazard, engine::Severity::kNote}) {
    bool titled = false;
    for (const auto& f : findings) {
      if (f.severity != s) continue;
      if (!titled) Out::Printf("%s%s\n", indent.c_str(), GroupTitle(s));
      titled = true;
      Out::Printf("%s  %s\n", indent.c_str(), EscapeControls(f.text).c_str());
    }
  }
}

Command AddVerifyCommand(CLI::App& app) {
  auto args = std::make_shared<TableArgs>();
  auto json = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand(
      "verify",
      "check the table, its memo and index files; lists the findings by severity (damage, "
      "hazard, note) and exits 0 only when there is nothing but notes (\"ok\")");
  AddTableArgs(cmd, args.get());
  cmd->add_flag("--json", *json, "the findings as one JSON object (see below)");
  cmd->footer(kVerifyFooter);
  return {cmd, [args, json] {
            auto t = OpenTable(*args, false);
            auto rep = t->Verify();
            if (*json) {
              nlohmann::ordered_json j;
              j["table"] = t->path();
              j["ok"] = rep.ok();
              j["findings"] = nlohmann::ordered_json::array();
              for (const auto& f : rep.findings) j["findings"].push_back(FindingJson(f));
              Out::Printf("%s\n", Json(j).c_str());
            } else {
              PrintFindings(rep.findings);
              if (rep.ok()) Out::Put("ok\n");
            }
            return rep.ok() ? 0 : 1;
          }};
}

}  // namespace tabledb
