// Findings of a check: the report's helpers and the sink (core/findings.h).
#include "core/findings.h"

namespace engine {

const char* SeverityName(Severity s) {
  switch (s) {
    case Severity::kDamage:
      return "damage";
    case Severity::kHazard:
      return "hazard";
    case Severity::kNote:
      return "note";
  }
  return "damage";
}

bool VerifyReport::ok() const {
  for (const auto& f : findings)
    if (f.severity != Severity::kNote) return false;
  return true;
}

std::string VerifyReport::Text() const {
  std::string out;
  for (const auto& f : findings) out += f.text + "\n";
  return out;
}

std::vector<const Finding*> VerifyReport::Of(Severity s) const {
  std::vector<const Finding*> out;
  for (const auto& f : findings)
    if (f.severity == s) out.push_back(&f);
  return out;
}

namespace core {

void Findings::At(Severity s, int64_t record, std::string field, std::string text) const {
  Finding f;
  f.severity = s;
  f.file = file_;
  f.record = record;
  f.field = std::move(field);
  f.text = std::move(text);
  report_->findings.push_back(std::move(f));
}

}  // namespace core
}  // namespace engine
