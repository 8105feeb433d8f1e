// Settles an index file several tables fit by a sample of its entries.  See
// discovery_sample.h.
#include "xindex/discovery_sample.h"

#include <map>

#include "engine/error.h"
#include "xindex/keys.h"

namespace engine::xindex {
namespace {

// Entries kept per tag, at most twice this many.
constexpr size_t kSample = 24;

// Every stride-th entry of one tag; when twice kSample are kept, every
// other one goes and the stride doubles, so the sample stays spread over
// all the entries seen.
struct Spread {
  std::vector<Entry> kept;
  uint64_t seen = 0, stride = 1;

  void Add(const Entry& e) {
    if (seen++ % stride != 0) return;
    kept.push_back(e);
    if (kept.size() < 2 * kSample) return;
    for (size_t i = 0; 2 * i < kept.size(); ++i) kept[i] = kept[2 * i];
    kept.resize((kept.size() + 1) / 2);
    stride *= 2;
  }
};

// The sample of every tag, read with the trailing fill `fills` gives.
std::vector<Spread> SampleOf(FileSystem& fs, const XTable& table, const IndexFile& f,
                             const ParsedIndex& px, const std::vector<char>& fills) {
  std::vector<Spread> out(px.tags.size());
  EntrySink sink = [&](size_t t, const Entry& e) {
    if (!e.bound && t < out.size()) out[t].Add(e);
  };
  WalkIndexFile(fs, table, f, sink, fills);
  return out;
}

bool Holds(const TableWithRecords& t, const ParsedIndex& px, const std::vector<Spread>& sample) {
  std::string rec;
  for (size_t tag = 0; tag < px.tags.size(); ++tag) {
    CompiledTag c = CompileTag(*t.table, px, tag);
    for (const Entry& e : sample[tag].kept) {
      if (!t.record(e.recno, &rec) || rec.size() < static_cast<size_t>(t.table->record_size))
        return false;
      const auto* bytes = reinterpret_cast<const uint8_t*>(rec.data());
      if (c.has_cond && !c.cond.Eval(bytes, e.recno).b) return false;
      if (SortKey(c.key_def, c.key.Eval(bytes, e.recno)) != SortFromStored(c.key_def, e.key))
        return false;
    }
  }
  return true;
}

}  // namespace

std::vector<size_t> TablesItHolds(FileSystem& fs, const IndexFile& f, const ParsedIndex& px,
                                  const std::vector<TableWithRecords>& tables) {
  std::vector<size_t> out;
  // The trailing fill a CDX leaf leaves out follows the key's type, which
  // each table's fields settle: one walk per kind of fill.
  std::map<std::vector<char>, std::vector<Spread>> samples;
  for (size_t i = 0; i < tables.size(); ++i) {
    try {
      std::vector<char> fills;
      for (size_t tag = 0; tag < px.tags.size(); ++tag)
        fills.push_back(CdxFill(CompileTag(*tables[i].table, px, tag).key_def));
      auto it = samples.find(fills);
      if (it == samples.end())
        it = samples.emplace(fills, SampleOf(fs, *tables[i].table, f, px, fills)).first;
      bool any = false;
      for (const auto& s : it->second) any = any || !s.kept.empty();
      if (any && Holds(tables[i], px, it->second)) out.push_back(i);
    } catch (const Error&) {
      // A file that cannot be read or compiled for this table tells nothing.
    }
  }
  return out;
}

}  // namespace engine::xindex
