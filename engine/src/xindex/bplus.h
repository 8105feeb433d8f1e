// Bulk loading of the B+ trees of NDX and MDX files: leaves packed full in
// key order, then each interior level, the root written last.
//
// Contract: BuildBPlus reads every key of `keys`, calls write_leaf for each
// full (or the last) leaf and write_interior for each interior page, and
// returns the root page.  An interior page receives its children and, for
// all but the last child, that child's highest key: n keys and n+1
// children, as both formats store them.  Children are spread evenly over
// the pages of a level so that every interior page has at least two.  An
// empty stream gives one empty leaf.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "xindex/index_model.h"

namespace engine::xindex {

struct BPlusChild {
  uint32_t page = 0;
  std::string last_key;
};

struct BPlusResult {
  uint32_t root = 0;
  uint32_t first_leaf = 0;
  uint32_t last_leaf = 0;
};

BPlusResult BuildBPlus(
    KeyStream& keys, int leaf_capacity, int interior_capacity,
    const std::function<uint32_t(std::span<const Entry>)>& write_leaf,
    const std::function<uint32_t(const std::vector<BPlusChild>&)>& write_interior);

}  // namespace engine::xindex
