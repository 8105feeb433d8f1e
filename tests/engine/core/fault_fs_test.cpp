// The fault-injecting file system the crash tests rely on: a fault fails
// exactly the call it names, and a crash leaves exactly what was durable.
#include "support/fault_fs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/error.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FaultFileSystem;
using testing_support::FaultMode;
using testing_support::FaultOp;
using testing_support::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void WriteString(engine::File& f, uint64_t off, const std::string& s) {
  f.WriteAt(off, s.data(), s.size());
}

TEST(FaultFs, FailsOnlyTheNamedCallOnceOrFromThenOn) {
  TempDir dir;
  struct Case {
    FaultMode mode;
    std::string expected;  // file after four writes "a" "b" "c" "d" at 0..3
    int failures;
  };
  for (const Case& c :
       {Case{FaultMode::kOnce, std::string("a\0cd", 4), 1}, Case{FaultMode::kFromThenOn, "a", 3}}) {
    SCOPED_TRACE(testing_support::FaultModeName(c.mode));
    FaultFileSystem fs;
    std::string path = dir / ("f" + std::to_string(static_cast<int>(c.mode)));
    auto f = fs.Open(path, engine::OpenMode::kCreateNew);
    fs.FailAt(FaultOp::kWrite, 2, c.mode, ENOSPC);
    int failures = 0;
    const char* parts[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
      try {
        WriteString(*f, i, parts[i]);
      } catch (const engine::Error& e) {
        ++failures;
        EXPECT_EQ(e.kind(), engine::ErrorKind::kIO);
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(failures, c.failures);
    EXPECT_EQ(fs.Count(FaultOp::kWrite), 4);
    EXPECT_EQ(fs.Count(FaultOp::kChange), 5);  // the create counts as a change
    f.reset();
    EXPECT_EQ(Slurp(path), c.expected);
  }
}

TEST(FaultFs, ChangeCounterOrdersEveryKindOfCall) {
  TempDir dir;
  FaultFileSystem fs;
  std::string a = dir / "a", b = dir / "b";
  // create, write, truncate, sync, rename, syncdir, remove = 7 changes; fail each in turn.
  for (int n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    std::remove(a.c_str());
    std::remove(b.c_str());
    fs.ResetCounters();
    fs.ClearFaults();
    fs.FailAt(FaultOp::kChange, n);
    int step = 0;
    try {
      auto f = fs.Open(a, engine::OpenMode::kCreateNew);
      ++step;
      WriteString(*f, 0, "hello");
      ++step;
      f->Truncate(4);
      ++step;
      f->Sync();
      ++step;
      fs.Rename(a, b);
      ++step;
      fs.SyncDirectory(dir.path());
      ++step;
      fs.Remove(b);
      ++step;
    } catch (const engine::Error&) {
    }
    EXPECT_EQ(step, n - 1);
    EXPECT_EQ(fs.faults_fired(), 1);
  }
}

TEST(FaultFs, SpaceLimitWritesWhatFitsThenFails) {
  TempDir dir;
  FaultFileSystem fs;
  auto f = fs.Open(dir / "x", engine::OpenMode::kCreateNew);
  WriteString(*f, 0, "0123456789");
  fs.SetSpaceLimit(4);
  WriteString(*f, 0, "abcdefghij");  // overwriting needs no space
  EXPECT_THROW(WriteString(*f, 10, "KLMNOP"), engine::Error);
  f.reset();
  EXPECT_EQ(Slurp(dir / "x"), "abcdefghijKLMN");
}

TEST(FaultFs, CrashKeepsOnlyWhatWasSynced) {
  TempDir dir;
  Put(dir / "old", "durable old file");
  Put(dir / "gone", "removed but not synced");
  FaultFileSystem fs;
  fs.TrackCrashes(true);

  auto synced = fs.Open(dir / "new", engine::OpenMode::kCreateNew);
  WriteString(*synced, 0, "synced data");
  synced->Sync();
  fs.SyncDirectory(dir.path());       // "new" and its data are durable
  WriteString(*synced, 0, "XXXXXX");  // not synced
  WriteString(*synced, 100, "tail");

  auto old = fs.Open(dir / "old", engine::OpenMode::kReadWrite);
  old->Truncate(3);
  auto staged = fs.Open(dir / "staged", engine::OpenMode::kCreateNew);
  WriteString(*staged, 0, "staged data");
  staged->Sync();
  fs.Rename(dir / "staged", dir / "old");  // data durable, rename not
  fs.Remove(dir / "gone");
  EXPECT_TRUE(old->TryLock(engine::LockMode::kExclusive));

  fs.Crash();
  EXPECT_TRUE(fs.crashed());
  EXPECT_THROW(WriteString(*synced, 0, "after"), engine::Error);
  EXPECT_THROW(fs.Remove(dir / "new"), engine::Error);
  EXPECT_THROW(fs.Stat(dir / "new", nullptr), engine::Error);

  EXPECT_EQ(Slurp(dir / "new"), "synced data");
  EXPECT_EQ(Slurp(dir / "old"), "durable old file");
  EXPECT_EQ(Slurp(dir / "gone"), "removed but not synced");
  EXPECT_EQ(Slurp(dir / "staged"), "<missing>");

  fs.Restart();
  // The dead process's lock went with it.
  auto again = fs.Open(dir / "old", engine::OpenMode::kReadWrite);
  EXPECT_TRUE(again->TryLock(engine::LockMode::kExclusive));
  // The bookkeeping directory is not visible to the engine.
  for (auto& e : fs.ListDirectory(dir.path()))
    EXPECT_EQ(e.name.find(".faultfs"), std::string::npos) << e.name;
  EXPECT_EQ(fs.ListDirectory(dir.path()).size(), 3u);
}

TEST(FaultFs, CrashFaultFiresAtTheCountedCall) {
  TempDir dir;
  FaultFileSystem fs;
  fs.FailAt(FaultOp::kSync, 2, FaultMode::kCrash);
  auto f = fs.Open(dir / "f", engine::OpenMode::kCreateNew);
  fs.SyncDirectory(dir.path());
  WriteString(*f, 0, "one");
  f->Sync();
  WriteString(*f, 0, "two");
  EXPECT_THROW(f->Sync(), engine::Error);
  EXPECT_TRUE(fs.crashed());
  EXPECT_EQ(Slurp(dir / "f"), "one");
}

}  // namespace
