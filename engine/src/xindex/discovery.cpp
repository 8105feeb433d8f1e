// Which index files belong to a table; see discovery.h for the contract.
#include "xindex/discovery.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/names.h"
#include "engine/error.h"
#include "xindex/discovery_fit.h"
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
                            ") is no index file (.MDX, .CDX, .NSX, .IDX, .NDX or .NTX)");
    return;
  }
  AddOnce(out->files, {*on_disk, *kind});
}

// Entries with an index file's name that are no regular file (a named
// pipe, a device, a directory): never opened, always named.  Under a name
// of the table's own index files the table names them itself (a blocker);
// under another name whose they are cannot be told.
void NameOddEntries(FileSystem& fs, const XTable& table, IndexDiscovery* out) {
  const std::string stem = core::StemOf(table.name);
  for (const auto& name : table.odd_entries) {
    if (!IndexKindOfName(name) || core::EqualsIgnoreCase(core::StemOf(name), stem)) continue;
    const std::string path = JoinPath(table.dir, name);
    FileStat st;
    const FileType type = fs.Stat(path, &st) ? st.type : FileType::kOther;
    if (type == FileType::kRegular) continue;  // a link to a file: listed with the files
    out->warnings.push_back("The file " + path + " is " + core::DescribeFileType(type) +
                            ", not an index file; whether it belongs to " + table.name +
                            " is not known");
  }
}

// The search among the files named after no table and listed by no
// section of tabledb.ini.
class Search {
 public:
  Search(FileSystem& fs, const SearchTable& self, const IndexSettings& settings,
         const SiblingTable& sibling, IndexDiscovery* out)
      : fs_(fs), self_(self), settings_(settings), sibling_(sibling), out_(out) {}

  void Run() {
    std::set<std::string> table_stems;
    for (const auto& f : self_.table.dir_files)
      if (IsTableFile(f)) table_stems.insert(core::UpperAscii(core::StemOf(f)));
    std::vector<std::string> candidates = self_.table.dir_files;  // in name order
    std::sort(candidates.begin(), candidates.end());
    for (const auto& f : candidates) {
      auto kind = IndexKindOfName(f);
      if (!kind || table_stems.count(core::UpperAscii(core::StemOf(f))) || settings_.Lists(f))
        continue;
      Consider({f, *kind});
    }
  }

 private:
  const XTable& table() const { return self_.table; }

  // Another table of the directory, read on first need.
  const std::optional<SearchTable>& SiblingOf(const std::string& name) {
    auto it = siblings_.find(name);
    if (it == siblings_.end()) {
      std::optional<SearchTable> t;
      try {
        t = sibling_(name);
      } catch (const Error&) {
        // A table that cannot be read claims no index file.
      }
      it = siblings_.emplace(name, std::move(t)).first;
    }
    return it->second;
  }

  void Consider(const IndexFile& f) {
    ParsedIndex px;
    try {
      px = ReadIndexDefinitions(fs_, table(), f);
    } catch (const Error& e) {
      out_->warnings.push_back(std::string(e.what()) + "; whether it belongs to " + table().name +
                               " is not known");
      return;
    }
    const TableFit fit = FitOf(table(), px);
    if (fit.kind == TableFit::kNone) return;
    // The other tables it fits, and those it fits fully.
    std::vector<std::string> also;
    std::vector<TableWithRecords> full = {{&table(), self_.record}};
    for (const auto& other : table().dir_files) {
      if (other == table().name || core::UpperAscii(core::ExtensionOf(other)) != ".DBF" ||
          settings_.For(other))
        continue;
      const auto& t = SiblingOf(other);
      if (!t) continue;
      const TableFit theirs = FitOf(t->table, px);
      if (theirs.kind == TableFit::kNone) continue;
      also.push_back(other);
      if (theirs.kind == TableFit::kFits) full.push_back({&t->table, t->record});
    }
    if (also.empty()) {
      AddOnce(out_->files, f);
      return;
    }
    if (fit.kind == TableFit::kFits) {
      const std::vector<size_t> holds = TablesItHolds(fs_, f, px, full);
      if (holds.size() == 1) {
        if (holds[0] == 0) AddOnce(out_->files, f);
        return;  // its entries are another table's records
      }
    }
    std::sort(also.begin(), also.end());
    also.insert(also.begin(), table().name);
    const std::string why =
        fit.kind == TableFit::kFits
            ? "its entries do not tell them apart"
            : "the engine cannot evaluate " + NamesList(fit.functions) + "() to tell them apart";
    out_->blockers.push_back(
        "The index file " + JoinPath(table().dir, f.name) + " fits the tables " + NamesList(also) +
        ", and which one it belongs to is not known (" + why + "): list it under its table in " +
        kSettingsFileName + " beside the tables (or name it with tabledb --index)");
  }

  FileSystem& fs_;
  const SearchTable& self_;
  const IndexSettings& settings_;
  const SiblingTable& sibling_;
  IndexDiscovery* out_;
  std::map<std::string, std::optional<SearchTable>> siblings_;
};

}  // namespace

IndexDiscovery DiscoverIndexes(FileSystem& fs, const SearchTable& self,
                               const std::optional<std::vector<std::string>>& named,
                               const SiblingTable& sibling) {
  const XTable& table = self.table;
  IndexDiscovery out;
  out.files = ListIndexFiles(table);
  NameOddEntries(fs, table, &out);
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
  Search(fs, self, settings, sibling, &out).Run();
  return out;
}

}  // namespace engine::xindex
