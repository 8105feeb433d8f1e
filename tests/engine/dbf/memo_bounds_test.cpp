// Memory stays bounded by the work, not by what a memo block claims.  A
// sparse FoxPro memo file (a few KB on disk) whose first memo claims 600 MB
// — as long as the file says it is — is checked by verify with reads of a
// few KB; a read that must hold the value and cannot (a memory limit) is
// reported with a message naming the table, the record and the field
// instead of "std::bad_alloc".
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/error.h"
#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/forwarding_fs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kClaimed = 600u << 20;

// The largest single read any file of the table was asked for.
class ReadSizeFs : public testing_support::ForwardingFileSystem {
 public:
  size_t largest = 0;
  std::unique_ptr<engine::File> Open(const std::string& p, engine::OpenMode m) override {
    return std::make_unique<Watched>(this, ForwardingFileSystem::Open(p, m));
  }

 private:
  class Watched : public testing_support::ForwardingFile {
   public:
    Watched(ReadSizeFs* fs, std::unique_ptr<engine::File> base)
        : ForwardingFile(std::move(base)), fs_(fs) {}
    size_t ReadAt(uint64_t off, void* buf, size_t n) override {
      fs_->largest = std::max(fs_->largest, n);
      return ForwardingFile::ReadAt(off, buf, n);
    }

   private:
    ReadSizeFs* fs_;
  };
};

// A FoxPro 2 table whose first memo (record 1's) claims kClaimed bytes in a
// memo file made sparse to hold them.
void MakeClaimingTable(const std::string& dir) {
  testing_support::SampleDbf s;
  s.version = 0xF5;
  s.records = 5;
  s.deleted_every = 0;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir + "/T.DBF", s);
  std::string fpt = testing_support::ReadFileBytes(dir + "/T.FPT");
  // The header's block size (bytes 6-7, big-endian) gives the first block.
  const size_t block_size =
      (static_cast<unsigned char>(fpt[6]) << 8) | static_cast<unsigned char>(fpt[7]);
  const size_t first = (512 + block_size - 1) / block_size * block_size;
  ASSERT_LT(first + 8, fpt.size());
  for (int i = 0; i < 4; ++i)
    fpt[first + 4 + i] = static_cast<char>((kClaimed >> (24 - 8 * i)) & 0xFF);
  testing_support::WriteFileBytes(dir + "/T.FPT", fpt);
  std::filesystem::resize_file(dir + "/T.FPT", first + 8 + kClaimed);
}

TEST(MemoBounds, VerifyChecksAHugeClaimWithSmallReads) {
  testing_support::TempDir dir;
  MakeClaimingTable(dir.path());
  auto fs = std::make_shared<ReadSizeFs>();
  auto t = engine::OpenTablePath(fs, dir / "T.DBF", false);
  fs->largest = 0;
  auto rep = t->Verify();
  EXPECT_LE(fs->largest, 1u << 20) << "verify read a memo value whole";
}

TEST(MemoBounds, AValueTooLargeForMemoryIsNamedNotBadAlloc) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a limit on the address space does not work with the address sanitizer";
#else
  testing_support::TempDir dir;
  MakeClaimingTable(dir.path());
  // tabledb under a 300 MB limit on its address space.
  auto o =
      testing_support::RunCommand({"prlimit", "--as=" + std::to_string(300u << 20),
                                   testing_support::BinPath("tabledb"), "dump", dir / "T.DBF"});
  if (o.rc == 127 || o.err.find("prlimit:") != std::string::npos)
    GTEST_SKIP() << "prlimit cannot limit a program here: " << o.err;
  // The value is given as null with a warning (or the dump fails): either
  // way the message says which value, and why.
  EXPECT_TRUE(o.rc == 0 || o.rc == 1) << o.rc << " " << o.err;
  EXPECT_NE(o.err.find("record 1, field NOTE"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("does not fit in the memory"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("bad_alloc"), std::string::npos) << o.err;
#endif
}

}  // namespace
