// Code page names as users write them ("852", "cp852", "IBM852",
// "windows-1250", "Shift_JIS") turned into the one name the engine uses.
//
// Contract: CanonicalCodepage returns the engine's name of the code page
// (upper case; "CPnnn" for DOS and Windows pages, "GBK" for 936, "BIG5" for
// 950, "CP932" for Shift-JIS), or any other name iconv knows, upper-cased.
// An empty or unknown name is an Error (kInvalid) that names it.
#pragma once

#include <string>
#include <string_view>

namespace engine::core {

std::string CanonicalCodepage(std::string_view name);

}  // namespace engine::core
