// The format drivers behind engine::TableHandle.
//
// Contract: each opens the table file `name` (its on-disk spelling) of
// `dir`, shared or exclusive (core/locked_open.h), reads and checks its
// structure, and returns the open table.  Errors as engine/table.h says.
// `options.codepage` is canonical (core::CanonicalCodepage) or empty.
// `options` as engine/table.h describes them; a driver uses the fields
// that apply to its format.  `listings` (null: none kept) is where it
// reads its directory's listing (core/listing_cache.h), at the open and
// when a step reads the table again.
#pragma once

#include <memory>
#include <string>

#include "engine/table.h"

namespace engine::drivers {

std::unique_ptr<TableHandle> OpenDbfTable(std::shared_ptr<FileSystem> fs, const std::string& dir,
                                          const std::string& name, bool exclusive,
                                          const OpenOptions& options,
                                          std::shared_ptr<DirectoryListings> listings);
std::unique_ptr<TableHandle> OpenParadoxTable(std::shared_ptr<FileSystem> fs,
                                              const std::string& dir, const std::string& name,
                                              bool exclusive, const OpenOptions& options,
                                              std::shared_ptr<DirectoryListings> listings);

}  // namespace engine::drivers
