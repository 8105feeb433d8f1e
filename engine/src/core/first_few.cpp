// Lists cut to their first few; see first_few.h for the contract.
#include "core/first_few.h"

#include <fmt/format.h>

namespace engine::core {

std::string AndMore(uint64_t more, std::string_view what) {
  return fmt::format("... and {} more: {}", more, what);
}

void CappedFindings::At(const std::string& kind, Severity s, int64_t record,
                        const std::string& field, std::string text) {
  Count* n = nullptr;
  for (auto& c : counts_)
    if (c.kind == kind) n = &c;
  if (!n) {
    counts_.push_back({kind, s, 0});
    n = &counts_.back();
  }
  if (n->n++ < kFirstFew) out_.At(s, record, field, std::move(text));
}

void CappedFindings::Finish() {
  for (auto& c : counts_)
    if (c.n > kFirstFew) out_.Add(c.severity, AndMore(c.n - kFirstFew, c.kind));
}

}  // namespace engine::core
