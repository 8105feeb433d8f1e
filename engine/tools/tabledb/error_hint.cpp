// Engine errors with tabledb's hints; see error_hint.h for the contract.
#include "error_hint.h"

#include "engine/error.h"

namespace tabledb {
namespace {

constexpr const char* kNothingChanged = "; nothing was changed";

// Puts `hint` before the text's closing "; nothing was changed" (inside the
// parenthesis just before it when `inside`), or else at its end.
void InsertBeforeNothingChanged(std::string& text, const std::string& hint, bool inside = false) {
  const std::string tail = kNothingChanged;
  size_t at = text.size();
  if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
    at -= tail.size();
  if (inside && at > 0 && text[at - 1] == ')') --at;
  text.insert(at, hint);
}

}  // namespace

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
    case engine::Remedy::kGenerationsListsThem:
      text += " (tabledb generations lists those it has)";
      break;
    case engine::Remedy::kDumpListsDeleted:
      text += " (tabledb dump --deleted-only lists them, tabledb recall unmarks them)";
      break;
    case engine::Remedy::kDumpListsRemains:
      InsertBeforeNothingChanged(text, " (tabledb dump --salvage-deleted lists them)");
      break;
    case engine::Remedy::kDumpListsRemainIds:
      InsertBeforeNothingChanged(text, ", as tabledb dump --salvage-deleted lists them", true);
      break;
    case engine::Remedy::kRecallSalvagesRemains:
      text +=
          "; recall --salvage puts back the remains of removed records (tabledb dump "
          "--salvage-deleted lists them)";
      break;
    case engine::Remedy::kRecallByMark:
      text +=
          ": they are recalled by number (--record), by condition (--for) or all (--all); "
          "--salvage is for the remains of records removed from Paradox tables";
      break;
    case engine::Remedy::kSayAlone: {
      // tabledb's option comes first among the ways to say it.
      const size_t at = text.find("(ALONE=yes");
      if (at != std::string::npos) text.insert(at + 1, "--alone; ");
      break;
    }
    case engine::Remedy::kScratchWithRoom:
      text += "; choose a directory with room with --temp-dir (or TMPDIR)";
      break;
  }
  return text;
}

std::vector<engine::Finding> FindingsWithHints(std::vector<engine::Finding> findings) {
  for (auto& f : findings)
    if (f.code == engine::FindingCode::kIndexFlagKept)
      f.text +=
          " (the header still names it; --clear-index-flag clears the flag once the "
          "table's application no longer expects the index)";
  return findings;
}

}  // namespace tabledb
