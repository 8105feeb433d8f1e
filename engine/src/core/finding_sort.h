// How a repair sorts out the findings of its check: those of the table's
// index files, which a rebuild of every index file mends, from the rest,
// which the driver judges one by one (by their code, engine/types.h).
//
// Contract:
//  - A finding is of the indexes when its file is one of `index_paths` and
//    it is no note: a note about an index (one that lags behind by design,
//    say) is no reason to rebuild.
//  - The rest keep the check's order; so do the findings of the indexes,
//    of which the first's text is given (it says in a repair's report why
//    the index files were rebuilt).
#pragma once

#include <string>
#include <vector>

#include "engine/types.h"

namespace engine::core {

struct SortedFindings {
  std::string first_index_finding;  // the text of the first finding of the indexes; empty: none
  std::vector<Finding> rest;        // every finding not of the indexes
};

SortedFindings SortOutFindings(const std::vector<Finding>& findings,
                               const std::vector<std::string>& index_paths);

}  // namespace engine::core
