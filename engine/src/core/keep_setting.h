// The settings of earlier generations in the engine's INI files (aliases.ini
// and tabledb.ini): KEEP=N, how many generations of a table a step keeps
// (0 keeps none), and KEEP_DAYS=N, for how many days (0: no limit by age).
//
// Contract: ParseKeepNumber gives the number of such a value (a whole
// number from 0 to kMaxKeep), or std::nullopt for anything else, which the
// caller reports with its line; IsKeepKey tells the two keys (any letter
// case) and says which.
#pragma once

#include <optional>
#include <string>

#include "core/names.h"

namespace engine::core {

inline constexpr int kMaxKeep = 100000;

inline std::optional<int> ParseKeepNumber(const std::string& value) {
  if (value.empty() || value.size() > 6 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int n = std::stoi(value);
  if (n > kMaxKeep) return std::nullopt;
  return n;
}

enum class KeepKey { kNone, kCount, kDays };

inline KeepKey IsKeepKey(const std::string& key) {
  if (EqualsIgnoreCase(key, "KEEP")) return KeepKey::kCount;
  if (EqualsIgnoreCase(key, "KEEP_DAYS")) return KeepKey::kDays;
  return KeepKey::kNone;
}

}  // namespace engine::core
