// The field labels and size numbers of the reports.
#include "reports/field_sizes.h"

#include <array>

namespace reports {

QString FieldTypeLabel(int field_type) {
  static const std::array<const char*, 17> kLabels = {
      "Unknown", "Alpha",    "Small Integer", "Integer", "Word",  "Logical",
      "Float",   "Currency", "BCD",           "Date",    "Time",  "Date/Time",
      "Binary",  "Binary",   "Binary",        "Memo",    "Binary"};
  if (field_type < 0 || field_type >= static_cast<int>(kLabels.size())) return QString();
  return QString::fromLatin1(kLabels[field_type]);
}

int64_t FieldSizeNumber(const engine::FieldInfo& field) {
  switch (field.FieldType) {
    case engine::ftUnknown:
      return 0;
    case engine::ftString:
      // The engine counts a terminating byte in a string's buffer.
      return field.DataSize > 0 ? field.DataSize - 1 : 0;
    case engine::ftSmallint:
    case engine::ftWord:
    case engine::ftBoolean:
      return 2;
    case engine::ftInteger:
    case engine::ftDate:
    case engine::ftTime:
      return 4;
    case engine::ftFloat:
    case engine::ftCurrency:
    case engine::ftDateTime:
      return 8;
    case engine::ftBCD:
      return 18;
    case engine::ftBytes:
    case engine::ftVarBytes:
      return field.DataSize;
    case engine::ftBlob:
    case engine::ftMemo:
    case engine::ftGraphic:
      return 0;
  }
  // A kind the engine does not define: its buffer size is all we know.
  return field.DataSize;
}

int64_t RecordLength(const std::vector<engine::FieldInfo>& fields) {
  int64_t total = 0;
  for (const auto& f : fields) total += FieldSizeNumber(f);
  return total;
}

}  // namespace reports
