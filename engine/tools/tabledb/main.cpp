// tabledb: inspect and maintain one table from a shell.
//
// Contract: `tabledb --help` lists the commands.  TABLE is a path to a table
// file or ALIAS:NAME.  Exit status 0 on success, 1 on an engine error (its
// text on standard error after "tabledb: "), 2 on wrong usage.  Output is
// format-neutral: any engine::Table (dBASE, FoxPro, Paradox) works.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "demo.h"
#include "engine/catalog.h"
#include "engine/error.h"
#include "engine/table.h"
#include "table_json.h"

namespace {

const char* kHelp =
    "Usage: tabledb COMMAND [ARGS]\n"
    "Inspect and maintain dBASE, FoxPro and Paradox tables.\n"
    "TABLE is a path to a table file, or ALIAS:NAME for a table of an alias.\n"
    "\n"
    "Commands:\n"
    "  list SOURCE              table names of a directory or alias, one per line, sorted\n"
    "  info TABLE [--json]      structure: version, counts, code page, fields, indexes\n"
    "  dump TABLE [--json]      the records in file order, one JSON object per line:\n"
    "                           {\"recno\", \"deleted\", \"values\": {NAME: value, ...}}\n"
    "  count TABLE              number of records not marked deleted\n"
    "  zap TABLE                remove every record (exclusive use)\n"
    "  pack TABLE               remove the records marked deleted, compact the memo file\n"
    "                           and rebuild the indexes (exclusive use)\n"
    "  reindex TABLE            rebuild every index from the records (exclusive use)\n"
    "  verify TABLE             check the table, its memo and index files; lists what is\n"
    "                           wrong and exits 0 only when nothing is\n"
    "  hold TABLE [--exclusive] open the table, print \"holding\", and keep it open until\n"
    "                           standard input closes\n"
    "  demo DIR                 write a few sample dBASE and Paradox tables (with memo\n"
    "                           fields and indexes) to DIR; tables already there are kept\n"
    "\n"
    "Exit status: 0 success, 1 engine error (message on standard error), 2 wrong usage.\n";

struct Usage {
  std::string text;
};

std::unique_ptr<engine::Table> Open(const std::string& table_arg, bool exclusive) {
  auto colon = table_arg.find(':');
  if (colon != std::string::npos && colon > 0 && table_arg.find('/') == std::string::npos &&
      table_arg.find('\\') == std::string::npos) {
    engine::Engine eng;
    auto db = eng.OpenDatabase(table_arg.substr(0, colon));
    return db->OpenTable(table_arg.substr(colon + 1), exclusive);
  }
  return engine::OpenTablePath(engine::DefaultFileSystem(), table_arg, exclusive);
}

void PrintInfo(engine::Table& t) {
  const auto& st = t.structure();
  std::printf("Table:        %s\n", t.path().c_str());
  std::printf("Format:       %s (%s, version byte 0x%02X)\n", engine::FormatName(st.format),
              st.version.c_str(), st.version_byte);
  std::printf("Records:      %lld live, %lld deleted, %lld in the header\n",
              static_cast<long long>(st.live_records), static_cast<long long>(st.deleted_records),
              static_cast<long long>(st.header_records));
  std::printf("Record size:  %d\n", st.record_size);
  std::printf("Code page:    %s (byte 0x%02X)\n", st.codepage.c_str(), st.codepage_byte);
  std::printf("Fields:       %zu\n", st.fields.size());
  for (const auto& f : st.fields)
    std::printf("  %-32s %-2s %5d %3d  type %2d  size %5d%s\n", f.FieldName.c_str(),
                f.NativeType.c_str(), f.Length, f.Decimals, static_cast<int>(f.FieldType),
                f.DataSize, f.IsKeyField ? "  key" : "");
  std::printf("Indexes:      %zu\n", st.indexes.size());
  for (const auto& ix : st.indexes)
    std::printf("  %-20s fields \"%s\" expression \"%s\"%s%s options %s\n", ix.Name.c_str(),
                ix.Fields.c_str(), ix.Expression.c_str(), ix.ForExpression.empty() ? "" : " for ",
                ix.ForExpression.c_str(), tabledb::IndexOptionsText(ix.Options).c_str());
  for (const auto& w : st.warnings) std::printf("Warning:      %s\n", w.c_str());
}

std::string Dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) throw Usage{"missing command"};
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  std::vector<std::string> pos;
  bool json = false, excl = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json")
      json = true;
    else if (args[i] == "--exclusive")
      excl = true;
    else if (args[i] == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (args[i].size() > 1 && args[i][0] == '-' && args[i] != "-")
      throw Usage{"unknown option " + args[i]};
    else
      pos.push_back(args[i]);
  }
  auto need = [&](size_t n) {
    if (pos.size() != n) throw Usage{cmd + " takes " + std::to_string(n) + " argument(s)"};
  };
  auto no_flags = [&](bool allow_json, bool allow_excl) {
    if ((json && !allow_json) || (excl && !allow_excl)) throw Usage{"option not valid for " + cmd};
  };

  if (cmd == "list") {
    no_flags(false, false);
    if (pos.size() > 1) throw Usage{"list takes one argument"};
    engine::Engine eng;
    for (auto& n : eng.ListTables(pos.empty() ? std::string() : pos[0]))
      std::printf("%s\n", n.c_str());
    return 0;
  }
  if (cmd == "info") {
    no_flags(true, false);
    need(1);
    auto t = Open(pos[0], false);
    if (json)
      std::printf("%s\n", Dump(tabledb::StructureJson(*t)).c_str());
    else
      PrintInfo(*t);
    return 0;
  }
  if (cmd == "dump") {
    no_flags(true, false);
    need(1);
    auto t = Open(pos[0], false);
    const auto& st = t->structure();
    std::string buf;
    t->ScanRecords([&](const engine::Record& r) {
      buf += Dump(tabledb::RecordJson(st, r));
      buf += '\n';
      if (buf.size() > (1u << 16)) {
        std::fwrite(buf.data(), 1, buf.size(), stdout);
        buf.clear();
      }
      return true;
    });
    std::fwrite(buf.data(), 1, buf.size(), stdout);
    return 0;
  }
  if (cmd == "count") {
    no_flags(false, false);
    need(1);
    auto t = Open(pos[0], false);
    std::printf("%lld\n", static_cast<long long>(t->CountRecords()));
    return 0;
  }
  if (cmd == "zap" || cmd == "pack" || cmd == "reindex") {
    no_flags(false, false);
    need(1);
    auto t = Open(pos[0], true);
    if (cmd == "zap")
      t->Zap();
    else if (cmd == "pack")
      t->Pack();
    else
      t->Reindex();
    return 0;
  }
  if (cmd == "verify") {
    no_flags(false, false);
    need(1);
    auto t = Open(pos[0], false);
    auto rep = t->Verify();
    for (auto& f : rep.findings) std::printf("%s\n", f.text.c_str());
    if (rep.ok()) {
      std::printf("ok\n");
      return 0;
    }
    return 1;
  }
  if (cmd == "hold") {
    no_flags(false, true);
    need(1);
    auto t = Open(pos[0], excl);
    std::printf("holding\n");
    std::fflush(stdout);
    char buf[256];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }
    return 0;
  }
  if (cmd == "demo") {
    no_flags(false, false);
    need(1);
    std::vector<std::string> skipped;
    auto fs = engine::DefaultFileSystem();
    for (auto& n : tabledb::WriteDemoTables(*fs, pos[0], &skipped))
      std::printf("wrote %s\n", n.c_str());
    for (auto& n : skipped) std::printf("kept existing %s\n", n.c_str());
    return 0;
  }
  throw Usage{"unknown command " + cmd};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args);
  } catch (const Usage& u) {
    std::fprintf(stderr, "tabledb: %s\nTry 'tabledb --help'.\n", u.text.c_str());
    return 2;
  } catch (const engine::Error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "tabledb: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "tabledb: %s\n", e.what());
    return 1;
  }
}
