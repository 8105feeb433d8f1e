// Locks of dBASE tables: an exclusive open fails with "Table is busy" while
// any other open exists, in this process or another (`tabledb hold`), and a
// shared open fails while an exclusive one exists; closing or the holder's
// end releases the table.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "dbf_test_util.h"
#include "engine/dbf_writer.h"
#include "engine/error.h"
#include "engine/table.h"

extern char** environ;

namespace {

std::string MakeTable(const testing_support::TempDir& dir) {
  std::string path = dir / "busy.dbf";
  engine::DbfWriter w(*engine::DefaultFileSystem(), path,
                      {{"NAME", 'C', 10, 0}, {"TEXT", 'M', 10, 0}});
  w.Append({engine::TextValue("one"), engine::TextValue("memo")});
  w.Close();
  return path;
}

// Expects the open to fail as busy.
void ExpectBusy(const std::string& path, bool exclusive) {
  try {
    engine::OpenTablePath(nullptr, path, exclusive);
    ADD_FAILURE() << (exclusive ? "exclusive" : "shared") << " open succeeded";
  } catch (const engine::Error& e) {
    EXPECT_EQ(e.kind(), engine::ErrorKind::kBusy);
    EXPECT_EQ(std::string(e.what()).rfind("Table is busy", 0), 0u) << e.what();
  }
}

TEST(DbfBusy, WithinOneProcess) {
  testing_support::TempDir dir;
  std::string path = MakeTable(dir);
  {
    auto ex = engine::OpenTablePath(nullptr, path, true);
    ExpectBusy(path, true);
    ExpectBusy(path, false);
  }
  {
    auto a = engine::OpenTablePath(nullptr, path, false);
    auto b = engine::OpenTablePath(nullptr, path, false);
    ExpectBusy(path, true);
    a.reset();
    ExpectBusy(path, true);
  }
  auto ex = engine::OpenTablePath(nullptr, path, true);  // released by closing
  EXPECT_EQ(ex->CountRecords(), 1);
  // After a pack the new file carries the lock.
  ex->Pack();
  ExpectBusy(path, false);
}

// `tabledb hold`, with its standard input as a pipe we hold.
class Holder {
 public:
  Holder(const std::string& path, bool exclusive) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string bin = dbf_test::Tabledb();
    std::vector<std::string> args = {bin, "hold", path};
    if (exclusive) args.push_back("--exclusive");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    // Wait for "holding".
    char c;
    while (read(stdout_, &c, 1) == 1 && c != '\n') line_ += c;
  }
  ~Holder() {
    Release();
    if (stdout_ >= 0) close(stdout_);
  }
  const std::string& line() const { return line_; }
  // Closes its standard input and waits for it to end; returns its exit status.
  int Release() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    return Wait();
  }
  int Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    return Wait();
  }

 private:
  int Wait() {
    if (pid_ <= 0) return -1;
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string line_;
};

TEST(DbfBusy, AnotherProcessHoldsTheTable) {
  testing_support::TempDir dir;
  std::string path = MakeTable(dir);
  {
    Holder shared(path, false);
    ASSERT_EQ(shared.line(), "holding");
    ExpectBusy(path, true);
    auto reader = engine::OpenTablePath(nullptr, path, false);  // shared opens mix
    EXPECT_EQ(reader->CountRecords(), 1);
    auto zap = dbf_test::Tool("zap " + dbf_test::Quote(path));
    EXPECT_EQ(zap.rc, 1);
    EXPECT_EQ(zap.err.rfind("tabledb: Table is busy", 0), 0u) << zap.err;
    reader.reset();
    EXPECT_EQ(shared.Release(), 0);
  }
  engine::OpenTablePath(nullptr, path, true);  // released
  {
    Holder exclusive(path, true);
    ASSERT_EQ(exclusive.line(), "holding");
    ExpectBusy(path, false);
    ExpectBusy(path, true);
    // A second holder cannot get in either, and says why.
    auto count = dbf_test::Tool("count " + dbf_test::Quote(path));
    EXPECT_EQ(count.rc, 1);
    EXPECT_NE(count.err.find("Table is busy"), std::string::npos) << count.err;
    exclusive.Kill();  // the end of the process releases the lock
  }
  auto t = engine::OpenTablePath(nullptr, path, true);
  EXPECT_EQ(t->CountRecords(), 1);
}

}  // namespace
