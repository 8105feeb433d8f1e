// core/trim.h: the two trims the readers share.
//
// Contract: TrimBlanks takes spaces, tabs and carriage returns off both ends
// (a line of a settings file, read on any system); TrimPadding takes spaces
// and NULs off the end (the padding of a fixed-width name or field).
// Nothing else is touched: a NUL inside a line stays, as do tabs at a
// field's end.
#pragma once

#include <string>
#include <string_view>

namespace engine::core {

std::string TrimBlanks(std::string_view s);
std::string TrimPadding(std::string s);

}  // namespace engine::core
