// reports/field_sizes.h: what the reports print for a field's type and size.
//
// Contract: FieldTypeLabel gives the printed label of a field kind 0-16 and
// an empty text for any other value.  FieldSizeNumber is the size a field
// shows and adds to the record length: its DataSize, except that a
// character (Alpha) field counts its declared length (DataSize - 1) and the
// large-object kinds count 0.  RecordLength is the sum over all fields, in
// 64 bits so that no table can overflow it.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "engine/types.h"

namespace reports {

QString FieldTypeLabel(int field_type);
int64_t FieldSizeNumber(const engine::FieldInfo& field);
int64_t RecordLength(const std::vector<engine::FieldInfo>& fields);

}  // namespace reports
