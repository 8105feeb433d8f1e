// Text from tables and paths, made safe to print on a terminal or to write
// as one line of a log.
//
// Contract: EscapeControls(text) returns `text` with every control
// character written as the bytes that make it, each as "\xNN" (upper-case
// hex): C0 controls (0x00-0x1F: ESC, BEL, newline, tab, ...), DEL (0x7F)
// and the C1 controls U+0080-U+009F in their UTF-8 form ("\xC2\x9B"), which
// terminals would act on; and every byte that is not UTF-8, as verify's
// findings show them.  Everything else, other scripts included, is left as
// it is.
#pragma once

#include <string>
#include <string_view>

namespace engine::core {

std::string EscapeControls(std::string_view text);

}  // namespace engine::core
