// The format drivers behind engine::TableHandle.
//
// Contract: each opens the table file `name` (its on-disk spelling) of
// `dir`, shared or exclusive (core/locked_open.h), reads and checks its
// structure, and returns the open table.  Errors as engine/table.h says.
// `options.codepage` is canonical (core::CanonicalCodepage) or empty.
// `options` as engine/table.h describes them; a driver uses the fields
// that apply to its format.
#pragma once

#include <memory>
#include <string>

#include "engine/table.h"

namespace engine::drivers {

std::unique_ptr<TableHandle> OpenDbfTable(std::shared_ptr<FileSystem> fs, const std::string& dir,
                                          const std::string& name, bool exclusive,
                                          const OpenOptions& options);
std::unique_ptr<TableHandle> OpenParadoxTable(std::shared_ptr<FileSystem> fs,
                                              const std::string& dir, const std::string& name,
                                              bool exclusive, const OpenOptions& options);

}  // namespace engine::drivers
