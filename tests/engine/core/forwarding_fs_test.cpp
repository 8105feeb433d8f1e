// The base of the file system doubles: a double that overrides only path
// calls still sees every call a step makes through a directory (the fault
// loops count on it), and every call it does not override reaches the real
// file system as it is, locks and attributes included (a double must not
// answer them with the interface's defaults).
#include "support/forwarding_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testing_support::ForwardingFileSystem;
using testing_support::TempDir;

// Notes the path calls it gets, as "<call> <path>".
class PathLog : public ForwardingFileSystem {
 public:
  std::vector<std::string> calls;

  std::unique_ptr<engine::File> Open(const std::string& p, engine::OpenMode m) override {
    calls.push_back((m == engine::OpenMode::kCreateNew ? "create " : "open ") + p);
    return ForwardingFileSystem::Open(p, m);
  }
  bool Stat(const std::string& p, engine::FileStat* out) override {
    calls.push_back("stat " + p);
    return ForwardingFileSystem::Stat(p, out);
  }
  std::vector<engine::DirEntry> ListDirectory(const std::string& d) override {
    calls.push_back("list " + d);
    return ForwardingFileSystem::ListDirectory(d);
  }
  void Rename(const std::string& a, const std::string& b) override {
    calls.push_back("rename " + a + " " + b);
    ForwardingFileSystem::Rename(a, b);
  }
  void Remove(const std::string& p) override {
    calls.push_back("remove " + p);
    ForwardingFileSystem::Remove(p);
  }
  void SyncDirectory(const std::string& d) override {
    calls.push_back("syncdir " + d);
    ForwardingFileSystem::SyncDirectory(d);
  }
};

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ForwardingFs, DirectoryCallsComeBackByPath) {
  TempDir dir;
  const std::string d = dir.path();
  PathLog fs;
  auto handle = fs.OpenDirectory(d);
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string seen;
  };
  const Case cases[] = {
      {"create", [&] { handle->Open("A", engine::OpenMode::kCreateNew); }, "create " + d + "/A"},
      {"open", [&] { handle->Open("A", engine::OpenMode::kRead); }, "open " + d + "/A"},
      {"stat", [&] { handle->Stat("A", nullptr); }, "stat " + d + "/A"},
      {"list", [&] { handle->List(); }, "list " + d},
      {"rename", [&] { handle->Rename("A", "B"); }, "rename " + d + "/A " + d + "/B"},
      {"sync", [&] { handle->Sync(); }, "syncdir " + d},
      {"remove", [&] { handle->Remove("B"); }, "remove " + d + "/B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs.calls.clear();
    c.call();
    EXPECT_EQ(fs.calls, std::vector<std::string>{c.seen});
  }
  // A scratch file is made by name and its name removed: both calls are seen.
  fs.calls.clear();
  std::string left;
  auto scratch = handle->CreateUnnamed(&left);
  EXPECT_TRUE(left.empty());
  const auto made = std::find_if(fs.calls.begin(), fs.calls.end(),
                                 [](const std::string& c) { return c.rfind("create ", 0) == 0; });
  ASSERT_NE(made, fs.calls.end()) << testing::PrintToString(fs.calls);
  EXPECT_EQ(fs.calls.back(), "remove " + made->substr(7));
  const char data[] = "scratch";
  scratch->WriteAt(0, data, sizeof data);
  EXPECT_EQ(scratch->Size(), sizeof data);
}

// Wraps every file it opens, overriding nothing of it.
class WrappingFs : public ForwardingFileSystem {
 public:
  std::unique_ptr<engine::File> Open(const std::string& p, engine::OpenMode m) override {
    return std::make_unique<testing_support::ForwardingFile>(ForwardingFileSystem::Open(p, m));
  }
};

TEST(ForwardingFs, FileCallsReachTheRealFile) {
  TempDir dir;
  const std::string path = dir / "T.DBF";
  Put(path, "0123456789");
  WrappingFs fs;
  auto a = fs.Open(path, engine::OpenMode::kReadWrite);
  EXPECT_TRUE(a->OpenOnlyHere());
  auto b = fs.Open(path, engine::OpenMode::kReadWrite);
  EXPECT_FALSE(a->OpenOnlyHere()) << "two opens of the file";
  EXPECT_EQ(a->Identity(), b->Identity());
  EXPECT_EQ(a->path(), path);

  // Both locks are the real ones: a second open is refused each.
  EXPECT_TRUE(a->TryLock(engine::LockMode::kExclusive));
  EXPECT_FALSE(b->TryLock(engine::LockMode::kShared));
  EXPECT_TRUE(a->TryShareLock(engine::LockMode::kExclusive));
  EXPECT_FALSE(b->TryShareLock(engine::LockMode::kShared));
  const auto held = b->FindRangeLock();
  ASSERT_TRUE(held.has_value()) << "the other open's lock is not seen";
  EXPECT_EQ(held->start, engine::kEngineLockOffset);
  EXPECT_TRUE(held->write);

  engine::FileStat like;
  like.has_access = true;
  like.permissions = 0604;
  like.owner = ::geteuid();
  like.group = ::getegid();
  a->TakeAccessOf(like);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

TEST(ForwardingFs, CopyAttributesReachesTheFileBehindTheWrapper) {
  TempDir dir;
  const std::string old_path = dir / "T.DBF";
  Put(old_path, "old");
  if (::setxattr(old_path.c_str(), "user.tabulon", "kept", 4, 0) != 0)
    GTEST_SKIP() << "this file system keeps no user attributes (errno " << errno << ")";
  WrappingFs fs;
  auto handle = fs.OpenDirectory(dir.path());
  auto fresh = handle->Open("T.NEW", engine::OpenMode::kCreateNew);
  handle->CopyAttributes("T.DBF", *fresh);
  char value[16] = {};
  const ssize_t n = ::getxattr((dir / "T.NEW").c_str(), "user.tabulon", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<size_t>(n) : 0), "kept");
  EXPECT_EQ(handle->WhyNotReplaceable("T.DBF"), "");
}

}  // namespace
