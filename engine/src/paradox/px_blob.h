// The .MB blob file of a Paradox table: reading the value behind a blob
// field's 10-byte pointer, and writing a new blob file.
//
// Contract:
//  - ReadBlobValue returns the bytes of a memo, binary, formatted memo, OLE
//    or graphic field (for OLE and graphic without the 8-byte prefix the
//    blob file stores before the object).  A pointer that leads nowhere (no
//    blob file, past its end, a block or slot of the wrong kind or length)
//    is an Error (kCorrupt) naming the record and the field; nothing is read
//    out of bounds.
//  - MbWriter builds a blob file from scratch: the header block, single
//    blobs (type 2) for values over 2048 bytes and suballocated blocks
//    (type 3) for smaller ones, and fills in the field's pointer; PutStored
//    takes a value as another blob file stored it, for a salvage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "paradox/px_format.h"

namespace engine::paradox {

constexpr int kMbBlock = 4096;

// Where a blob field's value lies: `length` bytes, in the record's leader
// alone (in_leader) or from `offset` in the blob file (for OLE and graphic
// values the 8-byte prefix included).  Errors as ReadBlobValue's.
struct BlobPlace {
  bool in_leader = false;
  uint64_t offset = 0;
  uint32_t length = 0;  // 0: the field is empty
};
BlobPlace LocateBlob(File* mb, const std::string& mb_path, const FieldDesc& f, const uint8_t* field,
                     int64_t recno, const std::string& field_label);

// `mb` may be null (the table has no blob file).  `field_label` names the
// field in messages.
std::string ReadBlobValue(File* mb, const std::string& mb_path, const FieldDesc& f,
                          const uint8_t* field, int64_t recno, const std::string& field_label);

// The header block of an empty blob file.
std::vector<uint8_t> EmptyMbHeader();

class MbWriter {
 public:
  MbWriter();
  // Stores `value` for field `f` and writes the field bytes (leader and
  // pointer) into `field_out` (f.size bytes).
  void Put(const FieldDesc& f, const std::string& value, uint8_t* field_out);
  // Stores `stored`, the bytes as a blob file holds them (an OLE or graphic
  // value with its 8-byte prefix), and writes the pointer, the length and
  // the modification number `mod` into `stub`, the last 10 bytes of the
  // field; the leader before them is the caller's.  Nothing for no bytes.
  void PutStored(const std::string& stored, uint16_t mod, uint8_t* stub);
  const std::vector<uint8_t>& bytes() const { return data_; }
  bool used() const { return used_; }

 private:
  std::vector<uint8_t> data_;
  size_t sub_block_ = 0;  // offset of the open suballocated block, 0 if none
  int sub_next_slot_ = 0;
  int sub_next_chunk_ = 0;
  bool used_ = false;
};

}  // namespace engine::paradox
