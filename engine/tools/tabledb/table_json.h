// tabledb's JSON forms of a table's structure and of its records.
//
// Contract: StructureJson gives the one object of `tabledb info --json`;
// RecordJson one line of `tabledb dump`: character and memo values as UTF-8
// strings (character values without their trailing blanks, memo values
// byte for byte), numbers as JSON numbers, dates "YYYY-MM-DD", date-times
// "YYYY-MM-DDTHH:MM:SS[.mmm]", logicals true/false, empty values null,
// binary values as lower-case hex.  Json gives the one-line text of any of
// them (and of the other commands' objects), bytes that are not UTF-8
// replaced rather than thrown on.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/table.h"

namespace tabledb {

std::string Json(const nlohmann::ordered_json& j);
nlohmann::ordered_json StructureJson(engine::TableHandle& table);
// `whole`: text goes out as it is (memo values), else without trailing blanks.
nlohmann::ordered_json ValueJson(const engine::Value& v, bool whole = false);
nlohmann::ordered_json RecordJson(const engine::TableStructure& st, const engine::Record& r);
// Text form of a value for the plain listings.
std::string ValueText(const engine::Value& v);
std::string IndexOptionsText(unsigned options);
// Where a table's code page came from, in words ("mark" -> "the table's mark").
std::string CodepageSourceText(const std::string& source);
// A finding as `tabledb verify --json` lists it: {"file", "record",
// "field", "severity", "text"}, record and field null when it is not
// about one.
nlohmann::ordered_json FindingJson(const engine::Finding& f);

}  // namespace tabledb
