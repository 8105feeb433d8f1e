// Fuzz target: the key expression parser and evaluator.  The input is the
// expression text; it is compiled against a fixed table and, when it
// compiles, evaluated on a blank record and on a filled one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/error.h"
#include "xindex/expr.h"
#include "xindex/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace engine::xindex;
  static const std::vector<XField> fields = {{"NAME", 'C', 10, 0, 1}, {"AMT", 'N', 8, 2, 11},
                                             {"QTY", 'N', 4, 0, 19},  {"BORN", 'D', 8, 0, 23},
                                             {"OK", 'L', 1, 0, 31},   {"CNT", 'I', 4, 0, 32}};
  static const std::string blank(36, ' ');
  static const std::string filled = std::string(" Smith     ") + "  -12.50" + "  42" + "20240229" +
                                    "T" + std::string("\xFD\xFF\xFF\xFF", 4);
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.size() > 4096) return 0;
  ExprContext ctx;
  ctx.fields = &fields;
  ctx.alias = "T";
  for (Dialect d : {Dialect::kDbase, Dialect::kClipper}) {
    ctx.dialect = d;
    try {
      Expression e = Expression::Compile(text, ctx);
      for (const std::string* rec : {&blank, &filled}) {
        XValue v = e.Eval(reinterpret_cast<const uint8_t*>(rec->data()), 3);
        KeySpec key_def;
        key_def.kind = IndexFile::kCdx;
        key_def.type = v.type == XType::kChar   ? 'C'
                       : v.type == XType::kNum  ? 'N'
                       : v.type == XType::kDate ? 'D'
                                                : 'L';
        key_def.length = key_def.type == 'C' ? 20 : key_def.type == 'L' ? 1 : 8;
        (void)StoredKey(key_def, SortKey(key_def, v));
      }
    } catch (const engine::Error&) {
    }
  }
  return 0;
}
