// Reading tabledb.ini; see index_settings.h for its rules.
#include "xindex/index_settings.h"

#include <fmt/format.h>

#include "core/ini_lines.h"
#include "core/keep_setting.h"
#include "core/names.h"
#include "core/small_file.h"
#include "core/yes_no.h"
#include "engine/error.h"

namespace engine::xindex {
namespace {

constexpr uint64_t kMaxSettingsBytes = 1u << 20;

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

namespace {

// The file's text, read whole.
std::string ReadSettingsText(FileSystem& fs, const std::string& path) {
  auto text = core::ReadSmallFile(*fs.Open(path, OpenMode::kRead), kMaxSettingsBytes);
  if (!text)
    throw Error(ErrorKind::kCorrupt, fmt::format("The settings file {} is too large", path));
  return *text;
}

// A "[TABLE]" line: a new section.
void TakeSection(const core::IniLines& lines, IndexSettings& out) {
  auto fail = [&](const std::string& what) { return lines.Fail(what); };
  const auto table = lines.SectionName();
  if (!table) throw fail("a table's name must end with ]");
  if (table->empty() || table->find_first_of("/\\") != std::string::npos)
    throw fail(fmt::format("\"{}\" is not the name of a table of this directory", *table));
  for (const auto& t : out.sections)
    if (NamesTable(t.name, *table) || NamesTable(*table, t.name))
      throw fail(fmt::format("a second section for {} (the first is on line {})", *table, t.line));
  IndexSettings::Section section;
  section.name = *table;
  section.line = lines.number();
  out.sections.push_back(std::move(section));
}

// A KEY=VALUE line of the current section.
void TakeSetting(const core::IniLines& lines, const std::string& key, const std::string& value,
                 IndexSettings& out) {
  auto fail = [&](const std::string& what) { return lines.Fail(what); };
  if (core::EqualsIgnoreCase(key, "ALONE")) {
    if (out.sections.empty()) throw fail("ALONE outside a [TABLE] section");
    auto& section = out.sections.back();
    if (section.alone_line)
      throw fail(fmt::format("a second ALONE for {} (the first is on line {})", section.name,
                             section.alone_line));
    const auto yes = core::ParseYesNo(value);
    if (!yes) throw fail(fmt::format("ALONE={}: the value must be yes or no", value));
    section.alone = *yes;
    section.alone_line = lines.number();
    return;
  }
  if (const auto which = core::IsKeepKey(key); which != core::KeepKey::kNone) {
    if (out.sections.empty()) throw fail(key + " outside a [TABLE] section");
    auto& section = out.sections.back();
    auto& slot = which == core::KeepKey::kCount ? section.keep : section.keep_days;
    if (slot) throw fail(fmt::format("a second {} for {}", key, section.name));
    slot = core::ParseKeepNumber(value);
    if (!slot)
      throw fail(
          fmt::format("{}={}: the value must be a whole number from 0 to 100000", key, value));
    return;
  }
  if (!core::EqualsIgnoreCase(key, "INDEX"))
    throw fail(fmt::format("unknown setting {} (INDEX, ALONE, KEEP and KEEP_DAYS are known)", key));
  if (out.sections.empty()) throw fail("INDEX outside a [TABLE] section");
  if (value.empty() || value == "." || value == ".." ||
      value.find_first_of("/\\") != std::string::npos || value.find('\0') != std::string::npos)
    throw fail(fmt::format("\"{}\" is not a file name of this directory", value));
  out.sections.back().index_files.push_back({value, lines.number()});
}

}  // namespace

IndexSettings ReadIndexSettings(FileSystem& fs, const std::string& dir,
                                const std::vector<std::string>& dir_files) {
  IndexSettings out;
  auto name = core::FindIgnoreCase(dir_files, kSettingsFileName);
  if (!name) return out;
  out.path = JoinPath(dir, *name);
  const std::string text = ReadSettingsText(fs, out.path);
  core::IniLines lines(out.path, text);
  while (lines.Next()) {
    if (lines.IsSection()) {
      TakeSection(lines, out);
      continue;
    }
    std::string key, value;
    if (!lines.Setting(&key, &value)) throw lines.Fail("expected [TABLE] or INDEX=FILE");
    TakeSetting(lines, key, value, out);
  }
  return out;
}

}  // namespace engine::xindex
