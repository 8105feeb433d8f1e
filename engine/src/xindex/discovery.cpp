// Which index files belong to a table; see discovery.h for the contract.
#include "xindex/discovery.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/names.h"
#include "engine/error.h"
#include "xindex/index_model.h"
#include "xindex/index_settings.h"

namespace engine::xindex {
namespace {

bool IsTableFile(const std::string& name) {
  const std::string ext = core::UpperAscii(core::ExtensionOf(name));
  return ext == ".DBF" || ext == ".DB";
}

void AddOnce(std::vector<IndexFile>& files, IndexFile f) {
  for (const auto& g : files)
    if (g.name == f.name) return;
  files.push_back(std::move(f));
}

std::string NamesList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

// A file named outright; `where` says who named it, for messages.
void TakeNamed(const XTable& table, const std::string& n, const std::string& where,
               IndexDiscovery* out) {
  auto on_disk = core::FindIgnoreCase(table.dir_files, n);
  if (!on_disk) {
    out->warnings.push_back("The index file " + JoinPath(table.dir, n) + " named for " +
                            table.name + " (" + where + ") does not exist");
    return;
  }
  auto kind = IndexKindOfName(*on_disk);
  if (!kind) {
    out->blockers.push_back("The file " + JoinPath(table.dir, *on_disk) + " named as an index of " +
                            table.name + " (" + where +
                            ") is no index file (.MDX, .CDX, .IDX, .NDX or .NTX)");
    return;
  }
  AddOnce(out->files, {*on_disk, *kind});
}

}  // namespace

IndexDiscovery DiscoverIndexes(FileSystem& fs, const XTable& table,
                               const std::optional<std::vector<std::string>>& named,
                               const SiblingTable& sibling) {
  IndexDiscovery out;
  out.files = ListIndexFiles(table);
  if (named) {
    for (const auto& n : *named) TakeNamed(table, n, "as the open was asked", &out);
    return out;
  }
  IndexSettings settings;
  try {
    settings = ReadIndexSettings(fs, table.dir, table.dir_files);
  } catch (const Error& e) {
    out.blockers.push_back(std::string(e.what()) +
                           "; until it is mended, which index files belong to " + table.name +
                           " is not known");
    return out;
  }
  if (const auto* own = settings.For(table.name)) {
    for (const auto& listed : own->index_files)
      TakeNamed(table, listed.file, settings.path + ", line " + std::to_string(listed.line), &out);
    return out;
  }

  // The search: files named after no table and listed by no section.
  std::set<std::string> table_stems;
  for (const auto& f : table.dir_files)
    if (IsTableFile(f)) table_stems.insert(core::UpperAscii(core::StemOf(f)));
  std::map<std::string, std::optional<XTable>> siblings;  // read on first need
  auto sibling_of = [&](const std::string& name) -> const std::optional<XTable>& {
    auto it = siblings.find(name);
    if (it == siblings.end()) {
      std::optional<XTable> t;
      try {
        t = sibling(name);
      } catch (const Error&) {
        // A table that cannot be read claims no index file.
      }
      it = siblings.emplace(name, std::move(t)).first;
    }
    return it->second;
  };
  std::vector<std::string> candidates = table.dir_files;  // in name order, for stable lists
  std::sort(candidates.begin(), candidates.end());
  for (const auto& f : candidates) {
    auto kind = IndexKindOfName(f);
    if (!kind || table_stems.count(core::UpperAscii(core::StemOf(f))) || settings.Lists(f))
      continue;
    ParsedIndex px;
    try {
      px = ReadIndexDefinitions(fs, table, {f, *kind});
    } catch (const Error&) {
      continue;  // whose it is cannot be told
    }
    if (px.tags.empty() || !FitsTable(table, px)) continue;
    std::vector<std::string> also;
    for (const auto& other : table.dir_files) {
      if (other == table.name || core::UpperAscii(core::ExtensionOf(other)) != ".DBF" ||
          settings.For(other))
        continue;
      const auto& t = sibling_of(other);
      if (t && FitsTable(*t, px)) also.push_back(other);
    }
    if (also.empty()) {
      AddOnce(out.files, {f, *kind});
      continue;
    }
    std::sort(also.begin(), also.end());
    also.insert(also.begin(), table.name);
    out.blockers.push_back(
        "The index file " + JoinPath(table.dir, f) + " fits the tables " + NamesList(also) +
        ", and which one it belongs to is not known: list it under its "
        "table in " +
        kSettingsFileName + " beside the tables (or name it with tabledb --index)");
  }
  return out;
}

}  // namespace engine::xindex
