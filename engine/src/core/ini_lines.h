// core/ini_lines.h: the lines of a settings file in the INI style (the
// alias file, tabledb.ini).
//
// Contract: IniLines walks `text` line by line (a line ends at LF; a CR
// before it is a blank), numbering the lines from 1; a UTF-8 byte order mark
// at the start of the text is skipped.  Next() moves to the next line that
// is neither blank nor a comment (';' or '#' first) and returns false at the
// end; line() is that line with spaces, tabs and CRs trimmed off both ends.
// With `nul_error` set, a line holding a NUL byte (a comment too) is the
// error Fail(nul_error), thrown by Next().  Fail(what) is the kCorrupt
// error "FILE, line N: WHAT" for the current line: the one text every
// settings error has.  What a section or a setting means is the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace engine::core {

class IniLines {
 public:
  IniLines(std::string file, std::string_view text, std::string nul_error = std::string());

  bool Next();
  int number() const { return number_; }
  const std::string& line() const { return line_; }

  // The line begins a section ("[").
  bool IsSection() const { return !line_.empty() && line_[0] == '['; }
  // The section's name between [ and ], trimmed; none when there is no ].
  std::optional<std::string> SectionName() const;
  // KEY=VALUE split at the first '=', both trimmed; false without '='.
  bool Setting(std::string* key, std::string* value) const;

  Error Fail(const std::string& what) const;

 private:
  std::string file_;
  std::string_view text_;
  std::string nul_error_;
  size_t pos_ = 0;
  int number_ = 0;
  std::string line_;
};

}  // namespace engine::core
