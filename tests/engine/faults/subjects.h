// The tables the fault and corruption tests torture: generated dBASE,
// FoxPro and Paradox tables with memo, blob and index files, and real ones
// from the fixtures (copied, never changed in place), with the maintenance
// steps each supports.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/dbf_writer.h"
#include "engine/paradox_writer.h"
#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/empty_index.h"
#include "support/temp_dir.h"

namespace faults_support {

using testing_support::CreateEmptyIndex;
using testing_support::SetProductionFlag;

// kConvert: the text into CP850 (the generated tables hold ASCII text, so
// their records read the same after it; every file is written anew).
enum class Op { kZap, kPack, kReindex, kConvert };
inline const char* OpName(Op op) {
  return op == Op::kZap       ? "zap"
         : op == Op::kPack    ? "pack"
         : op == Op::kReindex ? "reindex"
                              : "convert-codepage";
}

inline void RunOp(engine::TableHandle& t, Op op) {
  switch (op) {
    case Op::kZap:
      t.Zap();
      break;
    case Op::kPack:
      t.Pack();
      break;
    case Op::kReindex:
      t.Reindex();
      break;
    case Op::kConvert:
      t.ConvertCodepage("CP850", {});
      break;
  }
}

// A table to torture: fills an empty directory and names the table file.
struct Subject {
  std::string name;
  bool fixture = false;  // needs the fixture folder
  std::vector<Op> ops;
  std::function<std::string(const std::string& dir)> make;  // returns the table file name
};

// --- generated tables -------------------------------------------------------

inline Subject GeneratedDbf(const char* name, const char* file, int version) {
  return {name, false, {Op::kZap, Op::kPack, Op::kConvert}, [=](const std::string& dir) {
            testing_support::SampleDbf s;
            s.version = version;
            s.records = 30;
            testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir + "/" + file, s);
            return std::string(file);
          }};
}

// A generated table with a memo file and one index file of `kind` (with
// several tags where the format has them), filled by a first reindex.
// Sample fields: NAME C(24), QTY N(8), PRICE N(12,2), DAY D, OK L, NOTE M.
inline Subject GeneratedIndexedDbf(const char* name, const char* file, int version,
                                   engine::xindex::IndexFile::Kind kind) {
  return {
      name, false, {Op::kZap, Op::kPack, Op::kReindex, Op::kConvert}, [=](const std::string& dir) {
        using engine::xindex::IndexFile;
        testing_support::SampleDbf s;
        s.version = version;
        s.records = 30;
        std::string path = dir + "/" + file;
        testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), path, s);
        std::string stem = std::string(file).substr(0, std::string(file).rfind('.'));
        const bool upper = stem == "SALES";
        auto index_name = [&](const char* ext) {
          std::string e = ext;
          if (!upper)
            for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          return dir + "/" + stem + e;
        };
        switch (kind) {
          case IndexFile::kNdx:
            CreateEmptyIndex(kind, index_name(".NDX"), {{"", "UPPER(NAME)", "", 'C', 24}});
            break;
          case IndexFile::kNtx:
            CreateEmptyIndex(kind, index_name(".NTX"), {{"BYQTY", "QTY", "", 'N', 8, false, true}});
            break;
          case IndexFile::kMdx:
            CreateEmptyIndex(kind, index_name(".MDX"),
                             {{"BYNAME", "UPPER(NAME)", "", 'C', 24},
                              {"BYQTY", "QTY", "", 'N', 12, false, true},
                              {"BYDAY", "DAY", "", 'D', 8},
                              {"LIVE", "NAME", ".NOT.DELETED()", 'C', 24, true}});
            SetProductionFlag(path);
            break;
          case IndexFile::kCdx:
            CreateEmptyIndex(kind, index_name(".CDX"),
                             {{"BYNAME", "UPPER(NAME)", "", 'C', 24},
                              {"BYQTY", "QTY", "", 'N', 8, false, true},
                              {"BYDAY", "DTOS(DAY)", "", 'C', 8},
                              {"LIVE", "NAME", "!DELETED()", 'C', 24, true}});
            SetProductionFlag(path);
            break;
          case IndexFile::kIdx:
            CreateEmptyIndex(kind, index_name(".IDX"), {{"", "UPPER(NAME)", "", 'C', 24}});
            break;
          case IndexFile::kNsx:
            CreateEmptyIndex(kind, index_name(".NSX"),
                             {{"BYNAME", "UPPER(NAME)", "", 'C', 24},
                              {"BYQTY", "QTY", "", 'N', 8, false, true},
                              {"LIVE", "DTOS(DAY)", "! DELETED()", 'C', 8, true}});
            SetProductionFlag(path);
            break;
        }
        engine::OpenTablePath(nullptr, path, true)->Reindex();
        return std::string(file);
      }};
}

