// Field values of dBASE-family records: decoding record bytes into
// engine::Value, and encoding values for the table writer.
//
// Contract:
//  - DecodeField never reads outside the field's bytes.  Blank fields are
//    Null.  A value that does not follow its type (a date "NotAYear", a
//    number "1x2") is kept visible as Text and `problem` (when given) is set
//    to a description; the table is never refused for it.  A number field
//    filled with '*' or '#' (the overflow mark of writers that could not fit
//    the value) is Null, with `problem` set.
//  - In a UTF-8 table a character field may end inside a character (a
//    writer cut the value at the field's width): the value is given
//    without those bytes, and CutCharacterBytes says how many there are.
//  - With `exact_numbers`, N and F values are kDecimal in the spelling of
//    core/decimal_text.h (every digit as stored) instead of kInt/kDouble.
//  - Memo-type fields are not decoded here: MemoPointer gives the block
//    number (false when the field is empty).
//  - EncodeField writes exactly f.length bytes in the table's own style or
//    throws Error (kInvalid) when the value does not fit the field.
#pragma once

#include <cstdint>
#include <string>

#include "core/codec.h"
#include "dbf/dbf_format.h"
#include "engine/types.h"

namespace engine::dbf {

// True when VFP's _NullFlags marks the field .NULL. in this record.
bool IsNullInRecord(const DbfLayout& L, const DbfField& f, const uint8_t* rec);
// The bytes a V or Q value takes: the whole field, or, with its length bit
// set in _NullFlags, as many as the field's last byte says.
int VarLength(const DbfLayout& L, const DbfField& f, const uint8_t* rec);

Value DecodeField(const DbfLayout& L, const DbfField& f, const uint8_t* rec,
                  const core::TextCodec& codec, std::string* problem = nullptr,
                  bool exact_numbers = false);
// The problem DecodeField reports for the field in this record (empty:
// none), without the value where its type can report none (text, bytes,
// binary numbers): a check of every record decodes only what can be wrong.
void FieldProblem(const DbfLayout& L, const DbfField& f, const uint8_t* rec,
                  const core::TextCodec& codec, std::string* problem);

// The bytes at the end of a character value that begin a UTF-8 character
// the field has no room to finish (0 unless `codec` is UTF-8 and the value
// fills its field).
size_t CutCharacterBytes(const DbfLayout& L, const DbfField& f, const uint8_t* rec,
                         const core::TextCodec& codec);

// A field name as text; in UTF-8 without a character cut at its end.
std::string FieldNameText(const std::string& raw_name, const core::TextCodec& codec);

bool MemoPointer(const DbfLayout& L, const DbfField& f, const uint8_t* rec, uint64_t* block,
                 std::string* problem = nullptr);
// Writes a memo block number into the record in the table's style (binary
// for VFP; otherwise 10 digits, zero- or space-padded like `style_zero`).
void SetMemoPointer(const DbfLayout& L, const DbfField& f, uint8_t* rec, uint64_t block,
                    bool style_zero);
// True when an existing pointer in the record is written with leading zeros.
bool MemoPointerZeroPadded(const DbfField& f, const uint8_t* rec);

// Text of a memo block as a Value: text for M (unless VFP binary), bytes
// otherwise, every byte kept; an empty memo is Null.
Value MemoValue(const DbfLayout& L, const DbfField& f, const std::string& data,
                const core::TextCodec& codec);

void EncodeField(const DbfLayout& L, const DbfField& f, const Value& v, uint8_t* rec,
                 const core::TextCodec& codec);

}  // namespace engine::dbf
