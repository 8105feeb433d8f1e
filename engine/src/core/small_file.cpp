// Small files read whole; see small_file.h for the contract.
#include "core/small_file.h"

#include <algorithm>

namespace engine::core {
namespace {

std::string ReadFirst(File& f, uint64_t n) {
  std::string s(static_cast<size_t>(n), '\0');
  s.resize(f.ReadAt(0, s.data(), s.size()));
  return s;
}

}  // namespace

std::string ReadHead(File& f, uint64_t n) { return ReadFirst(f, std::min(f.Size(), n)); }

std::optional<std::string> ReadSmallFile(File& f, uint64_t most) {
  const uint64_t size = f.Size();
  if (size > most) return std::nullopt;
  return ReadFirst(f, size);
}

}  // namespace engine::core
