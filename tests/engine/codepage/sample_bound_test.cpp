// The sample detection reads is bounded and spread over the table: opening
// a large unmarked table reads a few hundred kilobytes of it, and text that
// only its later records hold is still found.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "engine/dbf_writer.h"
#include "engine/table.h"
#include "samples.h"
#include "support/forwarding_fs.h"
#include "support/temp_dir.h"

namespace {

// Counts the bytes read through it.
class CountingFs : public testing_support::ForwardingFileSystem {
 public:
  class CountingFile : public testing_support::ForwardingFile {
   public:
    CountingFile(std::unique_ptr<engine::File> f, std::atomic<uint64_t>* n)
        : ForwardingFile(std::move(f)), n_(n) {}
    size_t ReadAt(uint64_t off, void* buf, size_t n) override {
      size_t got = ForwardingFile::ReadAt(off, buf, n);
      *n_ += got;
      return got;
    }

   private:
    std::atomic<uint64_t>* n_;
  };
  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override {
    return std::make_unique<CountingFile>(ForwardingFileSystem::Open(path, mode), &read_);
  }
  uint64_t read() const { return read_; }

 private:
  std::atomic<uint64_t> read_{0};
};

TEST(SampleBound, ALargeTableIsSampledNotScanned) {
  testing_support::TempDir dir;
  const std::string path = dir / "BIG.DBF";
  const auto& czech = codepage_test::Czech();
  engine::DbfCreateOptions opt;
  opt.codepage_byte = 0;
  opt.codepage = "CP852";
  constexpr int kRecords = 150000;  // about 10 MB
  {
    engine::DbfWriter w(*engine::DefaultFileSystem(), path,
                        {{"NAME", 'C', 60, 0}, {"NR", 'N', 8, 0}}, opt);
    for (int i = 0; i < kRecords; ++i) {
      // Only the second half holds Czech text.
      std::string name = i < kRecords / 2 ? "customer " + std::to_string(i)
                                          : czech.rows[i % czech.rows.size()].name;
      w.Append({engine::TextValue(name), engine::IntValue(i)});
    }
    w.Close();
  }
  auto fs = std::make_shared<CountingFs>();
  auto t = engine::OpenTablePath(fs, path, false);
  const uint64_t opened = fs->read();  // counting the records (structure()) reads them all
  EXPECT_LT(opened, 512u * 1024) << "the open read " << opened << " bytes";
  EXPECT_EQ(t->structure().codepage, "CP852");
  EXPECT_EQ(t->structure().codepage_source, "detected");
}

// A memo that claims to be huge (a damaged or sparse memo file) is looked
// at, not read whole.
TEST(SampleBound, AHugeMemoIsLookedAtNotRead) {
  testing_support::TempDir dir;
  const std::string path = dir / "FOX.DBF";
  engine::DbfCreateOptions opt;
  opt.version = 0xF5;
  opt.codepage_byte = 0;
  opt.codepage = "CP852";
  {
    engine::DbfWriter w(*engine::DefaultFileSystem(), path,
                        {{"NAME", 'C', 60, 0}, {"NOTE", 'M', 10, 0}}, opt);
    for (const auto& r : codepage_test::Czech().rows)
      w.Append({engine::TextValue(r.name), engine::TextValue(r.note)});
    w.Close();
  }
  // The first memo (record 1's, right after the 512-byte header) claims
  // 600 MB, and the sparse file holds them.
  const std::string fpt = dir / "FOX.FPT";
  constexpr uint64_t kClaimed = 600ull << 20;
  {
    std::fstream f(fpt, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(512 + 4);
    for (int i = 0; i < 4; ++i) f.put(static_cast<char>((kClaimed >> (24 - 8 * i)) & 0xFF));
  }
  std::filesystem::resize_file(fpt, 512 + 8 + kClaimed);
  auto fs = std::make_shared<CountingFs>();
  auto t = engine::OpenTablePath(fs, path, false);
  EXPECT_LT(fs->read(), 1u << 20) << "the open read " << fs->read() << " bytes";
  EXPECT_EQ(t->structure().codepage, "CP852");
}

}  // namespace
