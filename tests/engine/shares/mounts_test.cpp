// Tables on a network share, seen from two machines: one directory mounted
// twice (bindfs with and without lock forwarding, sshfs through an sshd of
// the test's own, smbnetfs through a Samba server of the test's own), each
// mount playing a machine.  On every kind of mount:
//  - the lost update: a program holds a table through one mount, and a
//    pack through the other is refused before it changes anything, as busy
//    where the locks reach across (bindfs forwarding them), else saying
//    that other machines cannot be seen there; with --alone the user's word
//    is taken, and no message promises what the next open cannot do;
//  - pack, zap, reindex and repair through a mount give byte for byte what
//    they give on a local disk, and leave nothing behind;
//  - a step killed past its commit point is finished by the next open
//    through the other mount after both were mounted again, and a dead
//    step's scratch file is removed while a live one is kept;
//  - no directory watch is had through a mount (it would not see the other
//    machine's changes): a run's every open lists the directory, and finds
//    a file the other mount put in place between two opens.
// The mounts live in a mount namespace of the test's own and go with it.
// Needs root and FUSE; skips, saying so, without the programs of a kind
// (and fails instead under TABULON_REQUIRE_SHARED).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/catalog.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/forwarding_fs.h"
#include "support/hbcheck.h"
#include "support/held_child.h"
#include "support/needs.h"
#include "support/process.h"
#include "support/strace.h"
#include "support/temp_dir.h"
#include "two_mounts.h"

namespace {

namespace fs = std::filesystem;
using shares::Kind;
using shares::KindCase;
using testing_support::DirSnapshot;
using testing_support::RunCommand;
using testing_support::SnapshotDir;

std::string Tabledb() { return testing_support::BinPath("tabledb"); }

// Counts the listings that reach the file system.
class ListingCount : public testing_support::ForwardingFileSystem {
 public:
  std::vector<engine::DirEntry> ListDirectory(const std::string& dir) override {
    ++listings;
    return ForwardingFileSystem::ListDirectory(dir);
  }
  int listings = 0;
};

// The demo tables in `dir` (a directory of the server).
void Demo(const std::string& dir) {
  fs::create_directories(dir);
  ASSERT_EQ(RunCommand({Tabledb(), "demo", dir}).rc, 0);
}

class Shares : public ::testing::TestWithParam<KindCase> {
 protected:
  void SetUp() override {
    const std::string missing = shares::MissingPrograms(GetParam().programs);
    if (!missing.empty()) TABULON_SKIP_WITHOUT("not installed: " << missing);
    const std::string why = shares::EnterPrivateMounts();
    if (!why.empty()) GTEST_SKIP() << why;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
    mounts_ = std::make_unique<shares::TwoMounts>(GetParam().kind, server_.path());
    ASSERT_EQ(mounts_->why(), "");
  }
  void TearDown() override { mounts_.reset(); }

  // `--alone` where the user must say it for a step to run at all.
  std::vector<std::string> Step(const std::string& command, const std::string& table,
                                const char* more = nullptr) const {
    std::vector<std::string> argv = {Tabledb(), command};
    if (!GetParam().locks_reach) argv.push_back("--alone");
    argv.push_back(table);
    if (more) argv.push_back(more);
    return argv;
  }

