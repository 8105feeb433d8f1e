// Whether a freely named index file fits a table of its directory, for the
// search for a table's index files (xindex/discovery.h).
//
// Contract (FitOf):
//  - kFits: every tag's key and FOR condition evaluate over the table's
//    fields to the key type and length the file stores (TagFitsTable).
//  - kFitsButForFunctions: the tags whose expressions call only functions
//    the engine evaluates fit so, and every other tag's expressions name
//    only fields of the table (ALIAS->FIELD only with the table's own
//    alias, or FIELD->): they would fit but for the functions listed in
//    `functions` (upper case, once each), which the engine cannot evaluate.
//    Such a file is the table's when no other table of the directory fits
//    it so; the steps then refuse to leave it stale (zap, pack) or report
//    it (reindex, verify).
//  - kNone otherwise; `why` says what does not fit.
#pragma once

#include <string>
#include <vector>

#include "xindex/index_model.h"

namespace engine::xindex {

struct TableFit {
  enum Kind { kNone, kFits, kFitsButForFunctions } kind = kNone;
  std::vector<std::string> functions;
  std::string why;
};

TableFit FitOf(const XTable& table, const ParsedIndex& px);

}  // namespace engine::xindex
