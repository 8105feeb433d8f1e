// Sorting out a check's findings for a repair (core/finding_sort.h).
#include "core/finding_sort.h"

#include <algorithm>

namespace engine::core {

SortedFindings SortOutFindings(const std::vector<Finding>& findings,
                               const std::vector<std::string>& index_paths) {
  SortedFindings out;
  for (const auto& f : findings) {
    const bool of_index =
        std::find(index_paths.begin(), index_paths.end(), f.file) != index_paths.end();
    if (of_index && f.severity != Severity::kNote) {
      if (out.first_index_finding.empty()) out.first_index_finding = f.text;
      continue;
    }
    out.rest.push_back(f);
  }
  return out;
}

}  // namespace engine::core
