// tabledb list, info, dump and count: reading a directory or a table.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "commands.h"
#include "engine/catalog.h"
#include "escape_controls.h"
#include "record_line.h"
#include "salvage_listing.h"
#include "table_json.h"
#include "text_width.h"

namespace tabledb {
namespace {

// `password_checked`: a password was given and is the table's.
void PrintInfo(engine::TableHandle& t, bool password_checked) {
  const auto& st = t.structure();
  Out::Printf("Table:        %s\n", EscapeControls(t.path()).c_str());
  Out::Printf("Format:       %s (%s, version byte 0x%02X)\n", engine::FormatName(st.format),
              EscapeControls(st.version).c_str(), st.version_byte);
  Out::Printf("Records:      %lld live, %lld deleted, %lld in the header\n",
              static_cast<long long>(st.live_records), static_cast<long long>(st.deleted_records),
              static_cast<long long>(st.header_records));
  Out::Printf("Record size:  %d\n", st.record_size);
  Out::Printf("Code page:    %s (%s; byte 0x%02X)\n", EscapeControls(st.codepage).c_str(),
              EscapeControls(CodepageSourceText(st.codepage_source)).c_str(), st.codepage_byte);
  if (!st.cpg_file.empty())
    Out::Printf("CPG file:     %s (%s)\n", EscapeControls(st.cpg_file).c_str(),
                st.cpg_codepage.empty() ? "names no code page"
                                        : ("names " + EscapeControls(st.cpg_codepage)).c_str());
  if (st.password_protected)
    Out::Printf("Protection:   password-protected; %s\n",
                password_checked ? "the password given is the table's"
                                 : "read and maintained without the password");
  Out::Printf("Fields:       %zu\n", st.fields.size());
  for (const auto& f : st.fields)
    Out::Printf("  %s %-2s %5d %3d  type %2d  size %5d%s\n",
                PadRight(EscapeControls(f.FieldName), 32).c_str(),
                EscapeControls(f.NativeType).c_str(), f.Length, f.Decimals,
                static_cast<int>(f.FieldType), f.DataSize, f.IsKeyField ? "  key" : "");
  Out::Printf("Indexes:      %zu\n", st.indexes.size());
  for (const auto& ix : st.indexes)
    Out::Printf("  %s fields \"%s\" expression \"%s\"%s%s options %s\n",
                PadRight(EscapeControls(ix.Name), 20).c_str(), EscapeControls(ix.Fields).c_str(),
                EscapeControls(ix.Expression).c_str(), ix.ForExpression.empty() ? "" : " for ",
                EscapeControls(ix.ForExpression).c_str(), IndexOptionsText(ix.Options).c_str());
  for (const auto& w : st.warnings) Out::Printf("Warning:      %s\n", EscapeControls(w).c_str());
}

// Values a dump gave as null because they could not be read: one warning
// per file on standard error, with the first value's reason and the count.
class UnreadableWarnings {
 public:
  void Note(const engine::Record& r) {
    for (const auto& u : r.unreadable) {
      auto& [count, first] = by_file_[u.file];
      if (count++ == 0) first = u.text;
    }
  }
  ~UnreadableWarnings() {
    for (const auto& [file, seen] : by_file_)
      std::fprintf(stderr,
                   "tabledb: warning: %lld value%s stored in %s cannot be read and %s given as "
                   "null; the first: %s\n",
                   static_cast<long long>(seen.first), seen.first == 1 ? "" : "s",
                   EscapeControls(file).c_str(), seen.first == 1 ? "is" : "are",
                   EscapeControls(seen.second).c_str());
  }

 private:
  std::map<std::string, std::pair<int64_t, std::string>> by_file_;
};

}  // namespace

Command AddListCommand(CLI::App& app) {
  auto source = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand(
      "list",
      "table names of a directory or alias (SOURCE; empty: the current directory), "
      "one per line, sorted");
  cmd->add_option("SOURCE", *source, "a directory (with a '/') or an alias name")->type_name("");
  return {cmd, [source] {
            engine::Engine eng;
            for (auto& n : eng.ListTables(*source)) Out::Printf("%s\n", EscapeControls(n).c_str());
            return 0;
          }};
}

Command AddInfoCommand(CLI::App& app) {
  auto args = std::make_shared<TableArgs>();
  auto json = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand(
      "info", "structure: version, counts, code page, fields, indexes, warnings");
  AddTableArgs(cmd, args.get());
  cmd->add_flag("--json", *json, "one JSON object instead of the listing");
  return {cmd, [args, json] {
            auto t = OpenTable(*args, false);
            if (*json) {
              auto j = StructureJson(*t);
              if (args->password_given()) j["password_checked"] = true;
              Out::Printf("%s\n", Json(j).c_str());
            } else {
              PrintInfo(*t, args->password_given());
            }
            return 0;
          }};
}

Command AddDumpCommand(CLI::App& app) {
  auto args = std::make_shared<TableArgs>();
  auto json = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand(
      "dump",
      "the records in file order, one JSON object per line: "
      "{\"recno\", \"deleted\", \"values\": {NAME: value, ...}}; a memo or blob value that "
      "cannot be read is null, with one warning per file on standard error");
  AddTableArgs(cmd, args.get());
  cmd->add_flag("--json", *json,
                "the records as JSON lines (the only form; accepted for symmetry)");
  auto deleted_only = std::make_shared<bool>(false);
  auto* only = cmd->add_flag("--deleted-only", *deleted_only,
                             "only the records marked deleted (those tabledb recall can unmark)");
  auto salvage = std::make_shared<bool>(false);
  cmd->add_flag("--salvage-deleted", *salvage,
                "Paradox: instead of the records, the remains of removed records that the data "
                "blocks still hold past their used part, one JSON object per line with its id "
                "(for tabledb recall --salvage), its block and slot, how sure the reading is and "
                "why; copies of live records and bytes that are no record are left out")
      ->excludes(only);
  return {cmd, [args, json, deleted_only, salvage] {
            auto t = OpenTable(*args, false);
            if (*salvage) {
              PrintRemains(*t);
              return 0;
            }
            const RecordLines lines(t->structure());
            std::string buf;
            buf.reserve(size_t{1} << 17);
            UnreadableWarnings unreadable;  // printed when the dump ends, however it ends
            t->ScanRecords([&](const engine::Record& r) {
              if (*deleted_only && !r.deleted) return true;
              unreadable.Note(r);
              lines.Append(r, &buf);
              if (buf.size() > (1u << 16)) {
                Out::Put(buf);
                buf.clear();
              }
              return true;
            });
            Out::Put(buf);
            return 0;
          }};
}

Command AddCountCommand(CLI::App& app) {
  auto args = std::make_shared<TableArgs>();
  auto* cmd = app.add_subcommand("count", "the number of records not marked deleted");
  AddTableArgs(cmd, args.get());
  return {cmd, [args] {
            auto t = OpenTable(*args, false);
            Out::Printf("%lld\n", static_cast<long long>(t->CountRecords()));
            return 0;
          }};
}

}  // namespace tabledb
