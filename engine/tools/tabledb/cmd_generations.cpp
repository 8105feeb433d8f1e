// tabledb generations and restore: a table's earlier generations (the
// files its steps replaced, kept beside it), listed, and one put back
// through the engine's crash-safe commit.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "core/names.h"
#include "engine/catalog.h"
#include "engine/generations.h"
#include "escape_controls.h"

namespace tabledb {
namespace {

const char* kGenerationsFooter =
    "Zap, pack, repair, set-codepage, recall and restore keep the files they replace in a\n"
    "hidden folder beside the table (.tdbgenerations), the last KEEP of them (default 2) for\n"
    "KEEP_DAYS days (default 30): KEEP= and KEEP_DAYS= in the table's section of tabledb.ini,\n"
    "in its alias's section of aliases.ini, or above the first section there for every table.\n"
    "KEEP=0 keeps none.  Reindex keeps none.\n";

// The directory and the on-disk name of the table TABLE names, without
// opening it (its generations are listed whatever state it is in).
void Locate(const std::string& table, std::string* dir, std::string* name) {
  auto colon = table.find(':');
  if (colon != std::string::npos && colon > 0 && table.find('/') == std::string::npos &&
      table.find('\\') == std::string::npos) {
    *dir = engine::Engine().ResolveDirectory(table.substr(0, colon));
    *name = table.substr(colon + 1);
  } else {
    auto fs = engine::DefaultFileSystem();
    *dir = table.find('/') == std::string::npos ? fs->CurrentDirectory() : engine::DirName(table);
    *name = engine::BaseName(table);
  }
  engine::core::CheckPlainName(*name);
  if (auto on_disk = engine::core::FindIgnoreCase(
          engine::core::ListFiles(*engine::DefaultFileSystem(), *dir), *name))
    *name = *on_disk;
}

std::string Records(const engine::GenerationInfo& g) {
  if (g.records < 0) return "records not known";
  std::string text = std::to_string(g.records) + (g.records == 1 ? " record" : " records");
  if (g.deleted > 0) text += " (" + std::to_string(g.deleted) + " marked deleted)";
  return text;
}

void PrintGenerations(const std::string& path, const std::vector<engine::GenerationInfo>& gens) {
  if (gens.empty()) {
    Out::Printf("No earlier generations of %s.\n", EscapeControls(path).c_str());
    return;
  }
  Out::Printf("Earlier generations of %s, oldest first:\n", EscapeControls(path).c_str());
  for (const auto& g : gens) {
    Out::Printf("  %s  %s  kept by %s, %s, %llu bytes\n", g.id.c_str(),
                engine::GenerationTimeText(g.time).c_str(), EscapeControls(g.step).c_str(),
                Records(g).c_str(), static_cast<unsigned long long>(g.bytes));
    for (const auto& f : g.files)
      Out::Printf("      %s  %llu bytes\n", EscapeControls(f.name).c_str(),
                  static_cast<unsigned long long>(f.size));
    for (const auto& c : g.created)
      Out::Printf("      %s  made by the step (a restore removes it)\n", EscapeControls(c).c_str());
  }
}

nlohmann::json GenerationsJson(const std::string& path,
                               const std::vector<engine::GenerationInfo>& gens) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& g : gens) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : g.files) files.push_back({{"name", f.name}, {"size", f.size}});
    list.push_back({{"id", g.id},
                    {"step", g.step},
                    {"time", g.time},
                    {"records", g.records},
                    {"deleted", g.deleted},
                    {"files", files},
                    {"created", g.created},
                    {"bytes", g.bytes}});
  }
  return {{"table", path}, {"generations", list}};
}

}  // namespace

void PrintStepNotes(const engine::TableHandle& t) {
  for (const auto& note : t.StepNotes())
    std::fprintf(stderr, "tabledb: note: %s\n", EscapeControls(note).c_str());
}

Command AddGenerationsCommand(CLI::App& app) {
  auto table = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand(
      "generations",
      "list the table's earlier generations: when, which step kept them, their files and sizes, "
      "the table's record count then");
  cmd->add_option("TABLE", *table, "the table file, or ALIAS:NAME")->required()->type_name("");
  cmd->add_flag("--json", *json, "one JSON object instead of the listing");
  cmd->footer(kGenerationsFooter);
  return {cmd, [table, json] {
            std::string dir, name;
            Locate(*table, &dir, &name);
            const auto gens = engine::ListGenerations(*engine::DefaultFileSystem(), dir, name);
            const std::string path = engine::JoinPath(dir, name);
            if (*json)
              Out::Put(GenerationsJson(path, gens)
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       "\n");
            else
              PrintGenerations(path, gens);
            return 0;
          }};
}

Command AddRestoreCommand(CLI::App& app) {
  auto args = std::make_shared<TableArgs>();
  auto id = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand(
      "restore",
      "put an earlier generation of the table back (the newest unless --generation says); the "
      "table's present files become a generation themselves, so a restore can be undone too "
      "(exclusive use)");
  AddTableArgs(cmd, args.get());
  AddAloneFlag(cmd, args.get());
  cmd->add_option("--generation", *id,
                  "the generation to put back, as tabledb generations lists it")
      ->type_name("ID");
  cmd->footer(kGenerationsFooter);
  return {cmd, [args, id] {
            auto t = OpenTable(*args, true);
            t->Restore(*id);
            PrintStepNotes(*t);
            Out::Printf("Restored %s: %lld records.\n", EscapeControls(t->path()).c_str(),
                        static_cast<long long>(t->StoredRecords()));
            return 0;
          }};
}

}  // namespace tabledb
