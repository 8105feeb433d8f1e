// The free list of an index file: the chain of pages a file keeps for
// reuse.  The readers walk it so that a check can tell a free page that a
// tree still uses, a chain that leaves the file and one that runs in a
// circle.  CDX, NTX and MDX files keep such a chain; they differ only in
// where a page stores its link and in how a link names a page.
//
// Contract:
//  - WalkFreeList follows the chain from `head` until a link of 0 or
//    `format.end_mark`, appending each free page's byte offset to
//    px.free_pages.  A link that names no page of the file (format.in_file
//    says no) or a page reached twice ends the walk with a finding in
//    px.problems; a free page that a tree uses (it is in px.pages) is a
//    finding too, and the walk goes on.
//  - Findings name a link as the file stores it: a byte offset ("offset
//    1536", "the page at 1536") or a page number ("page 3").
//  - format.next reads the link a free page stores; it may throw as every
//    read of the reader does (a page that ends early is Corrupt).
#pragma once

#include <cstdint>
#include <functional>

#include "xindex/index_model.h"

namespace engine::xindex {

struct FreeListFormat {
  enum Unit { kByteOffset, kPageNumber };
  Unit unit = kByteOffset;
  uint64_t page_size = 0;  // kPageNumber: the bytes a page number counts
  uint64_t end_mark = 0;   // a link that ends the chain besides 0 (CDX: all bits set)
  // Whether a free page may stand at this byte offset of the file.
  std::function<bool(uint64_t offset)> in_file;
  // The link stored in the free page at this byte offset.
  std::function<uint64_t(uint64_t offset)> next;
};

void WalkFreeList(uint64_t head, const FreeListFormat& format, ParsedIndex& px);

}  // namespace engine::xindex
