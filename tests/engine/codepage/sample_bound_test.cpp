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
#include "support/temp_dir.h"

namespace {

// Counts the bytes read through it.
class CountingFs : public engine::FileSystem {
 public:
  class CountingFile : public engine::File {
   public:
    CountingFile(std::unique_ptr<engine::File> f, std::atomic<uint64_t>* n)
        : engine::File(f->path()), f_(std::move(f)), n_(n) {}
    size_t ReadAt(uint64_t off, void* buf, size_t n) override {
      size_t got = f_->ReadAt(off, buf, n);
      *n_ += got;
      return got;
    }
    void WriteAt(uint64_t off, const void* buf, size_t n) override { f_->WriteAt(off, buf, n); }
    uint64_t Size() override { return f_->Size(); }
    void Truncate(uint64_t size) override { f_->Truncate(size); }
    void Sync() override { f_->Sync(); }
    bool TryLock(engine::LockMode mode) override { return f_->TryLock(mode); }
    uint64_t Identity() override { return f_->Identity(); }

   private:
    std::unique_ptr<engine::File> f_;
    std::atomic<uint64_t>* n_;
  };
  std::unique_ptr<engine::File> Open(const std::string& path, engine::OpenMode mode) override {
    return std::make_unique<CountingFile>(real_->Open(path, mode), &read_);
  }
  bool Stat(const std::string& path, engine::FileStat* out) override {
    return real_->Stat(path, out);
  }
  std::vector<engine::DirEntry> ListDirectory(const std::string& dir) override {
    return real_->ListDirectory(dir);
  }
  void Rename(const std::string& from, const std::string& to) override { real_->Rename(from, to); }
  void Remove(const std::string& path) override { real_->Remove(path); }
  void SyncDirectory(const std::string& dir) override { real_->SyncDirectory(dir); }
  std::string CurrentDirectory() override { return real_->CurrentDirectory(); }
  uint64_t read() const { return read_; }

 private:
  std::shared_ptr<engine::FileSystem> real_ = engine::DefaultFileSystem();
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
