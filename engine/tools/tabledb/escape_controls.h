// Text from tables and paths, made safe to print on a terminal.
//
// Contract: EscapeControls(text) is engine::core::EscapeControls (every
// control character and every byte that is not UTF-8 written as "\xNN";
// see engine/src/core/controls.h).  Every line of text tabledb prints that
// holds a table's or a path's text goes through it (names, paths,
// expressions, warnings, error messages, findings); JSON output escapes
// controls itself and does not.
#pragma once

#include <string>
#include <string_view>

namespace tabledb {

std::string EscapeControls(std::string_view text);

}  // namespace tabledb
