// The .DBF header of every dBASE-family version the engine reads: parsing,
// the field layout of a record, the code page and the field kinds.
//
// Contract:
//  - ParseDbfHeader reads the header bytes of one table file (`file_size`
//    is the file's length) and returns its layout, or throws Error
//    (kCorrupt / kUnsupported) naming `path` and what is wrong.  It never
//    reads outside `bytes`.
//  - The layout decides: dBASE II (0x02) 16-byte descriptors; dBASE 7
//    ((b & 7) == 4) 48-byte descriptors and the language driver name;
//    otherwise 32-byte descriptors; the Visual FoxPro extras (field flags,
//    4-byte memo pointers, _NullFlags) only for 0x30-0x32.
//  - Field offsets are a running sum (the delete flag is byte 0).  A
//    FoxPro/Clipper long C length (byte 17 as high byte) is used when it is
//    what makes the fields add up to the record length.
//  - The record length is the header's, except where the fields add up to
//    another length and the file's size is exactly the header's count of
//    records of that length (with or without the end-of-file mark) and not
//    of the header's: then the file has shown the header wrong, and the
//    records are read at the fields' length (record_length_from_file).
//    Otherwise fields longer than the record length are refused (kCorrupt).
//  - readable_records = min(header count, records that fit in the file).
//  - ReadDbfHeader reads the header bytes from the start of `f` (`size`
//    bytes long): enough to tell the header's length, then that many, and
//    parses them; `bytes`, when given, receives what was read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/types.h"

namespace engine::dbf {

enum class MemoKind { kNone, kDbt3, kDbt4, kFpt };

struct DbfField {
  std::string raw_name;  // bytes as stored, cut at the first NUL
  std::string name;      // decoded to UTF-8
  char type = 'C';
  int length = 0;
  int decimals = 0;
  int offset = 0;
  uint8_t vfp_flags = 0;  // byte 18 of a Visual FoxPro descriptor
  int null_bit = -1;      // VFP: bit in _NullFlags that marks .NULL.
  int varlen_bit = -1;    // VFP V/Q: bit that marks a short value
  bool system = false;    // hidden VFP column (_NullFlags)
  bool IsMemo() const;    // a memo type letter (M, G, P, W)
  bool memo = false;      // stored as a memo block pointer (4 or 10 bytes)
};

struct DbfLayout {
  int version = 0;  // byte 0
  bool dbase2 = false;
  bool dbase7 = false;
  bool vfp = false;              // 0x30-0x32
  bool foxpro = false;           // FoxPro family (0x30-0x32, 0xF5, 0xFB)
  int header_length = 0;         // offset of the first record
  int record_length = 0;         // bytes per record as read (see record_length_from_file)
  int header_record_length = 0;  // the record length the header gives
  // The header's record length disagrees with the fields, and the file's
  // size shows that the records are as long as the fields need: they are
  // read at that length.
  bool record_length_from_file = false;
  int fields_length = 1;  // 1 + sum of the field lengths
  int64_t header_records = 0;
  int64_t readable_records = 0;
  uint64_t file_size = 0;
  bool has_eof_mark_room = false;  // the file extends beyond the last record
  int table_flags = 0;             // byte 28
  int codepage_byte = 0;           // byte 29
  std::string language_driver;     // dBASE 7 name at offset 32
  std::string codepage;            // iconv name chosen for the text
  std::string marked_codepage;     // the one the header's mark names; empty: none
  bool codepage_defaulted = false;
  bool terminator_missing = false;
  std::vector<DbfField> fields;  // every descriptor, the system ones too
  int null_flags_index = -1;     // index of _NullFlags in fields, or -1
  MemoKind memo_kind = MemoKind::kNone;
  bool has_memo_fields = false;

  std::string VersionText() const;
  TableFormat Format() const { return foxpro ? TableFormat::kFoxPro : TableFormat::kDbase; }
  int64_t RecordOffset(int64_t index0) const {
    return static_cast<int64_t>(header_length) + index0 * static_cast<int64_t>(record_length);
  }
};

// Bytes a header needs before ParseDbfHeader can tell its full length.
constexpr size_t kDbfMinHeader = 32;

// The header length the first bytes announce (whole header incl. descriptors).
size_t AnnouncedHeaderLength(const std::string& first_bytes);

DbfLayout ParseDbfHeader(const std::string& path, const std::string& bytes, uint64_t file_size);
DbfLayout ReadDbfHeader(File& f, const std::string& path, uint64_t size,
                        std::string* bytes = nullptr);

// Code page (iconv name) of a language driver byte; empty when unknown.
std::string CodepageOfByte(int b);
// Code page from a dBASE 7 language driver name ("DBWINUS0" -> CP1252).
std::string CodepageOfDriverName(const std::string& name);
// The code page for tables that name none.
constexpr const char* kDefaultCodepage = "CP1252";

// FieldInfo of one descriptor, by the program's field kinds.
FieldInfo FieldInfoOf(const DbfLayout& layout, const DbfField& f);

}  // namespace engine::dbf
