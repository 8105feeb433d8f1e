// Programs that open a table's files without any lock (DOS programs under
// an emulator, scripts, exports): an exclusive open looks for them among
// the processes, by device and inode, and refuses as busy naming the
// program and its process; its own process does not count, and the message
// says when some processes could not be looked at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/error.h"
#include "locks_support.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/process.h"

namespace {

using locks_test::OpenError;
using testing_support::HeldProgram;
using testing_support::RunCommand;

// `cat` with `path` open on descriptor 3 and no lock, until released.
class LocklessReader : public HeldProgram {
 public:
  explicit LocklessReader(const std::string& path)
      : HeldProgram({"sh", "-c", "exec 3<\"$0\" && echo holding && exec cat >/dev/null", path}) {}
};

testing_support::ProgramOutput Tabledb(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testing_support::BinPath("tabledb")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

TEST(Openers, AProgramHoldingAnyFileOpenMakesMaintenanceRefuseNamingIt) {
  testing_support::TempDir dir;
  const auto files = locks_test::MakeLockTable(dir);
  // A second name of the memo file: the file is found by what it is, not by
  // what it is called.
  std::filesystem::create_hard_link(files[1], dir / "MEMO.BAK");
  struct Case {
    const char* what;
    std::string opened, named;  // the path the reader opens, the file the message names
  } cases[] = {
      {"the table file", files[0], ""},
      {"the memo file", files[1], "T.FPT"},
      {"the index file", files[2], "T.CDX"},
      {"the memo file under another name", dir / "MEMO.BAK", "T.FPT"},
  };
  const auto before = testing_support::SnapshotDir(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocklessReader reader(c.opened);
    ASSERT_EQ(reader.line(), "holding");
    for (const char* step : {"pack", "zap", "reindex"}) {
      auto o = Tabledb({step, files[0]});
      EXPECT_EQ(o.rc, 1) << step;
      const std::string who = "is open in cat (process " + std::to_string(reader.pid()) + ")";
      const std::string want = files[0] + (c.named.empty() ? " " : ": " + c.named + " ") + who;
      EXPECT_EQ(o.err.rfind("tabledb: Table is busy: " + want, 0), 0u) << step << ": " << o.err;
    }
    EXPECT_EQ(testing_support::SnapshotDir(dir.path()), before);
    // Reading is not held up.
    EXPECT_EQ(Tabledb({"count", files[0]}).rc, 0);
  }
  EXPECT_EQ(Tabledb({"pack", files[0]}).rc, 0) << "the readers are gone";
}

TEST(Openers, OpensOfThisProcessDoNotCount) {
  testing_support::TempDir dir;
  const auto files = locks_test::MakeLockTable(dir);
  std::vector<int> fds;
  for (const auto& f : files) fds.push_back(::open(f.c_str(), O_RDONLY));
  EXPECT_EQ(OpenError(nullptr, files[0], true), "");
  for (int fd : fds) ::close(fd);
}

// What the search found, as the message gives it (injected answers).
TEST(Openers, TheMessageSaysWhoAndWhatCouldNotBeChecked) {
  testing_support::TempDir dir;
  const auto files = locks_test::MakeLockTable(dir);
  auto fs = std::make_shared<testing_support::FaultFileSystem>();
  engine::FileStat table, index;
  ASSERT_TRUE(fs->Stat(files[0], &table) && fs->Stat(files[2], &index));
  // A second open of each file here keeps the kernel from proving the
  // table's opens the only ones, so the search is asked.
  std::vector<int> fds;
  for (const auto& f : files) fds.push_back(::open(f.c_str(), O_RDONLY));
  struct Case {
    const char* what;
    std::vector<engine::Opener> openers;
    int64_t unseen;
    std::string busy;  // what the error says after "Table is busy: <table>"; empty: it opens
  } cases[] = {
      {"nobody, every process seen", {}, 0, ""},
      {"nobody seen, some not looked at", {}, 12, ""},
      {"two programs",
       {{4242, "dosbox", table.identity}, {77, "", table.identity}},
       0,
       " is open in dosbox (process 4242), process 77"},
      {"one program, some not looked at",
       {{4242, "dosbox", index.identity}},
       3,
       ": T.CDX is open in dosbox (process 4242) (3 processes could not be checked: "
       "not allowed)"},
      {"one program, none looked at",
       {{4242, "dosbox", table.identity}},
       -1,
       " is open in dosbox (process 4242) (other processes could not be checked: not allowed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::OpenerSearch answer;
    answer.openers = c.openers;
    answer.unseen = c.unseen;
    answer.unseen_why = c.unseen ? "not allowed" : "";
    fs->SetOpeners(answer);
    const std::string err = OpenError(fs, files[0], true);
    EXPECT_EQ(err, c.busy.empty() ? "" : "Table is busy: " + files[0] + c.busy);
  }
  for (int fd : fds) ::close(fd);
}

}  // namespace
