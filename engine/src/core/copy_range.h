// Copying a stretch of one open file into another, a few MB at a time: for
// the steps that rewrite a table file whole but change only a few header
// bytes (marking a code page, a repair that mends a count) and for the
// bytes after the records that a repair keeps as they are.
//
// Contract:
//  - CopyRange copies bytes [from, from + n) of `src` to `dst`, starting at
//    byte `to` of dst, in chunks of at most 4 MB.  `patch`, when given, is
//    called with each chunk (its offset in src, its bytes, its length)
//    before the chunk is written, so a caller can change bytes on the way.
//  - Where src ends before from + n (File::ReadAt gives fewer bytes only at
//    its end: the file shrank under the step), it throws Error(kIO,
//    `ended_early`) and writes nothing more.  Errors of dst's writes pass
//    through.  Nothing is synced: that is the commit's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/filesystem.h"

namespace engine::core {

using ChunkPatch = std::function<void(uint64_t src_offset, uint8_t* bytes, size_t length)>;

void CopyRange(File& src, uint64_t from, uint64_t n, File& dst, uint64_t to,
               const std::string& ended_early, const ChunkPatch& patch = {});

}  // namespace engine::core
