// The plan of an exported table: a column of a meaning-keeping type per
// field, unique names, the primary key and the indexes (see
// engine/export_cells.h; the indexes are export_index_plan.cpp's).
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/names.h"
#include "engine/export_cells.h"
#include "export/export_index_plan.h"

namespace engine::exporting {
namespace {

Column Of(CellType type, int size = 0) {
  Column c;
  c.type = type;
  c.size = size;
  return c;
}

Column DecimalOf(int precision, int scale) {
  Column c = Of(CellType::kDecimal);
  c.precision = precision;
  c.scale = scale;
  return c;
}

// dBASE N and F: integers where every value the field can hold is one,
// else exact decimals of the field's size.
Column NumericColumn(const FieldInfo& f) {
  if (f.Decimals == 0 && f.Length >= 1 && f.Length <= 18)
    return Of(CellType::kInteger, f.Length <= 4 ? 2 : f.Length <= 9 ? 4 : 8);
  const int scale = std::max(0, f.Decimals);
  return DecimalOf(std::max({f.Length, scale + 1, 1}), scale);
}

Column ParadoxColumn(const FieldInfo& f) {
  switch (f.NativeType.empty() ? '?' : f.NativeType[0]) {
    case 'A':
      return Of(CellType::kText, f.Length);
    case 'M':
      return Of(CellType::kText);
    case 'D':
      return Of(CellType::kDate);
    case 'T':
      return Of(CellType::kTime);
    case '@':
      return Of(CellType::kTimestamp);
    case 'S':
      return Of(CellType::kInteger, 2);
    case 'I':
    case '+':
      return Of(CellType::kInteger, 4);
    case 'N':
      return Of(CellType::kReal);
    case '$':
      // Money is a double the table shows with two decimals: an exact
      // decimal of the double's own digits.
      return DecimalOf(0, 0);
    case '#':
      return DecimalOf(32, f.Decimals);
    case 'L':
      return Of(CellType::kBoolean);
    default:  // B, F, O, G, Y and types the engine does not know: bytes
      return Of(CellType::kBinary);
  }
}

Column DbaseColumn(const FieldInfo& f) {
  switch (f.NativeType.empty() ? '?' : f.NativeType[0]) {
    case 'C':
    case 'V':
      return Of(CellType::kText, f.Length);
    case 'M':
      return Of(f.Binary ? CellType::kBinary : CellType::kText);
    case 'N':
    case 'F':
      return NumericColumn(f);
    case 'I':
    case '+':
      return Of(CellType::kInteger, 4);
    case 'O':
      return Of(CellType::kReal);
    case 'B':  // Visual FoxPro's double; dBASE's binary memo
      return Of(f.FieldType == ftFloat ? CellType::kReal : CellType::kBinary);
    case 'Y':  // a 64-bit count of ten-thousandths
      return DecimalOf(19, 4);
    case 'L':
      return Of(CellType::kBoolean);
    case 'D':
      return Of(CellType::kDate);
    case 'T':
    case '@':
      return Of(CellType::kTimestamp);
    default:  // G, P, W, Q and types the engine does not know: bytes
      return Of(CellType::kBinary);
  }
}

std::string SourceText(const FieldInfo& f) {
  std::string t = f.FieldName + " " + f.NativeType;
  if (f.Length > 0 && f.FieldType != ftMemo && f.FieldType != ftBlob && f.FieldType != ftGraphic) {
    t += "(" + std::to_string(f.Length);
    if (f.Decimals > 0) t += "," + std::to_string(f.Decimals);
    t += ")";
  }
  return t;
}

// Cuts `s` to at most `max` bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& s, size_t max) {
  if (max == 0 || s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string NameSet::Take(const std::string& wanted, const std::string& fallback) {
  const std::string base = CutUtf8(wanted.empty() ? fallback : wanted, max_bytes_);
  std::string name = base;
  for (int k = 2; Has(name); ++k) {
    const std::string suffix = "_" + std::to_string(k);
    name = CutUtf8(base, max_bytes_ > suffix.size() ? max_bytes_ - suffix.size() : 0) + suffix;
  }
  taken_.push_back(core::LowerAscii(name));
  return name;
}

bool NameSet::Has(const std::string& name) const {
  return std::find(taken_.begin(), taken_.end(), core::LowerAscii(name)) != taken_.end();
}

TablePlan PlanExport(const TableStructure& st, const std::string& path,
                     const std::string& table_name, const PlanOptions& options) {
  TablePlan plan;
  plan.name = table_name;
  plan.path = path;
  plan.deleted_rows = options.deleted;
  NameSet names(options.max_name_bytes);
  // The column the caller asked for keeps its name; a field of that name
  // yields.
  const std::string deleted_name = options.deleted ? names.Take("_deleted") : std::string();
  for (size_t i = 0; i < st.fields.size(); ++i) {
    const FieldInfo& f = st.fields[i];
    Column c = st.format == TableFormat::kParadox ? ParadoxColumn(f) : DbaseColumn(f);
    c.field = static_cast<int>(i);
    c.field_name = f.FieldName;
    c.autoincrement = f.AutoIncrement && c.type == CellType::kInteger;
    c.source = SourceText(f);
    c.name = names.Take(f.FieldName, "field_" + std::to_string(i + 1));
    if (c.name != f.FieldName) {
      std::string why = f.FieldName.empty()                  ? "the field has no name"
                        : c.name.size() < f.FieldName.size() ? "the target's names are shorter"
                                                             : "another column has that name";
      plan.notes.push_back(fmt::format("{}: field {} \"{}\" is exported as \"{}\": {}", path, i + 1,
                                       f.FieldName, c.name, why));
    }
    plan.columns.push_back(std::move(c));
  }
  if (options.deleted) {
    Column d = Of(CellType::kBoolean);
    d.name = deleted_name;
    d.source = "the record's delete mark";
    plan.columns.push_back(std::move(d));
  }
  PlanKeysAndIndexes(st, &plan);
  return plan;
}

}  // namespace engine::exporting
