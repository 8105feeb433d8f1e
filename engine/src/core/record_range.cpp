// The checked range of a random read of records (see record_range.h).
#include "core/record_range.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/error.h"

namespace engine::core {

int64_t RecordsInRange(const std::string& path, int64_t first, int64_t count, int64_t stored) {
  if (first < 1)
    throw Error(
        ErrorKind::kInvalid,
        fmt::format("{}: there is no record {} (records are numbered from 1)", path, first));
  if (count < 0)
    throw Error(ErrorKind::kInvalid, fmt::format("{}: cannot read {} records", path, count));
  if (first > stored) return 0;
  return std::min(count, stored - first + 1);
}

}  // namespace engine::core
