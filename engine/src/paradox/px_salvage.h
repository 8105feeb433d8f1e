// Remains of removed records in a Paradox table file: record slots past the
// used part of a data block (and in blocks the table's chain no longer
// reaches) whose bytes still decode as whole records of the table's
// structure.
//
// Where they come from: a record is removed by moving the records after it
// in its block up one slot and counting one record fewer.  The slot that
// falls out of the used part keeps its bytes until a record is stored there
// again, so it holds the removed record itself only where that record was
// the last of its block; otherwise it holds a copy of the block's new last
// record.  A block split leaves copies of the records it moved.  Tables
// written and thinned by pxlib (docs/formats/paradox.md has the figures)
// show both: most such slots are copies, a few hold the removed records.
//
// Contract:
//  - ScanRemains reads the table (never writes) and gives each distinct
//    remain once, in block and slot order, with how many slots hold it.
//    A slot all of zeros is no remain; an exact copy of a live record is
//    counted in SalvageSummary::copies and left out; bytes that break a
//    field's encoding (Judged::kFragment below) are counted as fragments
//    and left out.  At most kMaxRemains remains are given (cut: true).
//  - How sure a reading is (Remain::sureness), from the checks below:
//      fragment (left out): an alpha value with bytes after its NUL
//        padding; a logical other than blank, false or true; a date outside
//        0001-01-01..9999-12-31; a time outside a day; a number or a
//        timestamp that is not a finite value in range; a BCD value whose
//        first byte does not carry the field's scale (or a blank one with
//        digits); an autoincrement value below 1; a blob pointer that names
//        no place (a slot number past 63).
//      soft doubts: alpha text with control characters or bytes the code
//        page does not define, or ending in blanks (Paradox itself seldom
//        stores them); every alpha field filled to its width (text laid
//        across the slot looks so); a date or timestamp outside 1800-2199;
//        a number of 1e15 or more, or below 1e-6 but not 0; a blob that
//        cannot be read, or lies where a live record's blob lies (a recall
//        leaves either empty).
//      strong doubts: nothing in it that a check can judge (numbers, bytes
//        and blanks only); its key, or its autoincrement value, is held by a
//        live record, or the value is above the last one the table issued;
//        it agrees with a live record of its block on more than half of
//        its fields (an earlier version of that record?).
//    "sure": every field within its type's range, at least one field a
//    check could judge (text, a date, a time, a logical, a BCD value, an
//    autoincrement value, a readable blob), and no doubt; "likely": one
//    soft doubt; "doubtful": two or more, or a strong one.
//  - Remain::id is "BLOCK:SLOT:CRC" (the CRC-32 of the slot's bytes), so a
//    recall can tell that the slot still holds what was listed.
//  - WriteWithRemains writes a table file of the live records and the
//    remains chosen; the caller stages it (with the index files rebuilt).
//  - FindRemains gives the remains `ids` name, or throws (kInvalid, nothing
//    changed) naming one that is malformed, named twice, not a remain, or
//    no longer the bytes its id says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/codec.h"
#include "engine/filesystem.h"
#include "engine/table.h"
#include "paradox/px_format.h"

namespace engine::paradox {

inline constexpr int64_t kMaxRemains = 1000000;

// What a scan reads of the table.
struct RemainsInput {
  File& db;
  const Header& h;
  std::string path;
  File* mb = nullptr;  // the blob file as the table reads it (unscrambled); may be null
  std::string mb_path;
  const core::TextCodec& codec;
  const std::vector<std::string>& names;  // the fields' names
  // The table's reading of a record (its values, blobs included).
  std::function<Record(const uint8_t* rec)> decode;
};

struct FoundRemain {
  Remain remain;
  std::vector<uint8_t> bytes;      // the slot as stored (unscrambled)
  std::vector<size_t> lost_blobs;  // blob fields a recall leaves empty
};

SalvageSummary ScanRemains(const RemainsInput& in,
                           const std::function<bool(const FoundRemain&)>& fn);

// `others`: how many remains the table holds besides those named.
std::vector<FoundRemain> FindRemains(const RemainsInput& in, const std::vector<std::string>& ids,
                                     int64_t* others);

// Refuses (kInvalid, nothing changed) a recall of `chosen` that would give
// two records one key, or one autoincrement value: a key or value a live
// record holds, or two of the chosen share.
void RequireRecallable(const RemainsInput& in, const std::vector<FoundRemain>& chosen);

// Writes the table file anew to `out`: the live records, then `chosen` in
// their order, each blob value of theirs that a recall leaves empty
// cleared (and said in `notes`); checks the count written.
void WriteWithRemains(const RemainsInput& in, std::vector<FoundRemain>* chosen, File& out,
                      std::vector<std::string>* notes);

}  // namespace engine::paradox
