// engine/types.h: what the engine reports about a table: its fields, its
// indexes, its structure, and the values of its records.
//
// Contract: FieldInfo and IndexInfo follow the program's field kinds (0-16)
// and index options; the mapping from each native format is fixed by the
// format drivers (dBASE/FoxPro and Paradox) and documented there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// Field kinds, numbered 0-16 in this order.
enum TFieldType : int {
  ftUnknown = 0,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftBlob,
  ftMemo,
  ftGraphic,
};

struct FieldInfo {
  std::string FieldName;  // decoded to UTF-8
  TFieldType FieldType = ftUnknown;
  int DataSize = 0;  // bytes in a record buffer: string length + 1, smallint 2, ...
  bool IsKeyField = false;
  // Native description, for tabledb and the reports' details.
  std::string NativeType;  // the type letter or symbol as stored ("C", "N", "A", "$", ...)
  int Length = 0;          // declared length in the file
  int Decimals = 0;
  // A memo field whose values are bytes, not text in the table's code page
  // (Visual FoxPro's binary memo): its values come as kBinary.
  bool Binary = false;
  // The table numbers the field itself (Paradox and dBASE 7 "+", a Visual
  // FoxPro autoincrement integer).
  bool AutoIncrement = false;
};

enum TIndexOption : unsigned {
  ixPrimary = 1u << 0,
  ixUnique = 1u << 1,
  ixDescending = 1u << 2,
  ixCaseInsensitive = 1u << 3,
  ixExpression = 1u << 4,
};

struct IndexInfo {
  std::string Name;      // at most 31 characters; empty for a Paradox primary index
  std::string Fields;    // key field names joined by ";"; empty for an expression index
  unsigned Options = 0;  // TIndexOption bits
  // Details beyond what the reports print.
  std::string Expression;     // xBase key expression (empty for Paradox)
  std::string ForExpression;  // xBase FOR condition, empty if none
  std::string File;           // index file name as on disk
};

enum class TableFormat { kDbase, kFoxPro, kParadox };

// "dbase", "foxpro", "paradox".
inline const char* FormatName(TableFormat f) {
  switch (f) {
    case TableFormat::kDbase:
      return "dbase";
    case TableFormat::kFoxPro:
      return "foxpro";
    case TableFormat::kParadox:
      return "paradox";
  }
  return "unknown";
}

struct TableStructure {
  TableFormat format = TableFormat::kDbase;
  std::string version;         // human text, e.g. "dBASE III+ with memo", "Paradox 7"
  int version_byte = 0;        // byte 0 of a DBF, byte 0x39 of a Paradox header
  int64_t header_records = 0;  // the count the header states
  int64_t live_records = 0;    // records not marked deleted
  int64_t deleted_records = 0;
  int record_size = 0;    // bytes per record in the file
  std::string codepage;   // iconv name of the table's code page, e.g. "CP1252"
  int codepage_byte = 0;  // the raw code page / language driver byte
  // Where `codepage` came from: "mark" (the table's header), "cpg" (the
  // .cpg file beside it), "setting" (its source's), "option" (the
  // caller's), "detected" (from its own text) or "default" (none of these:
  // CP1252).
  std::string codepage_source;
  // dBASE family: the table's .cpg file (name on disk) and the code page it
  // names; both empty when there is none, the code page empty when it names
  // none (the warnings say why).
  std::string cpg_file;
  std::string cpg_codepage;
  int sort_order_byte = 0;  // Paradox: the sort order id (header byte 0x29); 0 otherwise
  std::string sort_order;   // Paradox: the sort order's name ("ascii", "DBWINUS0", ...)
  bool password_protected = false;
  // What the open noticed and read past (a missing memo or index file, a
  // file shorter than its header says); empty when nothing.
  std::vector<std::string> warnings;
  std::vector<FieldInfo> fields;
  std::vector<IndexInfo> indexes;
};

// A record value as the engine decodes it.
struct Value {
  enum Kind { kNull, kBool, kInt, kDouble, kText, kBinary, kDate, kTime, kDateTime, kDecimal };
  Kind kind = kNull;
  bool b = false;
  int64_t i = 0;
  double d = 0;
  std::string s;  // kText (UTF-8), kBinary (raw bytes), kDecimal (decimal digits)
  // kDate: y/m/d; kTime: h/mi/sec/ms; kDateTime: all.
  int y = 0, m = 0, day = 0, h = 0, mi = 0, sec = 0, ms = 0;
};

// A value a record refers to that could not be read (a memo or blob whose
// file is missing, whose pointer leads outside the file or whose length runs
// past it; with OpenOptions::exact_values also a value whose bytes do not
// follow its type).  It is given as null among the record's values.
struct UnreadableValue {
  size_t field = 0;  // index into Record::values
  std::string file;  // the file that should hold it (the memo or blob file, or the table's)
  std::string text;  // what is wrong, naming the file, the record and the field
};

struct Record {
  int64_t recno = 0;  // 1-based, file order
  bool deleted = false;
  std::vector<Value> values;                // one per field, in field order
  std::vector<UnreadableValue> unreadable;  // empty when every value was read
};

// How bad a finding of a check is.
enum class Severity {
  kDamage,  // loses or hides data: records or values that cannot be read, or
            // that programs following the header or an index miss or misread
  kHazard,  // the data is all there, but the files break a rule other
            // programs rely on (a missing index the header names, ...)
  kNote,    // harmless: worth knowing, nothing to mend urgently
};

const char* SeverityName(Severity s);  // "damage", "hazard", "note"

// What kind of thing a finding is, where a repair must tell kinds apart
// (which it mends, which it leaves); a finding of any other kind is kOther
// and told by its text alone.  The text says the same in words: a code adds
// nothing to what is printed.
enum class FindingCode {
  kOther,
  kRecordCount,     // the header's record count disagrees with the records stored
  kKeyOrder,        // a record out of its table's key order
  kBlobInTheClear,  // a protected table's blob file stored unscrambled
  kIndexFlagKept,   // repair left the flag naming a missing index; it clears it on request
};

// One finding of a check.  `text` stands on its own (it names the file and,
// where it is about one, the record and the field); the other members say
// the same for scripts.
struct Finding {
  Severity severity = Severity::kDamage;
  FindingCode code = FindingCode::kOther;
  std::string file;    // the file it concerns, as the engine names it (a path)
  int64_t record = 0;  // 1-based record number; 0 when not about one record
  std::string field;   // field name; empty when not about one field
  std::string text;
};

// Findings of a check, in the order they were made.
struct VerifyReport {
  std::vector<Finding> findings;
  // True when there is nothing but notes.
  bool ok() const;
  // Every finding's text, one a line (for messages and test output).
  std::string Text() const;
  // Findings of one severity.
  std::vector<const Finding*> Of(Severity s) const;
};

}  // namespace engine
