// tabledb dump --salvage-deleted: the remains of records removed from a
// Paradox table (engine::TableHandle::SalvageDeleted), one JSON object per
// line on standard output, and what was left out in one note on standard
// error.
//
// Contract: each line is {"remain": ID, "block", "slot", "copies", "sure",
// "doubts": [...], "values": {NAME: value, ...}} (with "in_chain": false
// for a block the table's chain does not reach); ID is what tabledb recall
// --salvage takes.  The values are as tabledb dump gives them.
#pragma once

#include "engine/table.h"

namespace tabledb {

void PrintRemains(engine::TableHandle& t);

}  // namespace tabledb
