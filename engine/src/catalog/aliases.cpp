// Reading the alias file (see aliases.h for its rules).
#include "catalog/aliases.h"

#include "core/keep_setting.h"
#include "core/names.h"
#include "core/yes_no.h"
#include "engine/error.h"

namespace engine::catalog {
namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// The alias file's text; empty when there is none.
std::string ReadAliasText(FileSystem& fs, const std::string& file) {
  FileStat st;
  if (!fs.Stat(file, &st)) return std::string();
  if (st.type != FileType::kRegular)
    throw Error(ErrorKind::kInvalid,
                file + " is " + core::DescribeFileType(st.type) + ", not an alias file");
  auto f = fs.Open(file, OpenMode::kRead);
  uint64_t size = f->Size();
  if (size > (16u << 20)) throw Error(ErrorKind::kCorrupt, "Alias file too large: " + file);
  std::string text(size, '\0');
  text.resize(f->ReadAt(0, text.data(), text.size()));
  return text;
}

// KEEP= or KEEP_DAYS= into `count` or `days`; false when `key` is neither.
// `fail` makes the error of a bad or second value.
template <typename Fail>
bool TakeKeep(const std::string& key, const std::string& value, std::optional<int>& count,
              std::optional<int>& days, const std::string& whose, Fail fail) {
  const auto which = core::IsKeepKey(key);
  if (which == core::KeepKey::kNone) return false;
  auto& slot = which == core::KeepKey::kCount ? count : days;
  if (slot) throw fail("a second " + key + whose);
  slot = core::ParseKeepNumber(value);
  if (!slot) throw fail(key + "=" + value + ": the value must be a whole number from 0 to 100000");
  return true;
}

}  // namespace

AliasDefaults LoadAliasDefaults(FileSystem& fs, const std::string& file) {
  AliasDefaults out;
  const std::string text = ReadAliasText(fs, file);
  size_t pos = 0;
  int line_no = 0;
  auto fail = [&](const std::string& what) {
    return Error(ErrorKind::kCorrupt, file + ", line " + std::to_string(line_no) + ": " + what);
  };
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = Trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (++line_no == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line = Trim(line.substr(3));
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') break;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;  // LoadAliases reports it
    TakeKeep(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), out.keep, out.keep_days, "",
             fail);
  }
  return out;
}

std::vector<Alias> LoadAliases(FileSystem& fs, const std::string& file) {
  std::vector<Alias> out;
  const std::string text = ReadAliasText(fs, file);
  if (text.empty()) return out;
  AliasDefaults defaults;  // checked here as LoadAliasDefaults reads them

  size_t pos = 0;
  int line_no = 0;
  auto fail = [&](int n, const std::string& what) {
    return Error(ErrorKind::kCorrupt, file + ", line " + std::to_string(n) + ": " + what);
  };
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = Trim(text.substr(pos, nl - pos));
    ++line_no;
    pos = nl + 1;
    if (line_no == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line = Trim(line.substr(3));
    // A NUL would cut a path short where the system takes it.
    if (line.find('\0') != std::string::npos)
      throw fail(line_no, "a NUL byte (the alias file must be plain text)");
    if (line.empty() || line[0] == ';' || line[0] == '#') {
      if (nl == text.size()) break;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') throw fail(line_no, "a section name must end with ]");
      std::string name = Trim(line.substr(1, line.size() - 2));
      if (name.empty()) throw fail(line_no, "empty alias name");
      if (name.find_first_of("/\\:") != std::string::npos)
        throw fail(line_no, "an alias name may not contain / \\ or :");
      for (const auto& a : out)
        if (core::EqualsIgnoreCase(a.name, name)) throw fail(line_no, "duplicate alias " + name);
      Alias alias;
      alias.name = name;
      alias.line = line_no;
      out.push_back(std::move(alias));
    } else {
      auto eq = line.find('=');
      if (eq == std::string::npos) throw fail(line_no, "expected NAME=VALUE");
      std::string key = Trim(line.substr(0, eq));
      std::string value = Trim(line.substr(eq + 1));
      if (out.empty()) {
        // Above the first section: the defaults for every table.
        if (core::IsKeepKey(key) == core::KeepKey::kNone)
          throw fail(line_no,
                     "a parameter outside any [alias] section (only KEEP and "
                     "KEEP_DAYS may stand there)");
        auto top_fail = [&](const std::string& what) { return fail(line_no, what); };
        TakeKeep(key, value, defaults.keep, defaults.keep_days, "", top_fail);
        continue;
      }
      if (key.empty()) throw fail(line_no, "empty parameter name");
      auto keep_fail = [&](const std::string& what) { return fail(line_no, what); };
      TakeKeep(key, value, out.back().keep, out.back().keep_days, " for " + out.back().name,
               keep_fail);
      if (core::EqualsIgnoreCase(key, "PATH")) {
        if (!out.back().path.empty()) throw fail(line_no, "a second PATH for " + out.back().name);
        if (value.empty()) throw fail(line_no, "empty PATH for " + out.back().name);
        out.back().path = value;
      }
      if (core::EqualsIgnoreCase(key, "CODEPAGE")) {
        if (out.back().codepage_line)
          throw fail(line_no, "a second CODEPAGE for " + out.back().name);
        if (value.empty()) throw fail(line_no, "empty CODEPAGE for " + out.back().name);
        out.back().codepage = value;
        out.back().codepage_line = line_no;
      }
      if (core::EqualsIgnoreCase(key, "MAINTAIN")) {
        if (out.back().maintain_line)
          throw fail(line_no, "a second MAINTAIN for " + out.back().name);
        out.back().maintain = value;
        out.back().maintain_line = line_no;
      }
      if (core::EqualsIgnoreCase(key, "ALONE")) {
        if (out.back().alone_line) throw fail(line_no, "a second ALONE for " + out.back().name);
        const auto yes = core::ParseYesNo(value);
        if (!yes) throw fail(line_no, "ALONE=" + value + ": the value must be yes or no");
        out.back().alone = *yes;
        out.back().alone_line = line_no;
      }
      out.back().params.emplace_back(key, value);
    }
    if (nl == text.size()) break;
  }
  return out;
}

}  // namespace engine::catalog
