// Reading tabledb.ini; see index_settings.h for its rules.
#include "xindex/index_settings.h"

#include "core/keep_setting.h"
#include "core/names.h"
#include "core/yes_no.h"
#include "engine/error.h"

namespace engine::xindex {
namespace {

constexpr uint64_t kMaxSettingsBytes = 1u << 20;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool NamesTable(const std::string& section, const std::string& table_name) {
  return core::EqualsIgnoreCase(section, table_name) ||
         (core::ExtensionOf(section).empty() &&
          core::EqualsIgnoreCase(section, core::StemOf(table_name)));
}

}  // namespace

const IndexSettings::Section* IndexSettings::For(const std::string& table_name) const {
  for (const auto& t : sections)
    if (NamesTable(t.name, table_name)) return &t;
  return nullptr;
}

bool IndexSettings::Lists(const std::string& index_file) const {
  for (const auto& t : sections)
    for (const auto& f : t.index_files)
      if (core::EqualsIgnoreCase(f.file, index_file)) return true;
  return false;
}

IndexSettings ReadIndexSettings(FileSystem& fs, const std::string& dir,
                                const std::vector<std::string>& dir_files) {
  IndexSettings out;
  auto name = core::FindIgnoreCase(dir_files, kSettingsFileName);
  if (!name) return out;
  out.path = JoinPath(dir, *name);
  auto f = fs.Open(out.path, OpenMode::kRead);
  const uint64_t size = f->Size();
  if (size > kMaxSettingsBytes)
    throw Error(ErrorKind::kCorrupt, "The settings file " + out.path + " is too large");
  std::string text(static_cast<size_t>(size), '\0');
  text.resize(f->ReadAt(0, text.data(), text.size()));
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

  int line_no = 0;
  auto fail = [&](const std::string& what) {
    return Error(ErrorKind::kCorrupt, out.path + ", line " + std::to_string(line_no) + ": " + what);
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = Trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    ++line_no;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') throw fail("a table's name must end with ]");
      const std::string table = Trim(line.substr(1, line.size() - 2));
      if (table.empty() || table.find_first_of("/\\") != std::string::npos)
        throw fail("\"" + table + "\" is not the name of a table of this directory");
      for (const auto& t : out.sections)
        if (NamesTable(t.name, table) || NamesTable(table, t.name))
          throw fail("a second section for " + table + " (the first is on line " +
                     std::to_string(t.line) + ")");
      IndexSettings::Section section;
      section.name = table;
      section.line = line_no;
      out.sections.push_back(std::move(section));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) throw fail("expected [TABLE] or INDEX=FILE");
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (core::EqualsIgnoreCase(key, "ALONE")) {
      if (out.sections.empty()) throw fail("ALONE outside a [TABLE] section");
      auto& section = out.sections.back();
      if (section.alone_line)
        throw fail("a second ALONE for " + section.name + " (the first is on line " +
                   std::to_string(section.alone_line) + ")");
      const auto yes = core::ParseYesNo(value);
      if (!yes) throw fail("ALONE=" + value + ": the value must be yes or no");
      section.alone = *yes;
      section.alone_line = line_no;
      continue;
    }
    if (const auto which = core::IsKeepKey(key); which != core::KeepKey::kNone) {
      if (out.sections.empty()) throw fail(key + " outside a [TABLE] section");
      auto& section = out.sections.back();
      auto& slot = which == core::KeepKey::kCount ? section.keep : section.keep_days;
      if (slot) throw fail("a second " + key + " for " + section.name);
      slot = core::ParseKeepNumber(value);
      if (!slot)
        throw fail(key + "=" + value + ": the value must be a whole number from 0 to 100000");
      continue;
    }
    if (!core::EqualsIgnoreCase(key, "INDEX"))
      throw fail("unknown setting " + key + " (INDEX, ALONE, KEEP and KEEP_DAYS are known)");
    if (out.sections.empty()) throw fail("INDEX outside a [TABLE] section");
    if (value.empty() || value == "." || value == ".." ||
        value.find_first_of("/\\") != std::string::npos || value.find('\0') != std::string::npos)
      throw fail("\"" + value + "\" is not a file name of this directory");
    out.sections.back().index_files.push_back({value, line_no});
  }
  return out;
}

}  // namespace engine::xindex
