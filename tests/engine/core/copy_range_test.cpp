// Copying a stretch of a file into another: every byte in place across
// chunk boundaries, the patch seeing each chunk at its source offset, and a
// source that ends early stopping the copy with the caller's message.
#include "core/copy_range.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/error.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return s;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CopyRange, CopiesAcrossChunksWithThePatchAtEachChunksSourceOffset) {
  TempDir dir;
  const std::string data = Pattern((size_t{9} << 20) + 5);  // three chunks, the last short
  std::ofstream(dir.path() + "/src", std::ios::binary) << data;
  auto fs = engine::DefaultFileSystem();
  auto src = fs->Open(dir.path() + "/src", engine::OpenMode::kRead);
  auto dst = fs->Open(dir.path() + "/dst", engine::OpenMode::kCreateNew);
  dst->WriteAt(0, "HEAD", 4);

  std::vector<uint64_t> chunk_starts;
  const uint64_t from = 3, n = data.size() - 3;
  engine::core::CopyRange(*src, from, n, *dst, 4, "ended early",
                          [&](uint64_t at, uint8_t* bytes, size_t) {
                            chunk_starts.push_back(at);
                            if (at == from) bytes[0] = 'X';
                          });
  dst.reset();

  std::string expected = "HEAD" + data.substr(3);
  expected[4] = 'X';
  EXPECT_EQ(ReadWhole(dir.path() + "/dst"), expected);
  EXPECT_EQ(chunk_starts, (std::vector<uint64_t>{from, from + (4u << 20), from + (8u << 20)}));
}

TEST(CopyRange, ASourceThatEndsEarlyStopsWithTheCallersMessage) {
  TempDir dir;
  std::ofstream(dir.path() + "/src", std::ios::binary) << Pattern(1000);
  auto fs = engine::DefaultFileSystem();
  auto src = fs->Open(dir.path() + "/src", engine::OpenMode::kRead);
  auto dst = fs->Open(dir.path() + "/dst", engine::OpenMode::kCreateNew);
  try {
    engine::core::CopyRange(*src, 0, 2000, *dst, 0, "T.DBF: the table file ended while copying it");
    FAIL() << "a copy past the source's end succeeded";
  } catch (const engine::Error& e) {
    EXPECT_EQ(e.kind(), engine::ErrorKind::kIO);
    EXPECT_STREQ(e.what(), "T.DBF: the table file ended while copying it");
  }
  EXPECT_EQ(dst->Size(), 0u) << "nothing is written from a short read";
}

}  // namespace
