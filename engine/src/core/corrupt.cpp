// The errors of damaged files; see corrupt.h for the contract.
#include "core/corrupt.h"

#include <fmt/format.h>

namespace engine::core {

Error CorruptFile(const std::string& path, const std::string& what) {
  return Error(ErrorKind::kCorrupt, fmt::format("{}: {}", path, what));
}

void ThrowCorruptFile(const std::string& path, const std::string& what) {
  throw CorruptFile(path, what);
}

void ThrowCorruptIndex(const std::string& file, const std::string& what) {
  throw Error(ErrorKind::kCorrupt, fmt::format("The index file {} is damaged: {}", file, what));
}

}  // namespace engine::core
