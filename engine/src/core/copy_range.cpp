// Copying a stretch of one open file into another.  See copy_range.h.
#include "core/copy_range.h"

#include <algorithm>
#include <vector>

#include "engine/error.h"

namespace engine::core {

namespace {
constexpr size_t kChunkBytes = size_t{4} << 20;
}  // namespace

void CopyRange(File& src, uint64_t from, uint64_t n, File& dst, uint64_t to,
               const std::string& ended_early, const ChunkPatch& patch) {
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(n, kChunkBytes)));
  for (uint64_t done = 0; done < n;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, kChunkBytes));
    if (src.ReadAt(from + done, buf.data(), want) != want) throw Error(ErrorKind::kIO, ended_early);
    if (patch) patch(from + done, buf.data(), want);
    dst.WriteAt(to + done, buf.data(), want);
    done += want;
  }
}

}  // namespace engine::core
