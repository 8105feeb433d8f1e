// The summary line of a salvage: see salvage_summary.h.
#include "core/salvage_summary.h"

#include <fmt/format.h>

namespace engine::core {

std::string SalvageSummary(const std::string& file, int64_t kept, size_t lost) {
  return fmt::format(
      "{}: written anew with the {} value{} that can be read; {} that cannot {} left empty", file,
      kept, kept == 1 ? "" : "s", lost, lost == 1 ? "is" : "are");
}

}  // namespace engine::core
