// Key encodings of the four xBase index formats, and the byte-comparable
// "sort key" the engine orders keys by.
//
// Contract:
//  - A KeySpec says how one tag stores its keys: format, key type and the
//    stored key length (fixed when the tag was created).
//  - SortKey turns an expression value into a fixed-length byte string
//    whose unsigned byte order is the tag's order (descending tags store
//    the complement), so one sorter and one order check serve all formats.
//  - StoredKey / SortFromStored convert between that and the bytes the
//    index file holds; SortFromStored(StoredKey(k)) == k.
//  - The ...Into forms write into a string the caller keeps, so a loop over
//    a million keys reuses one buffer instead of allocating for each key.
//  - Stored encodings: character keys raw and blank-padded; numbers as a
//    little-endian double (NDX), 12-byte BCD (MDX), sign-transformed
//    big-endian double (CDX) or digit text (NTX); dates as the Julian day
//    number in the numeric form (NDX, MDX, CDX) or YYYYMMDD (NTX); logical
//    keys as 'T'/'F' (CDX, NTX).
#pragma once

#include <cstdint>
#include <string>

#include "xindex/expr.h"
#include "xindex/xindex.h"

namespace engine::xindex {

struct KeySpec {
  IndexFile::Kind kind = IndexFile::kNdx;
  char type = 'C';           // 'C', 'N', 'D', 'L'; 'I' = CDX 4-byte integer key
  int length = 0;            // stored key bytes (CDX: including the null marker)
  int decimals = 0;          // NTX numeric keys
  bool null_marker = false;  // CDX key carries the leading NULL marker byte
  bool descending = false;

  int SortLength() const;
};

// Whether a format's character keys read trailing NULs as blanks: dBASE's
// (NDX, MDX), whose programs pad fields and keys with either.
inline bool BlanksForNuls(IndexFile::Kind k) {
  return k == IndexFile::kNdx || k == IndexFile::kMdx;
}

std::string SortKey(const KeySpec& key_def, const XValue& v);
void SortKeyInto(const KeySpec& key_def, const XValue& v, std::string* out);
std::string StoredKey(const KeySpec& key_def, const std::string& sort);
void StoredKeyInto(const KeySpec& key_def, const uint8_t* sort, size_t len, std::string* out);
std::string SortFromStored(const KeySpec& key_def, const std::string& stored);
void SortFromStoredInto(const KeySpec& key_def, const std::string& stored, std::string* out);
// A short human form of a stored key, for findings.
std::string KeyText(const KeySpec& key_def, const std::string& stored);

// The pieces, exposed for tests.
std::string CdxDouble(double v);  // 8 bytes
double CdxDoubleValue(const std::string& b);
std::string MdxBcd(double v);              // 12 bytes
void MdxBcdInto(double v, uint8_t* out);   // the same 12 bytes at out
double MdxBcdValue(const std::string& b);  // NaN when the bytes are no BCD number
// A number as an NTX key holds it (the number's kind decides how STR()
// prints it, xindex/expr_number.h); the double form takes it as a double.
std::string NtxNumber(const XValue& v, int length, int decimals);
std::string NtxNumber(double v, int length, int decimals);

}  // namespace engine::xindex
