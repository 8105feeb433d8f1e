// bench_gen: writes the generated inputs of the benchmarks.
//
//   bench_gen dbf PATH RECORDS [VERSION] [MEMO_EVERY]
//       a dBASE-family table of RECORDS records (VERSION 0x03 by default,
//       0xF5 FoxPro 2 or 0x83 dBASE III+ for one with a memo file); every
//       tenth record is marked deleted; with a memo file every MEMO_EVERY-th
//       record (default 4) has a memo value of 20-200 bytes.
//   bench_gen ndx PATH EXPR KEYLEN
//       an empty .NDX index on EXPR (a character key of KEYLEN bytes) for
//       `tabledb reindex` to fill.
//   bench_gen mdx TABLE.DBF
//       an empty production .MDX beside a generated dBASE IV table, with a
//       character tag BYNAME (NAME) and a numeric tag BYAMOUNT (AMOUNT), and
//       the table's production-index flag set; `tabledb reindex` fills it.
//   bench_gen paradox PATH RECORDS
//       a keyed Paradox 7 table (.DB, primary index .PX, a secondary index
//       on Name, a memo field with a blob file .MB): Id I (key), Name A30,
//       City A20, Amount N, Note M(20); every fourth record's note is too
//       long for the record and lives in the blob file.
//   bench_gen tables DIR COUNT
//       COUNT small tables (TABLE00001.DBF, ...) in DIR, for table listing.
//   bench_gen copies FROM TO COUNT
//       COUNT copies of every file of directory FROM in directory TO, file
//       STEM.EXT copied as STEM00001.EXT, STEM00002.EXT, ... (a table and
//       its index files become COUNT tables of one directory).
//
// Records are deterministic, so runs compare.  Memory stays flat: the
// writer buffers a few records at a time.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/dbf_writer.h"
#include "engine/error.h"
#include "engine/paradox_writer.h"
#include "make_mdx.h"
#include "make_ndx.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: bench_gen dbf PATH RECORDS [VERSION] [MEMO_EVERY]\n"
               "       bench_gen ndx PATH EXPR KEYLEN\n"
               "       bench_gen mdx TABLE.DBF\n"
               "       bench_gen paradox PATH RECORDS\n"
               "       bench_gen tables DIR COUNT\n"
               "       bench_gen copies FROM TO COUNT\n");
  return 2;
}

const char* const kCities[] = {"Amsterdam", "Berlin", "Cork",    "Dresden",   "Essen",
                               "Florence",  "Graz",   "Hamburg", "Innsbruck", "Jena"};

void WriteTable(const std::string& path, long long records, int version, int memo_every) {
  const bool memo = version != 0x03;
  std::vector<engine::DbfFieldSpec> fields = {
      {"ID", 'N', 10, 0},     {"NAME", 'C', 30, 0}, {"CITY", 'C', 20, 0},
      {"AMOUNT", 'N', 12, 2}, {"DAY", 'D', 8, 0},   {"ACTIVE", 'L', 1, 0},
  };
  if (memo) fields.push_back({"NOTE", 'M', 10, 0});
  engine::DbfCreateOptions opt;
  opt.version = version;
  // The dBASE IV table carries no code page mark, as many real ones do, so
  // info and count pay for sampling its text to detect one.
  if (version != 0x03) opt.codepage_byte = 0;
  engine::DbfWriter w(*engine::DefaultFileSystem(), path, fields, opt);
  for (long long i = 1; i <= records; ++i) {
    unsigned long long h = static_cast<unsigned long long>(i) * 2654435761ull;
    std::vector<engine::Value> v = {
        engine::IntValue(i),
        engine::TextValue("customer " + std::to_string(h % 1000003)),
        engine::TextValue(kCities[h % 10]),
        engine::DoubleValue(static_cast<double>(h % 10000000) / 100.0),
        engine::DateValue(1990 + static_cast<int>(h % 35), 1 + static_cast<int>(h % 12),
                          1 + static_cast<int>(h % 28)),
        engine::BoolValue(h % 3 != 0),
    };
    if (memo) {
      if (i % memo_every == 0)
        v.push_back(engine::TextValue(std::string(20 + h % 180, static_cast<char>('a' + h % 26))));
      else
        v.push_back(engine::Value{});
    }
    w.Append(v, i % 10 == 0);
  }
  w.Close();
}

