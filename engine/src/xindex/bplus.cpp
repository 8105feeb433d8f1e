// Bulk loading of NDX/MDX B+ trees; see bplus.h.
#include "xindex/bplus.h"

namespace engine::xindex {

BPlusResult BuildBPlus(
    KeyStream& keys, int leaf_capacity, int interior_capacity,
    const std::function<uint32_t(const std::vector<Entry>&)>& write_leaf,
    const std::function<uint32_t(const std::vector<BPlusChild>&)>& write_interior) {
  BPlusResult r;
  std::vector<BPlusChild> level;
  std::vector<Entry> leaf;
  Entry e;
  bool first = true;
  auto flush = [&] {
    uint32_t page = write_leaf(leaf);
    if (first) r.first_leaf = page;
    first = false;
    r.last_leaf = page;
    level.push_back({page, leaf.empty() ? std::string() : leaf.back().key});
    leaf.clear();
  };
  while (keys.Next(&e.key, &e.recno)) {
    leaf.push_back(e);
    if (static_cast<int>(leaf.size()) == leaf_capacity) flush();
  }
  if (!leaf.empty() || level.empty()) flush();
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
