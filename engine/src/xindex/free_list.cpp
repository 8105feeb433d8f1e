// The walk of an index file's free list: see free_list.h for the contract.
#include "xindex/free_list.h"

#include <set>
#include <string>

namespace engine::xindex {

void WalkFreeList(uint64_t head, const FreeListFormat& format, ParsedIndex& px) {
  const bool by_page = format.unit == FreeListFormat::kPageNumber;
  const std::string unit = by_page ? "page " : "offset ";
  std::set<uint64_t> seen;
  for (uint64_t link = head; link != 0 && link != format.end_mark;) {
    const uint64_t offset = by_page ? link * format.page_size : link;
    const std::string name = std::to_string(link);
    if (!format.in_file(offset)) {
      px.problems.push_back("the free list points outside the file (" + unit + name + ")");
      break;
    }
    if (!seen.insert(offset).second) {
      px.problems.push_back("the free list runs in a circle at " + unit + name);
      break;
    }
    if (px.pages.count(offset))
      px.problems.push_back((by_page ? "page " : "the page at ") + name +
                            " is both free and in use");
    px.free_pages.push_back(offset);
    link = format.next(offset);
  }
}

}  // namespace engine::xindex