void WriteParadox(const std::string& path, long long records) {
  engine::ParadoxTableSpec table_def;
  table_def.block_kib = 16;  // block numbers are 16 bits: 5,000,000 records need large blocks
  table_def.fields = {
      {"Id", 'I', 0}, {"Name", 'A', 30}, {"City", 'A', 20}, {"Amount", 'N', 0}, {"Note", 'M', 20}};
  table_def.key_fields = 1;
  table_def.indexes = {{"", {"Name"}, false, false}};
  std::vector<std::vector<engine::Value>> rows;
  rows.reserve(static_cast<size_t>(records));
  for (long long i = 1; i <= records; ++i) {
    unsigned long long h = static_cast<unsigned long long>(i) * 2654435761ull;
    engine::Value note;
    if (i % 4 == 0)
      note = engine::TextValue(std::string(40 + h % 160, static_cast<char>('a' + h % 26)));
    else if (i % 4 == 1)
      note = engine::TextValue("short note");
    rows.push_back({engine::IntValue(i),
                    engine::TextValue("customer " + std::to_string(h % 1000003)),
                    engine::TextValue(kCities[h % 10]),
                    engine::DoubleValue(static_cast<double>(h % 10000000) / 100.0), note});
  }
  engine::WriteParadoxTable(*engine::DefaultFileSystem(), path, table_def, rows);
}

void WriteCopies(const std::string& from, const std::string& to, long long count) {
  for (const auto& e : std::filesystem::directory_iterator(from)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string stem = e.path().stem().string(), ext = e.path().extension().string();
    for (long long i = 1; i <= count; ++i) {
      char number[24];
      std::snprintf(number, sizeof number, "%05lld", i);
      std::ofstream(to + "/" + stem + number + ext, std::ios::binary) << bytes;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string what = argv[1];
  try {
    if (what == "dbf" && argc >= 4) {
      int version = argc > 4 ? static_cast<int>(std::strtol(argv[4], nullptr, 0)) : 0x03;
      int memo_every = argc > 5 ? std::atoi(argv[5]) : 4;
      if (memo_every < 1) return Usage();
      WriteTable(argv[2], std::atoll(argv[3]), version, memo_every);
      return 0;
    }
    if (what == "ndx" && argc == 5) {
      bench_support::WriteEmptyNdx(*engine::DefaultFileSystem(), argv[2], argv[3],
                                   std::atoi(argv[4]));
      return 0;
    }
    if (what == "mdx" && argc == 3) {
      bench_support::WriteEmptyMdx(*engine::DefaultFileSystem(), argv[2],
                                   {{"BYNAME", "NAME", 'C', 30}, {"BYAMOUNT", "AMOUNT", 'N', 0}});
      return 0;
    }
    if (what == "paradox" && argc == 4) {
      WriteParadox(argv[2], std::atoll(argv[3]));
      return 0;
    }
    if (what == "copies" && argc == 5) {
      WriteCopies(argv[2], argv[3], std::atoll(argv[4]));
      return 0;
    }
    if (what == "tables" && argc == 4) {
      std::string dir = argv[2];
      long long count = std::atoll(argv[3]);
      std::string first = dir + "/TABLE00001.DBF";
      WriteTable(first, 3, 0x03, 1);
      std::ifstream in(first, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (long long i = 2; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/TABLE%05lld.DBF", i);
        std::ofstream(dir + name, std::ios::binary) << bytes;
      }
      return 0;
    }
  } catch (const engine::Error& e) {
    std::fprintf(stderr, "bench_gen: %s\n", e.what());
    return 1;
  }
  return Usage();
}