inline Subject GeneratedParadox(const char* name, int version) {
  return {name, false, {Op::kZap, Op::kReindex, Op::kConvert}, [=](const std::string& dir) {
            engine::ParadoxTableSpec table_def;
            table_def.version = version;
            table_def.block_kib = 1;
            table_def.fields = {{"Id", version >= 0x0B ? 'I' : 'S', 0},
                                {"Customer", 'A', 12},
                                {"Qty", 'S', 0},
                                {"Note", 'M', 12}};
            table_def.key_fields = 1;
            table_def.indexes = {{"", {"Customer"}, false, false},
                                 {"ByQty", {"Qty", "Customer"}, false, false}};
            std::vector<std::vector<engine::Value>> rows;
            for (int i = 0; i < 60; ++i) {
              engine::Value memo =
                  i % 3 == 0
                      ? engine::TextValue(std::string(20 + i * 13, static_cast<char>('a' + i % 26)))
                      : engine::Value();
              rows.push_back({engine::IntValue((60 - i) * 10),
                              engine::TextValue("cust" + std::to_string(i % 7)),
                              engine::IntValue(i % 5), memo});
            }
            engine::WriteParadoxTable(*engine::DefaultFileSystem(), dir + "/ORDERS.DB", table_def,
                                      rows);
            return std::string("ORDERS.DB");
          }};
}

// --- fixture tables ---------------------------------------------------------

