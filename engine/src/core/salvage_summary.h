// The summary line of a memo or blob file's salvage, alike for every
// format: how many values the new file holds and how many are left empty.
//
// Contract: SalvageSummary(file, kept, lost) gives
// "FILE: written anew with the N value(s) that can be read; M that cannot
// is/are left empty".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine::core {

std::string SalvageSummary(const std::string& file, int64_t kept, size_t lost);

}  // namespace engine::core
