// Bulk loading of NDX/MDX B+ trees; see bplus.h.
#include "xindex/bplus.h"

#include <algorithm>

namespace engine::xindex {

BPlusResult BuildBPlus(
    KeyStream& keys, int leaf_capacity, int interior_capacity,
    const std::function<uint32_t(std::span<const Entry>)>& write_leaf,
    const std::function<uint32_t(const std::vector<BPlusChild>&)>& write_interior) {
  BPlusResult r;
  std::vector<BPlusChild> level;
  // One leaf's entries, filled in place: their strings keep their capacity
  // from leaf to leaf, so no key costs an allocation.
  std::vector<Entry> leaf(static_cast<size_t>(std::max(leaf_capacity, 1)));
  size_t filled = 0;
  bool first = true;
  auto flush = [&] {
    uint32_t page = write_leaf(std::span<const Entry>(leaf.data(), filled));
    if (first) r.first_leaf = page;
    first = false;
    r.last_leaf = page;
    level.push_back({page, filled == 0 ? std::string() : leaf[filled - 1].key});
    filled = 0;
  };
  while (keys.Next(&leaf[filled].key, &leaf[filled].recno))
    if (++filled == leaf.size()) flush();
  if (filled > 0 || level.empty()) flush();
  // Interior levels: up to interior_capacity keys, so capacity + 1 children.
  const size_t fan = static_cast<size_t>(interior_capacity) + 1;
  while (level.size() > 1) {
    size_t pages = (level.size() + fan - 1) / fan;
    std::vector<BPlusChild> up;
    size_t at = 0;
    for (size_t p = 0; p < pages; ++p) {
      // Even spread: the first (size % pages) pages take one child more.
      size_t take = level.size() / pages + (p < level.size() % pages ? 1 : 0);
      std::vector<BPlusChild> kids(level.begin() + static_cast<std::ptrdiff_t>(at),
                                   level.begin() + static_cast<std::ptrdiff_t>(at + take));
      at += take;
      uint32_t page = write_interior(kids);
      up.push_back({page, kids.back().last_key});
    }
    level.swap(up);
  }
  r.root = level[0].page;
  return r;
}

}  // namespace engine::xindex
