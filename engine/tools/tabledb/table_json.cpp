// JSON and text forms of structures and values for tabledb.
#include "table_json.h"

#include <cmath>
#include <cstdio>

namespace tabledb {
namespace {

std::string Hex(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string Date(const engine::Value& v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", v.y, v.m, v.day);
  return buf;
}

std::string Time(const engine::Value& v) {
  char buf[32];
  if (v.ms)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", v.h, v.mi, v.sec, v.ms);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", v.h, v.mi, v.sec);
  return buf;
}

std::vector<std::string> OptionNames(unsigned o) {
  std::vector<std::string> out;
  if (o & engine::ixPrimary) out.push_back("Primary");
  if (o & engine::ixUnique) out.push_back("Unique");
  if (o & engine::ixDescending) out.push_back("Descending");
  if (o & engine::ixCaseInsensitive) out.push_back("CaseInsensitive");
  if (o & engine::ixExpression) out.push_back("Expression");
  return out;
}

}  // namespace

std::string CodepageSourceText(const std::string& source) {
  if (source == "mark") return "the table's mark";
  if (source == "setting") return "the alias's CODEPAGE setting";
  if (source == "cpg") return "its .cpg file";
  if (source == "option") return "the --codepage option";
  if (source == "detected") return "detected from its text";
  if (source == "default") return "no mark and none detected: the default";
  return source;
}

std::string IndexOptionsText(unsigned options) {
  std::string s;
  for (auto& n : OptionNames(options)) s += (s.empty() ? "" : ",") + n;
  return s;
}

std::string Json(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json StructureJson(engine::TableHandle& table) {
  const auto& st = table.structure();
  nlohmann::ordered_json j;
  j["path"] = table.path();
  j["format"] = engine::FormatName(st.format);
  j["version"] = st.version;
  j["version_byte"] = st.version_byte;
  j["records"] = st.live_records;
  j["header_records"] = st.header_records;
  j["deleted"] = st.deleted_records;
  j["record_size"] = st.record_size;
  j["codepage"] = st.codepage;
  j["codepage_source"] = st.codepage_source;
  j["codepage_byte"] = st.codepage_byte;
  if (!st.cpg_file.empty())
    j["cpg"] = {{"file", st.cpg_file},
                {"codepage", st.cpg_codepage.empty() ? nlohmann::ordered_json()
                                                     : nlohmann::ordered_json(st.cpg_codepage)}};
  j["password_protected"] = st.password_protected;
  j["fields"] = nlohmann::ordered_json::array();
  for (const auto& f : st.fields) {
    j["fields"].push_back({{"name", f.FieldName},
                           {"native", f.NativeType},
                           {"length", f.Length},
                           {"decimals", f.Decimals},
                           {"type", static_cast<int>(f.FieldType)},
                           {"data_size", f.DataSize},
                           {"key", f.IsKeyField}});
  }
  j["indexes"] = nlohmann::ordered_json::array();
  for (const auto& ix : st.indexes) {
    nlohmann::ordered_json o = {{"name", ix.Name},
                                {"fields", ix.Fields},
                                {"expression", ix.Expression},
                                {"options", OptionNames(ix.Options)}};
    if (!ix.ForExpression.empty()) o["for"] = ix.ForExpression;
    if (!ix.File.empty()) o["file"] = ix.File;
    j["indexes"].push_back(o);
  }
  j["warnings"] = st.warnings;
  return j;
}

nlohmann::ordered_json ValueJson(const engine::Value& v, bool whole) {
  using K = engine::Value::Kind;
  switch (v.kind) {
    case K::kNull:
      return nullptr;
    case K::kBool:
      return v.b;
    case K::kInt:
      return v.i;
    case K::kDouble:
      if (!std::isfinite(v.d)) return nullptr;
      return v.d;
    case K::kText: {
      // Character values go out without the blanks that pad them to their
      // field's width; a memo's bytes are its content.
      if (whole) return v.s;
      size_t end = v.s.find_last_not_of(' ');
      return end == std::string::npos ? std::string() : v.s.substr(0, end + 1);
    }
    case K::kBinary:
      return Hex(v.s);
    case K::kDate:
      return Date(v);
    case K::kTime:
      return Time(v);
    case K::kDateTime:
      return Date(v) + "T" + Time(v);
    case K::kDecimal: {
      auto j = nlohmann::ordered_json::parse(v.s, nullptr, false);
      if (j.is_number()) return j;
      return v.s;
    }
  }
  return nullptr;
}

std::string ValueText(const engine::Value& v) {
  auto j = ValueJson(v);
  if (j.is_string()) return j.get<std::string>();
  if (j.is_null()) return std::string();
  return j.dump();
}

nlohmann::ordered_json RecordJson(const engine::TableStructure& st, const engine::Record& r) {
  nlohmann::ordered_json o;
  o["recno"] = r.recno;
  o["deleted"] = r.deleted;
  nlohmann::ordered_json vals = nlohmann::ordered_json::object();
  for (size_t i = 0; i < r.values.size() && i < st.fields.size(); ++i) {
    std::string name = st.fields[i].FieldName;
    // Duplicate field names (they occur in real files) stay apart.
    if (vals.contains(name)) {
      int k = 2;
      while (vals.contains(name + "_" + std::to_string(k))) ++k;
      name += "_" + std::to_string(k);
    }
    const engine::Value& v = r.values[i];
    // A Paradox BCD value keeps every digit: it goes out as a decimal string.
    if (v.kind == engine::Value::kDecimal && st.format == engine::TableFormat::kParadox)
      vals[name] = v.s;
    else
      vals[name] = ValueJson(v, i < st.fields.size() && st.fields[i].FieldType == engine::ftMemo);
  }
  o["values"] = std::move(vals);
  return o;
}

nlohmann::ordered_json FindingJson(const engine::Finding& f) {
  nlohmann::ordered_json j;
  j["file"] = f.file;
  j["record"] = f.record > 0 ? nlohmann::ordered_json(f.record) : nlohmann::ordered_json();
  j["field"] = f.field.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(f.field);
  j["severity"] = engine::SeverityName(f.severity);
  j["text"] = f.text;
  return j;
}

}  // namespace tabledb
