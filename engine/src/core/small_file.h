// core/small_file.h: a small file read whole, or the first bytes of one.
//
// Contract: ReadHead(f, n) is the first n bytes of `f` (fewer when it is
// shorter), read from offset 0 in one ReadAt.  ReadSmallFile(f, most) is all
// of `f` when it holds at most `most` bytes, and nothing when it holds more:
// the caller says what a file that large means (an error, or not one of
// its own).  Both throw the File's errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/filesystem.h"

namespace engine::core {

std::string ReadHead(File& f, uint64_t n);
std::optional<std::string> ReadSmallFile(File& f, uint64_t most);

}  // namespace engine::core
