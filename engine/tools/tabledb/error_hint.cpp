// Engine errors with tabledb's hints; see error_hint.h for the contract.
#include "error_hint.h"

#include "engine/error.h"

namespace tabledb {

std::string ErrorText(const std::exception& e) {
  std::string text = e.what();
  const auto* error = dynamic_cast<const engine::Error*>(&e);
  if (!error) return text;
  switch (error->remedy()) {
    case engine::Remedy::kNone:
      break;
    case engine::Remedy::kRepairMendsIt:
      // The text ends in the parenthesis that says what is wrong.
      if (!text.empty() && text.back() == ')')
        text.insert(text.size() - 1, "; tabledb repair mends it");
      else
        text += " (tabledb repair mends it)";
      break;
    case engine::Remedy::kRepairCountsThemIn:
      text += " (tabledb repair counts them in)";
      break;
    case engine::Remedy::kRepairFirst:
      text += " (tabledb repair, without --memo, mends it first)";
      break;
  }
  return text;
}

}  // namespace tabledb