  testing_support::TempDir server_;  // the file server's directory
  std::unique_ptr<shares::TwoMounts> mounts_;
};

TEST_P(Shares, ALostUpdateAcrossTwoMountsIsRefusedBeforeAnythingChanges) {
  Demo(server_ / "t");
  const std::string a = mounts_->a() + "/t", b = mounts_->b() + "/t";
  const DirSnapshot before = SnapshotDir(server_ / "t");
  // Machine 1 uses ORDERS.DBF as the programs that share the tables do (a
  // shared open with its share lock: Harbour's, else Tabulon's own).
  std::unique_ptr<testing_support::HeldProgram> user;
  if (!testing_support::HbcheckPath().empty())
    user = std::make_unique<testing_support::HbcheckHold>(a + "/ORDERS.DBF", "shared");
  else
    user = std::make_unique<testing_support::HeldProgram>(
        std::vector<std::string>{Tabledb(), "hold", a + "/ORDERS.DBF"});
  ASSERT_EQ(user->line(), "holding");

  auto pack = RunCommand({Tabledb(), "pack", b + "/ORDERS.DBF"});
  EXPECT_EQ(pack.rc, 1) << pack.err;
  if (GetParam().locks_reach) {
    EXPECT_NE(pack.err.find("Table is busy"), std::string::npos) << pack.err;
  } else {
    EXPECT_NE(pack.err.find("other machines' use of it cannot be seen there"), std::string::npos)
        << pack.err;
    EXPECT_NE(pack.err.find("--alone"), std::string::npos) << pack.err;
  }
  EXPECT_EQ(shares::Differences(SnapshotDir(server_ / "t"), before), "")
      << "the refused pack changed the table";
  // The exclusive hold says the same.
  auto hold = RunCommand({Tabledb(), "hold", "--exclusive", b + "/ORDERS.DBF"});
  EXPECT_EQ(hold.rc, 1);
  EXPECT_EQ(hold.err.find("cannot be seen") != std::string::npos, !GetParam().locks_reach)
      << hold.err;
  if (GetParam().locks_reach) return;

  // The user says nobody else uses it.  The step goes ahead; where the
  // share refuses to replace a file another client has open (SMB), it
  // stops past its commit point saying what the next open will need, and
  // that open completes it once the other program let go.
  auto alone = RunCommand({Tabledb(), "pack", "--alone", b + "/ORDERS.DBF"});
  if (alone.rc != 0) {
    EXPECT_NE(alone.err.find("completes it once no other program has the table's files open"),
              std::string::npos)
        << alone.err;
  }
  user->Release();
  auto next = RunCommand({Tabledb(), "count", b + "/ORDERS.DBF"});
  EXPECT_EQ(next.rc, 0) << next.err;
  auto verify = RunCommand({Tabledb(), "verify", server_ / "t/ORDERS.DBF"});
  EXPECT_EQ(verify.rc, 0) << verify.out << verify.err;
  for (const auto& [name, bytes] : SnapshotDir(server_ / "t"))
    EXPECT_EQ(name.find(".tdb"), std::string::npos) << name << " was left behind";
}

TEST_P(Shares, ARunThroughAMountSeesWhatTheOtherMachineChanged) {
  fs::create_directories(server_ / "t");
  testing_support::SampleDbf sample;
  sample.records = 6;
  for (const char* t : {"T1.DBF", "T2.DBF"})
    testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), server_ / ("t/" + std::string(t)),
                                    sample);
  fs::rename(server_ / "t/T2.DBT", server_ / "t/T2.SAVED");
  const std::string a = mounts_->a() + "/t", b = mounts_->b() + "/t";
  auto counting = std::make_shared<ListingCount>();
  EXPECT_EQ(counting->WatchDirectory(a), nullptr);
  engine::Engine eng(counting, server_ / "none.ini");
  auto db = eng.OpenDatabase(a);
  EXPECT_TRUE(db->OpenTable("T1.DBF", false)->Verify().ok());
  EXPECT_FALSE(db->OpenTable("T2.DBF", false)->Verify().ok());  // its memo file is missing
  fs::rename(b + "/T2.SAVED", b + "/T2.DBT");
  const auto found = db->OpenTable("T2.DBF", false)->Verify();
  EXPECT_EQ(counting->listings, 3);  // one for each open
  // sshfs keeps listings of its own for a while (its dir_cache): the other
  // machine's change shows through it later, however often it is listed.
  if (GetParam().kind != Kind::kSshfs) {
    EXPECT_TRUE(found.ok()) << found.Text();
  }
}

TEST_P(Shares, StepsThroughAMountGiveWhatTheyGiveOnALocalDisk) {
  // One step per table: through bindfs's lock forwarding a closed file's
  // locks may linger in its daemon, and a second step there would be busy.
  struct Run {
    const char* command;
    const char* table;
    const char* more = nullptr;
  };
  const std::vector<Run> runs = {{"pack", "CUSTOMER.DBF"},
                                 {"zap", "VENDORS.DBF"},
                                 {"reindex", "CLIENTS.DB"},
                                 {"pack", "PARTS.DBF"},
                                 {"set-codepage", "ORDERS.DBF", "CP852"},
                                 {"convert-codepage", "STOCKLOG.DB", "CP852"},
                                 {"repair", "SHORT.DBF"},
                                 {"pack", "cdxmemo.dbf"}};
  testing_support::TempDir local;
  for (const std::string& dir : {local.path(), server_ / "t"}) {
    Demo(dir);
    // A table whose header counts one record less than it holds: repair
    // mends the count.
    std::string shorter = testing_support::ReadFileBytes(dir + "/ORDERS.DBF");
    shorter[4] = static_cast<char>(shorter[4] - 1);
    testing_support::WriteFileBytes(dir + "/SHORT.DBF", shorter);
    if (!testing_support::HbcheckPath().empty()) {
      testing_support::TempDir hb;
      ASSERT_EQ(testing_support::Hbcheck({"make", hb.path()}).rc, 0);
      for (const char* f : {"cdxmemo.dbf", "cdxmemo.fpt", "cdxmemo.cdx"})
        fs::copy_file(hb / f, dir + "/" + f);
    }
  }
  for (const Run& r : runs) {
    if (!fs::exists(local / r.table)) continue;  // Harbour's sample without hbcheck
    SCOPED_TRACE(std::string(r.command) + " " + r.table);
    ASSERT_EQ(RunCommand(Step(r.command, local / r.table, r.more)).rc, 0);
    auto shared = RunCommand(Step(r.command, mounts_->a() + "/t/" + r.table, r.more));
    EXPECT_EQ(shared.rc, 0) << shared.err;
    // Read through the other mount at once: a step leaves the share
    // working for every program there.
    auto count = RunCommand({Tabledb(), "count", mounts_->b() + "/t/" + r.table});
    EXPECT_EQ(count.rc, 0) << count.err;
  }
  EXPECT_EQ(shares::Differences(SnapshotDir(server_ / "t"), SnapshotDir(local.path())), "")
      << "the steps through the mount differ from the same steps on a local disk";
  if (!testing_support::HbcheckPath().empty()) {
    auto seek = testing_support::Hbcheck({"seek", server_ / "t/cdxmemo.dbf"});
    EXPECT_EQ(seek.rc, 0) << seek.out;
  }
}

