// A real full disk: zap, pack and reindex on a small RAM file system
// (tmpfs) filled up to leave a little free space, from none up to enough
// for the step, for generated dBASE tables with memo and index files and a
// Paradox table with blob and index files.  A step that runs out of space
// must fail with the system's "No space left on device" and leave the table
// byte for byte as it was (no staged file left behind); a step that
// succeeds must leave the new table.  Either way the table opens and
// verify passes.
//
// Mounting needs a private mount namespace: the test forks a child that
// enters one (as root, or through a user namespace where the machine allows
// that), mounts the tmpfs and runs the cases; the mount goes with the child.
// Where neither is allowed the test skips, saying why.  (The same cases
// through a file system that reports ENOSPC run everywhere: the
// FullDiskLeavesTheTableAsItWas tests.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "engine/error.h"
#include "engine/generations.h"
#include "engine/table.h"
#include "subjects.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/table_state.h"
#include "support/temp_dir.h"

namespace {

using namespace faults_support;
using testing_support::DirSnapshot;
using testing_support::SnapshotDir;
using testing_support::TableState;
using testing_support::TempDir;

constexpr uint64_t kTmpfsBytes = 8u << 20;

bool WriteProc(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In the child: a private mount namespace, or the reason there is none.
std::string EnterMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const int first = errno;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("no mount namespace: ") + std::strerror(first) +
             "; no user namespace: " + std::strerror(errno);
    WriteProc("/proc/self/setgroups", "deny");
    if (!WriteProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return "cannot map the user into its namespace";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  return std::string();
}

uint64_t FreeBytes(const std::string& dir) {
  struct statvfs vs;
  if (::statvfs(dir.c_str(), &vs) != 0) return 0;
  return static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
}

// Fills the file system of `dir` with `filler` until `leave` bytes are free.
bool FillUpTo(const std::string& dir, const std::string& filler, uint64_t leave) {
  ::unlink(filler.c_str());
  uint64_t free_now = FreeBytes(dir);
  if (free_now <= leave) return true;
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::posix_fallocate(fd, 0, static_cast<off_t>(free_now - leave)) == 0;
  ::close(fd);
  return ok;
}

// One subject and one step on the mounted tmpfs `root`: returns failures,
// one a line; counts the budgets it tried and the steps that ran out of space.
std::string RunCases(const std::string& root, const Subject& s, Op op, int* tried, int* full) {
  std::string failures;
  auto fail = [&](const std::string& what) {
    failures += s.name + ", " + OpName(op) + ": " + what + "\n";
  };
  const std::string dir = root + "/data", filler = root + "/filler";
  std::filesystem::create_directory(dir);
  const std::string file = s.make(dir);
  const std::string path = dir + "/" + file;
  const DirSnapshot old_files = SnapshotDir(dir);
  TableState old_state;
  {
    auto t = engine::OpenTablePath(nullptr, path, true);
    old_state = testing_support::ReadState(*t);
  }
  const TableState new_state = op == Op::kZap    ? TableState{}
                               : op == Op::kPack ? testing_support::PackedState(old_state)
                                                 : old_state;
  uint64_t table_bytes = 0;
  for (auto& [name, bytes] : old_files) table_bytes += bytes.size();

  bool succeeded = false;
  for (uint64_t leave = 0; !succeeded && leave <= 2 * table_bytes + (256u << 10);
       leave = leave < 16384 ? leave + 4096 : leave * 3 / 2) {
    testing_support::RestoreDir(dir, old_files);
    if (!FillUpTo(root, filler, leave)) {
      fail("cannot fill the file system");
      break;
    }
    ++*tried;
    std::string error;
    try {
      auto t = engine::OpenTablePath(nullptr, path, true);
      RunOp(*t, op);
      succeeded = true;
    } catch (const engine::Error& e) {
      error = e.what();
    }
    ::unlink(filler.c_str());
    if (!succeeded) ++*full;
    const std::string at = " (" + std::to_string(leave) + " bytes free)";
    if (!succeeded && error.find("No space left on device") == std::string::npos)
      fail("failed with another error" + at + ": " + error);
    try {
      auto t = engine::OpenTablePath(nullptr, path, true);
      auto rep = t->Verify();
      if (!rep.ok()) fail("verify finds problems" + at + ": " + rep.Text());
      TableState now = testing_support::ReadState(*t);
      t.reset();
      if (succeeded) {
        if (now != new_state) fail("succeeded, but the records are not the new ones" + at);
      } else if (now != old_state || SnapshotDir(dir) != old_files) {
        fail("ran out of space, but the table is not as it was" + at + "; files now " +
             testing_support::ListNames(SnapshotDir(dir)));
      }
    } catch (const engine::Error& e) {
      fail("the table does not open" + at + ": " + e.what());
    }
    if (!failures.empty()) break;
  }
  if (!succeeded && failures.empty()) fail("never succeeded, even with room to spare");
  std::filesystem::remove_all(dir);
  return failures;
}

// Runs `body` in a child with a private mount namespace and an 8 MB tmpfs
// mounted at `mnt`; its answer, or "SKIP why" where the machine allows no
// such mount.
std::string InPrivateTmpfs(const std::string& mnt, const std::function<std::string()>& body) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "SKIP no pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "SKIP no fork";
  if (pid == 0) {
    ::close(pipefd[0]);
    std::string out;
    std::string why = EnterMountNamespace();
    if (why.empty() && ::mount("tabulon-test", mnt.c_str(), "tmpfs", 0,
                               ("size=" + std::to_string(kTmpfsBytes)).c_str()) != 0)
      why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    if (!why.empty()) {
      out = "SKIP " + why;
    } else {
      try {
        out = body();
      } catch (const std::exception& e) {
        out = std::string("FAILED ") + e.what();
      }
      ::umount(mnt.c_str());
    }
    (void)!::write(pipefd[1], out.data(), out.size());
    ::close(pipefd[1]);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return "FAILED the child died: " + out;
  return out;
}

TEST(TmpfsFull, StepsThatRunOutOfSpaceLeaveTheTableAsItWas) {
  TempDir mnt;
  const std::string out = InPrivateTmpfs(mnt.path(), [&] {
    int tried = 0, full = 0;
    std::string failures;
    for (const Subject& s : Subjects()) {
      if (s.fixture) continue;  // the generated tables cover every kind of file
      for (Op op : s.ops) {
        try {
          failures += RunCases(mnt.path(), s, op, &tried, &full);
        } catch (const std::exception& e) {
          failures += s.name + ", " + OpName(op) + ": " + e.what() + "\n";
        }
      }
    }
    return "TRIED " + std::to_string(tried) + " free-space budgets, " + std::to_string(full) +
           " of them too small for the step,\n" + failures;
  });
  if (out.rfind("SKIP ", 0) == 0)
    GTEST_SKIP() << "no small tmpfs on this machine: " << out.substr(5);
  ASSERT_EQ(out.rfind("TRIED ", 0), 0u) << out;
  size_t eol = out.find('\n');
  std::cout << "[ exercised ] " << out.substr(6, eol - 6) << " on a " << (kTmpfsBytes >> 20)
            << " MB tmpfs\n";
  EXPECT_EQ(out.substr(eol + 1), "");
}

// A disk too full for a step once its earlier generations are counted:
// the oldest generations are removed, oldest first, saying so, and the
// step succeeds; the newest ones stay while the room allows.
TEST(TmpfsFull, OldGenerationsMakeRoomForAStepOnAFullDisk) {
  TempDir mnt;
  const std::string out = InPrivateTmpfs(mnt.path(), [&]() -> std::string {
    const std::string dir = mnt.path() + "/data";
    std::filesystem::create_directory(dir);
    testing_support::SampleDbf s;
    s.records = 1500;  // about 1 MB of table and memo
    const std::string path = dir + "/T.DBF";
    testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), path, s);
    testing_support::WriteFileBytes(dir + "/tabledb.ini", "[T.DBF]\nKEEP=4\n");
    for (int i = 0; i < 3; ++i) engine::OpenTablePath(nullptr, path, true)->Pack();
    const auto before = engine::ListGenerations(*engine::DefaultFileSystem(), dir, "T.DBF");
    if (before.size() != 3) return "FAILED " + std::to_string(before.size()) + " generations";
    uint64_t table_bytes = 0;
    for (const auto& [name, bytes] : SnapshotDir(dir)) table_bytes += bytes.size();
    // Room for less than the table's own copy, with two generations' worth
    // of it held: the step needs at least one of them gone.
    if (!FillUpTo(mnt.path(), mnt.path() + "/filler", table_bytes / 2))
      return "FAILED cannot fill the file system";
    std::vector<std::string> notes;
    {
      auto t = engine::OpenTablePath(nullptr, path, true);
      t->Pack();
      notes = t->StepNotes();
    }
    const auto after = engine::ListGenerations(*engine::DefaultFileSystem(), dir, "T.DBF");
    std::string said;
    for (const auto& n : notes) said += n + "\n";
    if (said.find("to make room for the step") == std::string::npos)
      return "FAILED no generation was said to be removed (" + std::to_string(notes.size()) +
             " notes, free " + std::to_string(FreeBytes(dir)) + " of table " +
             std::to_string(table_bytes) + "):\n" + said;
    if (after.empty() || after.size() > 3 || after.front().id == before.front().id)
      return "FAILED the oldest generation stayed (" + std::to_string(after.size()) +
             " now; free " + std::to_string(FreeBytes(dir)) + ", table " +
             std::to_string(table_bytes) + "):\n" + said;
    if (!engine::OpenTablePath(nullptr, path, false)->Verify().ok()) return "FAILED verify";
    return "OK " + std::to_string(before.size() + 1 - after.size()) + " generations removed";
  });
  if (out.rfind("SKIP ", 0) == 0)
    GTEST_SKIP() << "no small tmpfs on this machine: " << out.substr(5);
  EXPECT_EQ(out.rfind("OK ", 0), 0u) << out;
  std::cout << "[ exercised ] " << out << "\n";
}

}  // namespace
