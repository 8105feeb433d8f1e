// Reading the alias file (see aliases.h for its rules).
#include "catalog/aliases.h"

#include <fmt/format.h>

#include "core/ini_lines.h"
#include "core/keep_setting.h"
#include "core/names.h"
#include "core/small_file.h"
#include "core/yes_no.h"
#include "engine/error.h"

namespace engine::catalog {
namespace {

// The alias file's text; empty when there is none.
std::string ReadAliasText(FileSystem& fs, const std::string& file) {
  FileStat st;
  if (!fs.Stat(file, &st)) return std::string();
  if (st.type != FileType::kRegular)
    throw Error(ErrorKind::kInvalid,
                fmt::format("{} is {}, not an alias file", file, core::DescribeFileType(st.type)));
  auto text = core::ReadSmallFile(*fs.Open(file, OpenMode::kRead), 16u << 20);
  if (!text) throw Error(ErrorKind::kCorrupt, "Alias file too large: " + file);
  return *text;
}

// KEEP= or KEEP_DAYS= into `count` or `days`; false when `key` is neither.
// `fail` makes the error of a bad or second value.
template <typename Fail>
bool TakeKeep(const std::string& key, const std::string& value, std::optional<int>& count,
              std::optional<int>& days, const std::string& whose, Fail fail) {
  const auto which = core::IsKeepKey(key);
  if (which == core::KeepKey::kNone) return false;
  auto& slot = which == core::KeepKey::kCount ? count : days;
  if (slot) throw fail(fmt::format("a second {}{}", key, whose));
  slot = core::ParseKeepNumber(value);
  if (!slot)
    throw fail(fmt::format("{}={}: the value must be a whole number from 0 to 100000", key, value));
  return true;
}

// One NAME=VALUE line of the section `alias`.
void TakeParameter(const core::IniLines& lines, const std::string& key, const std::string& value,
                   Alias& alias) {
  auto fail = [&](const std::string& what) { return lines.Fail(what); };
  const int line_no = lines.number();
  if (key.empty()) throw fail("empty parameter name");
  TakeKeep(key, value, alias.keep, alias.keep_days, " for " + alias.name, fail);
  if (core::EqualsIgnoreCase(key, "PATH")) {
    if (!alias.path.empty()) throw fail("a second PATH for " + alias.name);
    if (value.empty()) throw fail("empty PATH for " + alias.name);
    alias.path = value;
  }
  if (core::EqualsIgnoreCase(key, "CODEPAGE")) {
    if (alias.codepage_line) throw fail("a second CODEPAGE for " + alias.name);
    if (value.empty()) throw fail("empty CODEPAGE for " + alias.name);
    alias.codepage = value;
    alias.codepage_line = line_no;
  }
  if (core::EqualsIgnoreCase(key, "MAINTAIN")) {
    if (alias.maintain_line) throw fail("a second MAINTAIN for " + alias.name);
    alias.maintain = value;
    alias.maintain_line = line_no;
  }
  if (core::EqualsIgnoreCase(key, "ALONE")) {
    if (alias.alone_line) throw fail("a second ALONE for " + alias.name);
    const auto yes = core::ParseYesNo(value);
    if (!yes) throw fail(fmt::format("ALONE={}: the value must be yes or no", value));
    alias.alone = *yes;
    alias.alone_line = line_no;
  }
  alias.params.emplace_back(key, value);
}

}  // namespace

AliasDefaults LoadAliasDefaults(FileSystem& fs, const std::string& file) {
  AliasDefaults out;
  const std::string text = ReadAliasText(fs, file);
  core::IniLines lines(file, text);
  auto fail = [&](const std::string& what) { return lines.Fail(what); };
  while (lines.Next()) {
    if (lines.IsSection()) break;
    std::string key, value;
    if (!lines.Setting(&key, &value)) continue;  // LoadAliases reports it
    TakeKeep(key, value, out.keep, out.keep_days, "", fail);
  }
  return out;
}

std::vector<Alias> LoadAliases(FileSystem& fs, const std::string& file) {
  std::vector<Alias> out;
  const std::string text = ReadAliasText(fs, file);
  if (text.empty()) return out;
  AliasDefaults defaults;  // checked here as LoadAliasDefaults reads them

  // A NUL would cut a path short where the system takes it.
  core::IniLines lines(file, text, "a NUL byte (the alias file must be plain text)");
  auto fail = [&](const std::string& what) { return lines.Fail(what); };
  while (lines.Next()) {
    if (lines.IsSection()) {
      const auto name = lines.SectionName();
      if (!name) throw fail("a section name must end with ]");
      if (name->empty()) throw fail("empty alias name");
      if (name->find_first_of("/\\:") != std::string::npos)
        throw fail("an alias name may not contain / \\ or :");
      for (const auto& a : out)
        if (core::EqualsIgnoreCase(a.name, *name)) throw fail("duplicate alias " + *name);
      Alias alias;
      alias.name = *name;
      alias.line = lines.number();
      out.push_back(std::move(alias));
      continue;
    }
    std::string key, value;
    if (!lines.Setting(&key, &value)) throw fail("expected NAME=VALUE");
    if (!out.empty()) {
      TakeParameter(lines, key, value, out.back());
      continue;
    }
    // Above the first section: the defaults for every table.
    if (core::IsKeepKey(key) == core::KeepKey::kNone)
      throw fail(
          "a parameter outside any [alias] section (only KEEP and "
          "KEEP_DAYS may stand there)");
    TakeKeep(key, value, defaults.keep, defaults.keep_days, "", fail);
  }
  return out;
}

}  // namespace engine::catalog