// Copies the files of `stem` (any extension, any case) from a fixture folder.
inline std::string CopyFixture(const std::string& dir, const std::string& folder,
                               const std::string& table) {
  std::string src = testing_support::FixturesDir() + "/" + folder;
  std::string stem = table.substr(0, table.rfind('.'));
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (auto& e : std::filesystem::directory_iterator(src)) {
    std::string n = e.path().filename().string();
    if (lower(n.substr(0, n.rfind('.'))) != lower(stem)) continue;
    std::filesystem::copy_file(e.path(), dir + "/" + n);
    std::filesystem::permissions(dir + "/" + n, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  return table;
}

inline Subject FixtureDbf(const char* name, const char* folder, const char* table) {
  return {name, true, {Op::kZap, Op::kPack, Op::kReindex}, [=](const std::string& dir) {
            std::string file = CopyFixture(dir, folder, table);
            std::string path = dir + "/" + file;
            int64_t n = engine::OpenTablePath(nullptr, path, false)->structure().header_records;
            std::vector<int64_t> del;
            for (int64_t r = 2; r <= n; r += 3) del.push_back(r);
            if (!del.empty()) engine::DbfMarkDeleted(nullptr, path, del);
            // Marking leaves the indexes as they were (a FOR !DELETED() tag
            // then disagrees); a reindex gives a sound start.
            engine::OpenTablePath(nullptr, path, true)->Reindex();
            return file;
          }};
}

inline Subject FixtureParadox(const char* name, const char* folder, const char* table) {
  return {name, true, {Op::kZap, Op::kReindex}, [=](const std::string& dir) {
            return CopyFixture(dir, folder, table);
          }};
}

// Every subject; those with `fixture` set need the fixture folder.
inline std::vector<Subject> Subjects() {
  std::vector<Subject> out = {
      GeneratedDbf("generated dBASE III+ with DBT", "SALES.DBF", 0x83),
      GeneratedDbf("generated dBASE IV with DBT", "sales.dbf", 0x8B),
      GeneratedDbf("generated FoxPro 2 with FPT", "SALES.DBF", 0xF5),
      GeneratedDbf("generated Visual FoxPro with FPT", "Sales.dbf", 0x30),
      GeneratedDbf("generated dBASE III+ without memo", "SALES.DBF", 0x03),
      GeneratedIndexedDbf("generated dBASE III+ with DBT and NDX", "SALES.DBF", 0x83,
                          engine::xindex::IndexFile::kNdx),
      GeneratedIndexedDbf("generated dBASE III+ with DBT and NTX", "sales.dbf", 0x83,
                          engine::xindex::IndexFile::kNtx),
      GeneratedIndexedDbf("generated dBASE III+ with DBT and NSX", "Sales.dbf", 0x83,
                          engine::xindex::IndexFile::kNsx),
      GeneratedIndexedDbf("generated dBASE IV with DBT and MDX", "SALES.DBF", 0x8B,
                          engine::xindex::IndexFile::kMdx),
      GeneratedIndexedDbf("generated FoxPro 2 with FPT and CDX", "SALES.DBF", 0xF5,
                          engine::xindex::IndexFile::kCdx),
      GeneratedIndexedDbf("generated Visual FoxPro with FPT and CDX", "Sales.dbf", 0x30,
                          engine::xindex::IndexFile::kCdx),
      GeneratedParadox("generated Paradox 7 with MB, PX, X/Y and XG/YG", 0x0C),
      GeneratedParadox("generated Paradox 4 with MB, PX, X/Y and XG/YG", 0x09),
  };
  const std::vector<Subject> fixtures = {
      FixtureDbf("fixture dBASE with MDX (CUST)", "xbase64-mdx", "CUST.DBF"),
      FixtureDbf("fixture Visual FoxPro with CDX and FPT (foxref_ref)",
                 "albfernandez-javadbf/fixtures/foxpro-xsource", "foxref_ref.dbf"),
      FixtureDbf("fixture Visual FoxPro with CDX and FPT (texto)", "iryndin-jdbf/memo1",
                 "texto.dbf"),
      FixtureDbf("fixture Visual FoxPro with CDX (issue115)", "luads-php-xbase/foxpro",
                 "issue115.dbf"),
      FixtureDbf("fixture dBASE with NDX (test_ix)", "emelhu-NDbfReaderEx", "test_ix.DBF"),
      FixtureDbf("fixture dBASE with an expression NDX (METER)", "apache-metamodel", "METER.DBF"),
      FixtureParadox("fixture Paradox with MB and PX (memo)", "leonhad-paradoxdriver/fields",
                     "memo.db"),
      FixtureParadox("fixture Paradox with PX and X/Y indexes (C)", "leonhad-paradoxdriver/joins",
                     "C.DB"),
      FixtureParadox("fixture Paradox with PX and XG/YG index (AREACODES)",
                     "leonhad-paradoxdriver/db", "AREACODES.DB"),
      FixtureParadox("fixture Paradox with XG/YG index (fk4)", "leonhad-paradoxdriver/joins",
                     "fk4.db"),
      FixtureParadox("fixture password-protected Paradox with a scrambled MB (encryptedmemo)",
                     "leonhad-paradoxdriver/encrypt", "encryptedmemo.db"),
  };
  out.insert(out.end(), fixtures.begin(), fixtures.end());
  return out;
}

// For parameterized tests: one test per subject, named after its position.
inline std::vector<int> SubjectIndexes() {
  std::vector<int> out;
  for (size_t i = 0; i < Subjects().size(); ++i) out.push_back(static_cast<int>(i));
  return out;
}

// The name a parameterized test of a subject goes by: the subject's own
// words, letters and digits only ("fixture_dBASE_with_MDX_CUST"); those of
// the fixture folder begin "fixture_", which ctest's "fixtures" label keys on.
inline std::string SubjectParamName(const testing::TestParamInfo<int>& info) {
  const std::string name = Subjects()[static_cast<size_t>(info.param)].name;
  std::string out;
  for (char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word)
      out += c;
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// The subject of a parameterized test, or nullptr (and the test skips)
// when it needs the absent fixture folder.
inline const Subject* SubjectOrSkip(int index, Subject* holder) {
  *holder = Subjects()[static_cast<size_t>(index)];
  if (holder->fixture && testing_support::FixturesDir().empty()) return nullptr;
  return holder;
}

}  // namespace faults_support
