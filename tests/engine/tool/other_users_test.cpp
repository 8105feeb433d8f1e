// Tables shared between users, with tabledb run as another user (setpriv):
//  - in a shared sticky directory (mode 1777) a user who may write a table's
//    files but does not own them is refused before the commit point, with a
//    message that says why, and nothing is left that would stop later
//    commands;
//  - a user who may write the files but not their directory is told that
//    the directory is what stops the step;
//  - a user who may only read, beside a journal a killed step left, still
//    reads the table as it was before that step and is told the rest is
//    left to a user who can finish it; a step of that user is refused.
// Needs root (to make the other user's files) and setpriv; skips, saying
// so, without them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/error.h"
#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunCommand;

constexpr const char* kNobody = "65534";

std::string WhyNoOtherUser() {
  if (::geteuid() != 0) return "only root can make files of another user here";
  auto o = RunCommand({"setpriv", "--reuid", kNobody, "--regid", kNobody, "--clear-groups",
                       testing_support::BinPath("tabledb"), "--version"});
  if (o.rc != 0) return "setpriv cannot run tabledb as another user: " + o.err;
  return std::string();
}

testing_support::ProgramOutput AsNobody(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"setpriv",
                                   "--reuid",
                                   kNobody,
                                   "--regid",
                                   kNobody,
                                   "--clear-groups",
                                   testing_support::BinPath("tabledb")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

void OpenUp(const std::string& path, fs::perms p) { fs::permissions(path, p); }

// T.DBF with its memo file in root/tables: files of user `owner` that
// everyone may write, in a directory of root's with mode `dir_mode`.
// Returns the directory.
std::string TableEveryoneMayWrite(const testing_support::TempDir& root, uid_t owner,
                                  mode_t dir_mode, const testing_support::SampleDbf& s) {
  OpenUp(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
  const std::string dir = root / "tables";
  fs::create_directory(dir);
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir + "/T.DBF", s);
  for (const char* f : {"T.DBF", "T.DBT"}) {
    EXPECT_EQ(::chown((dir + "/" + f).c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod((dir + "/" + f).c_str(), 0666), 0);
  }
  EXPECT_EQ(::chmod(dir.c_str(), dir_mode), 0);
  return dir;
}

// A directory that will not let this user replace the files: a shared
// sticky one with another user's files, and one only its owner may change
// (there the first new file cannot even be made, and the message names the
// directory rather than that hidden file).  Either way the step is refused
// before its commit point, nothing is left behind, and reading still works.
TEST(OtherUsers, ADirectoryThatForbidsTheReplacementsRefusesTheStepBeforeItsCommitPoint) {
  auto why = WhyNoOtherUser();
  if (!why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* what;
    uid_t owner;  // of the files, which everyone may write
    mode_t dir_mode;
    std::vector<std::string> says;
  } cases[] = {
      {"sticky, files of daemon", 1, 01777, {"sticky", "nothing was changed"}},
      {"root's 0755, files of root",
       0,
       0755,
       {"may not change the directory", "nothing was changed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir root;
    testing_support::SampleDbf s;
    const std::string dir = TableEveryoneMayWrite(root, c.owner, c.dir_mode, s);
    const auto before = testing_support::SnapshotDir(dir);
    for (const char* step : {"pack", "zap"}) {
      SCOPED_TRACE(step);
      auto o = AsNobody({step, dir + "/T.DBF"});
      EXPECT_EQ(o.rc, 1) << o.out << o.err;
      for (const auto& part : c.says) EXPECT_NE(o.err.find(part), std::string::npos) << o.err;
      EXPECT_EQ(o.err.find(".tdbnew"), std::string::npos) << o.err;
      EXPECT_EQ(testing_support::SnapshotDir(dir), before) << "the step changed the files";
    }
    auto count = AsNobody({"count", dir + "/T.DBF"});
    EXPECT_EQ(count.rc, 0) << count.err;
    EXPECT_EQ(count.out, std::to_string(s.records - s.records / s.deleted_every) + "\n");
  }
}

TEST(OtherUsers, AReaderBesideAJournalItMayNotFinishStillReadsTheTable) {
  auto why = WhyNoOtherUser();
  if (!why.empty()) GTEST_SKIP() << why;
  testing_support::TempDir dir;
  OpenUp(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
  testing_support::SampleDbf s;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir / "T.DBF", s);
  const int64_t live = s.records - s.records / s.deleted_every;
  {
    // A pack killed just after its commit point: the first rename is the
    // journal's, the second would be the first file's.
    testing_support::FaultFileSystem ffs;
    auto t = engine::OpenTablePath(
        std::shared_ptr<engine::FileSystem>(&ffs, [](engine::FileSystem*) {}), dir / "T.DBF", true);
    ffs.FailAt(testing_support::FaultOp::kRename, 2, testing_support::FaultMode::kCrash);
    EXPECT_THROW(t->Pack(), engine::Error);
    ASSERT_TRUE(ffs.crashed());
  }
  const auto pending = testing_support::SnapshotDir(dir.path());
  ASSERT_EQ(pending.count(".T.DBF.tdbjournal"), 1u);

  auto info = AsNobody({"info", dir / "T.DBF"});
  EXPECT_EQ(info.rc, 0) << info.err;
  EXPECT_NE(info.out.find("waits to be finished by a user who may change"), std::string::npos)
      << info.out;
  auto count = AsNobody({"count", dir / "T.DBF"});
  EXPECT_EQ(count.rc, 0) << count.err;
  EXPECT_EQ(count.out, std::to_string(live) + "\n") << "not the table as it was";
  auto pack = AsNobody({"pack", dir / "T.DBF"});
  EXPECT_EQ(pack.rc, 1);
  EXPECT_NE(pack.err.find("this user cannot finish it"), std::string::npos) << pack.err;
  EXPECT_EQ(testing_support::SnapshotDir(dir.path()), pending) << "the reader changed files";

  // The owner's next open finishes the step.
  auto t = engine::OpenTablePath(nullptr, dir / "T.DBF", false);
  EXPECT_EQ(t->CountRecords(), live);
  EXPECT_EQ(t->structure().header_records, live) << "the pack was not rolled forward";
}

}  // namespace
