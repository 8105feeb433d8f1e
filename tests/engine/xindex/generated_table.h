// Test support for the index tests: a generated table of every key type
// (NAME C(12), AMT N(9,2), BORN D, OK L; a tenth of the records deleted,
// blank names and dates among them) and the index definitions of every
// format with every option (unique, descending, FOR) over it.
#pragma once

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/xindex/xtable_support.h"
#include "support/empty_index.h"
#include "xindex/xindex.h"

namespace xindex_test {

using engine::xindex::IndexFile;
using engine::xindex::RecordScan;
using TagDef = testing_support::EmptyTag;

// The generated table: NAME C(12), AMT N(9,2), BORN D, OK L.
struct GenTable {
  std::vector<XField> fields{{"NAME", 'C', 12, 0, 1},
                             {"AMT", 'N', 9, 2, 13},
                             {"BORN", 'D', 8, 0, 22},
                             {"OK", 'L', 1, 0, 30}};
  std::vector<std::string> recs;
  int record_size = 31;

  explicit GenTable(int n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    for (int i = 0; i < n; ++i) {
      std::string r(1, rng() % 10 == 0 ? '*' : ' ');
      std::string name;
      int len = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < len; ++k)
        name += static_cast<char>((rng() % 3 == 0 ? 'a' : 'A') + rng() % 6);
      if (rng() % 17 == 0) name.clear();  // blank keys
      name.resize(12, ' ');
      char amt[16];
      std::snprintf(amt, sizeof amt, "%9.2f", (static_cast<int>(rng() % 200000) - 100000) / 100.0);
      char born[16] = "        ";
      if (rng() % 13 != 0)
        std::snprintf(born, sizeof born, "%04d%02d%02d", 1900 + static_cast<int>(rng() % 150),
                      1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
      r += name + amt + std::string(born, 8) + (rng() % 2 ? "T" : "F");
      recs.push_back(r);
    }
  }

  RecordScan Scan() const {
    return [this](const std::function<bool(int64_t, const uint8_t*)>& fn) {
      for (size_t i = 0; i < recs.size(); ++i)
        if (!fn(static_cast<int64_t>(i + 1), reinterpret_cast<const uint8_t*>(recs[i].data())))
          return;
    };
  }
  XTable Table(const std::string& dir, const std::string& name, bool foxpro) const {
    XTable t;
    t.dir = dir;
    t.name = name;
    t.dir_files = DirFiles(dir);
    t.foxpro = foxpro;
    t.production_flag = false;
    t.record_size = record_size;
    t.fields = fields;
    return t;
  }
};

struct FormatCase {
  IndexFile::Kind kind;
  const char* file;
  bool foxpro;
  std::vector<TagDef> tags;  // NDX/NTX: one file per tag, tested one after another
};

inline std::vector<FormatCase> FormatCases() {
  return {
      {IndexFile::kMdx,
       "T.MDX",
       false,
       {{"BYNAME", "UPPER(NAME)", "", 'C', 12},
        {"BYAMT", "AMT", "", 'N', 12},
        {"BYBORN", "BORN", "", 'D', 8},
        {"UNAME", "NAME", "", 'C', 12, true},
        {"DAMT", "AMT", "", 'N', 12, false, true},
        {"LIVE", "NAME+DTOS(BORN)", ".NOT.DELETED()", 'C', 20}}},
      {IndexFile::kCdx,
       "T.CDX",
       true,
       {{"BYNAME", "UPPER(NAME)", "", 'C', 12},
        {"BYAMT", "AMT", "", 'N', 8},
        {"BYBORN", "BORN", "", 'D', 8},
        {"BYOK", "OK", "", 'L', 1},
        {"UNAME", "NAME", "", 'C', 12, true},
        {"DNAME", "NAME", "", 'C', 12, false, true},
        {"DAMT", "AMT", "", 'N', 8, false, true},
        {"OKONLY", "NAME+DTOS(BORN)", "OK", 'C', 20}}},
      {IndexFile::kNdx,
       "T.NDX",
       false,
       {{"T", "UPPER(NAME)", "", 'C', 12},
        {"T", "AMT", "", 'N', 8},
        {"T", "BORN", "", 'D', 8},
        {"T", "NAME", "", 'C', 12, true}}},
      {IndexFile::kNtx,
       "T.NTX",
       false,
       {{"T", "UPPER(NAME)", "", 'C', 12},
        {"T", "AMT", "", 'N', 9, false, false, 2},
        {"T", "BORN", "", 'D', 8},
        {"T", "OK", "", 'L', 1},
        {"T", "NAME", "", 'C', 12, true},
        {"T", "AMT", "", 'N', 9, false, true, 2},
        {"T", "NAME+DTOS(BORN)", ".NOT.DELETED()", 'C', 20}}},
  };
}

}  // namespace xindex_test