// The renames of a traced run, in order, those the share refused too (a
// probe's), as strace counts them for its fault injection.
std::vector<std::string> Renames(const std::string& trace) {
  std::vector<std::string> out;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);)
    if (line.find("rename") != std::string::npos &&
        (line.find(" = 0") != std::string::npos || line.find(" = -1") != std::string::npos))
      out.push_back(line);
  return out;
}

TEST_P(Shares, AStepKilledPastItsCommitPointIsFinishedThroughTheOtherMountAfterARemount) {
  if (auto why = testing_support::StraceMissing(); !why.empty()) GTEST_SKIP() << why;
  Demo(server_ / "clean");
  Demo(server_ / "killed");
  // A clean traced run shows which rename puts the journal in place.
  testing_support::TempDir scratch;
  auto traced = testing_support::Strace();
  traced.insert(traced.end(), {"-e", "trace=rename,renameat,renameat2", "-o", scratch / "trace"});
  for (const auto& a : Step("pack", mounts_->a() + "/clean/CUSTOMER.DBF")) traced.push_back(a);
  ASSERT_EQ(RunCommand(traced).rc, 0);
  const auto renames = Renames(scratch / "trace");
  size_t commit = renames.size();
  for (size_t i = 0; i < renames.size() && commit == renames.size(); ++i)
    if (renames[i].find(".tdbjournal\"") != std::string::npos &&
        renames[i].find(" = 0") != std::string::npos)
      commit = i;
  ASSERT_LT(commit + 1, renames.size()) << "no roll forward after a commit point";

  // Killed entering the first rename after the commit point.
  auto kill = testing_support::Strace();
  kill.insert(kill.end(), {"-o", "/dev/null", "-e",
                           "inject=rename,renameat,renameat2:signal=SIGKILL:when=" +
                               std::to_string(commit + 2)});
  for (const auto& a : Step("pack", mounts_->a() + "/killed/CUSTOMER.DBF")) kill.push_back(a);
  EXPECT_NE(RunCommand(kill).rc, 0) << "the kill missed";
  ASSERT_TRUE(fs::exists(server_ / "killed/.CUSTOMER.DBF.tdbjournal"));

  // Another client, after both mounts came and went (device and inode
  // numbers made anew), finishes it.
  mounts_->Remount();
  auto count = RunCommand({Tabledb(), "count", mounts_->b() + "/killed/CUSTOMER.DBF"});
  EXPECT_EQ(count.rc, 0) << count.err;
  EXPECT_EQ(shares::Differences(SnapshotDir(server_ / "killed"), SnapshotDir(server_ / "clean")),
            "");

  // A dead step's scratch file (kept under its name where the share could
  // not remove it) goes at the next open; a live step's, which its step
  // holds locked, stays.
  const std::string dead = ".tdbscratch-1-00000000deadbeef",
                    live = ".tdbscratch-2-000000000000abcd";
  // Made through the mount, whose listing a FUSE client may cache (sshfs).
  std::ofstream(mounts_->b() + "/killed/" + dead) << "spill";
  std::ofstream(mounts_->b() + "/killed/" + live) << "spill";
  const std::string live_path = mounts_->b() + "/killed/" + live;
  testing_support::HeldChild step(
      [&] {
        const int fd = ::open(live_path.c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_start = static_cast<off_t>(uint64_t{1} << 62);
        fl.l_len = 1;
        return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      },
      testing_support::HeldChild::Inherited::kClose);
  ASSERT_TRUE(step.granted());
  count = RunCommand({Tabledb(), "count", mounts_->b() + "/killed/CUSTOMER.DBF"});
  EXPECT_EQ(count.rc, 0) << count.err;
  EXPECT_FALSE(fs::exists(server_ / ("killed/" + dead)));
  EXPECT_TRUE(fs::exists(server_ / ("killed/" + live)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Shares, ::testing::ValuesIn(shares::Kinds()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
