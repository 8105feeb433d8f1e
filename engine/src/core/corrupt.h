// core/corrupt.h: the error of a file that does not follow its format.
//
// Contract: every reader reports a damaged file with these, so the texts
// keep one shape.  CorruptFile(path, what) is the kCorrupt error
// "PATH: WHAT" (`what` starts in lower case and says what is wrong);
// ThrowCorruptFile throws it.  ThrowCorruptIndex throws the kCorrupt error
// "The index file FILE is damaged: WHAT" of the index readers.
#pragma once

#include <string>

#include "engine/error.h"

namespace engine::core {

Error CorruptFile(const std::string& path, const std::string& what);
[[noreturn]] void ThrowCorruptFile(const std::string& path, const std::string& what);
[[noreturn]] void ThrowCorruptIndex(const std::string& file, const std::string& what);

}  // namespace engine::core
