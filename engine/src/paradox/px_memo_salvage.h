// Salvage of a Paradox table's blob file (repair with RepairOptions::memo):
// a new .MB holding every blob value that can still be read, the records
// pointing at it, the others left empty and listed.
//
// Contract:
//  - A value is lost when its pointer leads nowhere: past the end of the
//    blob file, to a block that is no blob block of the kind the pointer
//    names, to a length past the file or past its block, to a suballocated
//    slot that is empty or disagrees with the record on the length, or to a
//    blob file that is missing.  Each is listed (RepairReport::lost) with the
//    record, the field and why; its field is left empty (all zero).
//  - Values held in the record's leader alone need no blob file and stay as
//    they are; the others keep their bytes as stored (an OLE or graphic
//    value its prefix), their leader and their modification number.  Every
//    other byte of the table file stays as it is: its blocks and header keep
//    their places, so the primary and secondary indexes stay valid (no key
//    holds a blob).
//  - A blob file whose values all read is left as it is (nothing reported);
//    a missing one is written anew even when no value is lost.  A dry run
//    lists what would be lost and changes nothing.
//  - Otherwise the new table file and blob file are staged through the
//    caller's commit (which keeps the old files as the table's generation),
//    the blob file scrambled under the table's key where the table is
//    protected, and checked before the commit: the table's chain and count
//    as they were, and every pointer of it read from the new blob file.
//    THE COMMIT POINT is the caller's core::Commit::Apply (the rename of its
//    journal, see core/commit.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/commit.h"
#include "engine/filesystem.h"
#include "engine/table.h"
#include "paradox/px_format.h"

namespace engine::paradox {

// What the salvage reads of the table.
struct BlobSalvageInput {
  File& db;                // the table file as stored
  const Header& h;         // its header
  std::string name, path;  // the table file's name in its directory, and its path
  File* mb = nullptr;      // the blob file as the table reads it (unscrambled); null: missing
  std::string mb_name;     // the blob file's name in the directory (the one it would have)
  std::string mb_path;     // and its path
  const std::vector<std::string>& names;  // the fields' names
};

// Runs `stage` inside the table's commit, the files it replaces kept as the
// table's generation; `room`: the bytes the step writes.
using SalvageCommit =
    std::function<void(uint64_t room, const std::function<void(core::Commit&)>& stage)>;

RepairReport SalvageBlobFile(const BlobSalvageInput& in, bool dry_run, const SalvageCommit& commit);

}  // namespace engine::paradox
