// What Tabulon makes of the file system a table lies on, where no real
// share is needed: the mount table read as the system writes it, the view
// of each kind of mount (what of other machines' use it shows, whether its
// device and inode numbers can be trusted), the refusal of an exclusive
// open where other machines cannot be seen and every way to say that
// nobody else uses the table, and a journal written through a share (no
// device or inode numbers, times in whole seconds) finished on the server's
// own disk.  The real shares are tests/engine/shares.
#include "core/share_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/commit.h"
#include "core/journal_identity.h"
#include "core/locked_open.h"
#include "core/mount_table.h"
#include "engine/catalog.h"
#include "engine/error.h"
#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/forwarding_fs.h"
#include "support/journal.h"
#include "support/sshfs_like.h"
#include "support/temp_dir.h"

namespace {

using engine::core::MountLine;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

engine::MountInfo InfoOf(const MountLine& l) {
  engine::MountInfo m;
  m.known = true;
  m.type = l.type;
  m.source = l.source;
  m.options = l.options;
  m.mount_point = l.mount_point;
  return m;
}

TEST(ShareView, EachKindOfMountShowsWhatItsLocksReach) {
  struct Case {
    const char* line;  // as /proc/self/mountinfo writes it
    bool handed_on;    // the daemon takes the locks (FUSE)
    bool others_seen, stable, leases_count;
    const char* what;
  };
  const Case cases[] = {
      {"26 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw", false, true, true, true, "local disk"},
      {"27 1 0:30 / /tmp rw - tmpfs tmpfs rw,size=100k", false, true, true, true, "local disk"},
      {"28 1 0:50 / /srv rw - nfs4 fs:/export rw,vers=4.2,local_lock=none", false, true, false,
       false, "NFS mount (nfs4) of fs:/export"},
      {"29 1 0:51 / /srv rw - nfs fs:/export rw,vers=3,nolock", false, false, false, false,
       "nolock"},
      {"30 1 0:52 / /srv rw - nfs fs:/export rw,vers=3,local_lock=flock", false, false, false,
       false, "local_lock=flock"},
      {"31 1 0:53 / /srv rw - cifs //fs/data rw,vers=3.1.1", false, true, false, false,
       "SMB mount (cifs) of //fs/data"},
      {"32 1 0:54 / /srv rw - cifs //fs/data rw,nobrl", false, false, false, false, "nobrl"},
      {"33 1 0:55 / /mnt rw - fuse.sshfs u@h:/srv rw,user_id=0", false, false, false, true,
       "FUSE mount (sshfs) of u@h:/srv"},
      {"34 1 0:56 / /mnt rw - fuse.sshfs u@h:/srv rw,user_id=0", true, false, false, true,
       "sshfs"},  // a network daemon that took the locks: still nothing beyond it
      {"35 1 0:57 / /mnt rw - fuse.smbnetfs smbnetfs rw", false, false, false, true, "smbnetfs"},
      {"36 1 0:58 / /mnt rw - fuse /srv/data rw,allow_other", false, false, false, true,
       "FUSE mount of /srv/data"},
      {"37 1 0:59 / /mnt rw - fuse /srv/data rw,allow_other", true, true, false, true,
       "FUSE mount of /srv/data"},
      {"38 1 8:2 / /media/usb rw - fuseblk /dev/sdb1 rw", false, true, false, true, "local disk"},
      {"39 1 0:60 / /mnt rw - 9p hostshare rw,trans=virtio", false, false, false, false, "type 9p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    MountLine l;
    ASSERT_TRUE(engine::core::ParseMountLine(c.line, &l));
    const auto v = engine::core::ViewOf(InfoOf(l), c.handed_on, "6.1.0");
    EXPECT_EQ(v.others_seen(), c.others_seen);
    EXPECT_EQ(v.stable_identity, c.stable);
    EXPECT_EQ(v.lease_counts_opens, c.leases_count);
    EXPECT_NE((v.what + " " + v.unseen).find(c.what), std::string::npos) << v.what << v.unseen;
    EXPECT_EQ(v.keeps_xattrs, c.stable);
  }
}

TEST(ShareView, AFileLiesOnTheMountOfItsDeviceWithTheLongestPrefix) {
  std::vector<MountLine> lines;
  for (const char* line : {
           "20 1 8:1 / / rw - ext4 /dev/sda1 rw",
           "21 20 8:1 /srv /data rw - ext4 /dev/sda1 rw",               // a bind mount of it
           "22 20 0:40 / /data/my\\040share rw - fuse.sshfs u@h:/ rw",  // a space in the path
           "23 20 0:41 / /dat rw - tmpfs tmpfs rw",
       }) {
    MountLine l;
    ASSERT_TRUE(engine::core::ParseMountLine(line, &l)) << line;
    lines.push_back(l);
  }
  MountLine found;
  ASSERT_TRUE(engine::core::FindMount(lines, 8, 1, "/data/t/T.DBF", &found));
  EXPECT_EQ(found.mount_point, "/data");
  ASSERT_TRUE(engine::core::FindMount(lines, 0, 40, "/data/my share/T.DBF", &found));
  EXPECT_EQ(found.type, "fuse.sshfs");
  // A device no line names (a btrfs subvolume): the longest mount point.
  ASSERT_TRUE(engine::core::FindMount(lines, 0, 99, "/data/x", &found));
  EXPECT_EQ(found.mount_point, "/data");
  ASSERT_TRUE(engine::core::FindMount(lines, 0, 99, "/datum", &found));
  EXPECT_EQ(found.mount_point, "/");
  MountLine bad;
  EXPECT_FALSE(engine::core::ParseMountLine("26 1 8:1 / / rw ext4", &bad));
}

TEST(ShareView, ATimeIsToldAtTheCoarserResolutionOfTwoClients) {
  constexpr int64_t s = 1799112673;
  const struct {
    int64_t a, b;
    bool same;
  } cases[] = {
      {s * 1000000000 + 973408192, s * 1000000000, true},              // the disk and sshfs
      {s * 1000000000 + 973408192, s * 1000000000 + 973408100, true},  // SMB's 100 ns
      {s * 1000000000 + 973408192, s * 1000000000 + 973408193, false},
      {s * 1000000000 + 973408192, (s + 1) * 1000000000, false},  // another second
      {s * 1000000000 + 500, s * 1000000000 + 400, false},        // both to 100 ns
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine::core::SameTime(c.a, c.b), c.same) << c.a << " " << c.b;
}

// The real file system, said to be an sshfs mount.
using SshfsLike = testing_support::SaysSshfs<testing_support::ForwardingFileSystem>;

std::string ExclusiveOpenError(const std::shared_ptr<engine::FileSystem>& fs,
                               const std::string& path, const engine::OpenOptions& o = {},
                               const std::string& alias_file = std::string()) {
  try {
    if (alias_file.empty()) {
      engine::OpenTablePath(fs, path, true, o);
    } else {
      engine::Engine eng(fs, alias_file);
      eng.OpenDatabase("SALES")->OpenTable(engine::BaseName(path), true, o);
    }
  } catch (const engine::Error& e) {
    return std::string(e.what()) + (e.kind() == engine::ErrorKind::kUnsupported ? "" : " (kind)");
  }
  return std::string();
}

TEST(ShareView, WhereOtherMachinesCannotBeSeenAnExclusiveOpenWaitsForTheUsersWord) {
  TempDir dir;
  testing_support::SampleDbf s;
  s.records = 5;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir / "T.DBF", s);
  const auto before = testing_support::SnapshotDir(dir.path());
  auto fs = std::make_shared<SshfsLike>();
  const std::string refused = ExclusiveOpenError(fs, dir / "T.DBF");
  for (const char* words : {"FUSE mount (sshfs) of clerk@fileserver:", "cannot be seen",
                            "ALONE=yes", "nothing was changed"})
    EXPECT_NE(refused.find(words), std::string::npos) << refused;
  EXPECT_EQ(refused.find("--alone"), std::string::npos) << "tabledb's option: " << refused;
  EXPECT_EQ(refused.find("(kind)"), std::string::npos) << "not a refusal: " << refused;
  EXPECT_EQ(testing_support::SnapshotDir(dir.path()), before);
  // Reading is never refused.
  EXPECT_NO_THROW(engine::OpenTablePath(fs, dir / "T.DBF", false));

  engine::OpenOptions alone;
  alone.alone = true;
  EXPECT_EQ(ExclusiveOpenError(fs, dir / "T.DBF", alone), "");
  // The alias's section says it, or the table's own section of tabledb.ini.
  const std::string aliases = dir / "aliases.ini";
  std::ofstream(aliases) << "[SALES]\nPATH=" << dir.path() << "\nALONE=yes\n";
  EXPECT_EQ(ExclusiveOpenError(fs, dir / "T.DBF", {}, aliases), "");
  std::ofstream(aliases) << "[SALES]\nPATH=" << dir.path() << "\nALONE=no\n";
  EXPECT_NE(ExclusiveOpenError(fs, dir / "T.DBF", {}, aliases), "");
  std::ofstream(dir / "tabledb.ini") << "[OTHER.DBF]\nALONE=yes\n[T]\nALONE=yes\n";
  EXPECT_EQ(ExclusiveOpenError(fs, dir / "T.DBF"), "");
  // A value that is not yes or no is named with its line.
  std::ofstream(dir / "tabledb.ini") << "[T.DBF]\nALONE=perhaps\n";
  const std::string bad = ExclusiveOpenError(fs, dir / "T.DBF");
  EXPECT_NE(bad.find("tabledb.ini, line 2: ALONE=perhaps"), std::string::npos) << bad;
  std::ofstream(aliases) << "[SALES]\nPATH=" << dir.path() << "\nALONE=sometimes\n";
  const std::string bad_alias = ExclusiveOpenError(fs, dir / "T.DBF", {}, aliases);
  EXPECT_NE(bad_alias.find("line 3: ALONE=sometimes"), std::string::npos) << bad_alias;
}

// T.DBF with a journal a step through sshfs left past its commit point: no
// device or inode numbers, the times in whole seconds as sshfs shows them.
// `change` then alters a file as another program would.
void JournalWrittenThroughSshfs(const TempDir& dir) {
  using engine::core::Commit;
  WriteFileBytes(dir / "T.DBF", "old table");
  WriteFileBytes(dir / "T.DBT", "old memo");
  const std::string staged_dbf = Commit::StagedName("T.DBF", "T.DBF");
  const std::string staged_dbt = Commit::StagedName("T.DBF", "T.DBT");
  WriteFileBytes(dir / staged_dbf, "new table");
  WriteFileBytes(dir / staged_dbt, "new memo");
  auto desc = [&](const std::string& name) {
    struct stat st;
    EXPECT_EQ(::stat((dir / name).c_str(), &st), 0);
    const std::string bytes = ReadFileBytes(dir / name);
    return "0 0 " + std::to_string(bytes.size()) + " " +
           std::to_string(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000) + " " +
           testing_support::Crc32Hex(bytes);
  };
  const std::string body = "tdbjournal 2\nR " + staged_dbf + "\tT.DBF\t" + desc(staged_dbf) + "\t" +
                           desc("T.DBF") + "\nR " + staged_dbt + "\tT.DBT\t" + desc(staged_dbt) +
                           "\t" + desc("T.DBT") + "\n";
  WriteFileBytes(dir / Commit::JournalName("T.DBF"), testing_support::SealedJournal(body));
}

TEST(ShareView, AJournalWrittenThroughAShareIsFinishedOnTheServersDisk) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "the memo changed after the commit point" : "untouched");
    TempDir dir;
    JournalWrittenThroughSshfs(dir);
    if (changed) WriteFileBytes(dir / "T.DBT", "old memo, written again");
    std::string error;
    try {
      engine::core::OpenLockedTableFile(*engine::DefaultFileSystem(), dir.path(), "T.DBF", true);
    } catch (const engine::Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error.empty(), !changed) << error;
    EXPECT_EQ(ReadFileBytes(dir / "T.DBF"), changed ? "old table" : "new table");
    EXPECT_EQ(ReadFileBytes(dir / "T.DBT"), changed ? "old memo, written again" : "new memo");
  }
}

}  // namespace
