// The commit's guards against the world changing around a step:
//  - a journal left by a step killed after its commit point is rolled
//    forward only onto the files it replaced; a file another program changed
//    (or a restored backup) is never overwritten, the step's files are kept
//    aside under names that say so, and the open says what happened;
//  - a step keeps to the directory it began in when that directory is
//    renamed and a link to another directory put in its place;
//  - tables whose names are as long as a file name may be are maintained;
//  - the extended attributes of a replaced file are kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/commit.h"
#include "core/locked_open.h"
#include "engine/error.h"
#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/forwarding_fs.h"
#include "support/journal.h"
#include "support/table_state.h"
#include "support/temp_dir.h"

namespace {

using engine::core::Commit;
using testing_support::DirSnapshot;
using testing_support::FaultFileSystem;
using testing_support::FaultMode;
using testing_support::FaultOp;
using testing_support::ReadFileBytes;
using testing_support::SnapshotDir;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// A replacement of T.DBF and T.DBT and the removal of T.MDX, killed at the
// first rename after its commit point: the journal stands, nothing of it is
// carried out yet.
void LeaveJournal(const std::string& dir) {
  WriteFileBytes(dir + "/T.DBF", "old table");
  WriteFileBytes(dir + "/T.DBT", "old memo");
  WriteFileBytes(dir + "/T.MDX", "old index");
  FaultFileSystem fs;
  fs.TrackCrashes(true);
  fs.SetTrace(true);
  bool crashed = false;
  {
    auto table = engine::core::OpenLockedTableFile(fs, dir, "T.DBF", true);
    Commit commit(fs, dir, "T.DBF", table.get());
    commit.Stage("T.DBF").WriteAt(0, "new table", 9);
    commit.Stage("T.DBT").WriteAt(0, "new memo", 8);
    commit.StageRemoval("T.MDX");
    // The first rename is the commit point, the second the first roll forward.
    fs.FailAt(FaultOp::kRename, 2, FaultMode::kCrash);
    try {
      commit.Apply();
    } catch (const engine::Error&) {
      crashed = fs.crashed();
    }
  }
  ASSERT_TRUE(crashed);
  ASSERT_TRUE(std::filesystem::exists(dir + "/" + Commit::JournalName("T.DBF")));
}

std::string OpenError(const std::string& dir) {
  try {
    engine::core::OpenLockedTableFile(*engine::DefaultFileSystem(), dir, "T.DBF", true);
  } catch (const engine::Error& e) {
    return e.what();
  }
  return std::string();
}

TEST(CommitRecovery, AChangeMadeAfterTheCommitPointIsNeverOverwritten) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> change;
    const char* file;      // the file the message must name
    const char* survives;  // what it must then hold
  } cases[] = {
      {"another program edits the memo in place",
       [](const std::string& d) {
         std::FILE* f = std::fopen((d + "/T.DBT").c_str(), "r+");
         std::fputs("OLD", f);
         std::fclose(f);
       },
       "T.DBT", "OLD memo"},
      {"a backup of the table file is put back",
       [](const std::string& d) {
         // Same bytes, a file of its own: the inode tells.
         std::filesystem::copy_file(d + "/T.DBF", d + "/backup");
         std::filesystem::rename(d + "/backup", d + "/T.DBF");
       },
       "T.DBF", "old table"},
      {"the index the step removes is rewritten",
       [](const std::string& d) { WriteFileBytes(d + "/T.MDX", "index rebuilt elsewhere"); },
       "T.MDX", "index rebuilt elsewhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    LeaveJournal(dir.path());
    c.change(dir.path());
    const DirSnapshot changed = SnapshotDir(dir.path());
    const std::string error = OpenError(dir.path());
    ASSERT_FALSE(error.empty()) << "the journal was rolled forward over the change";
    EXPECT_NE(error.find(std::string(c.file) + " changed after"), std::string::npos) << error;
    EXPECT_NE(error.find("T.DBF.unapplied"), std::string::npos) << error;
    // Nothing of the table was replaced or removed; the step's files are kept.
    DirSnapshot now = SnapshotDir(dir.path());
    EXPECT_EQ(now[c.file], c.survives);
    EXPECT_EQ(now["T.DBF.unapplied"], "new table");
    EXPECT_EQ(now["T.DBT.unapplied"], "new memo");
    now.erase("T.DBF.unapplied");
    now.erase("T.DBT.unapplied");
    DirSnapshot want = changed;
    for (auto it = want.begin(); it != want.end();)
      it = it->first[0] == '.' ? want.erase(it) : std::next(it);
    EXPECT_EQ(now, want) << testing_support::ListNames(now);
    // Said once: the table then opens as it now stands.
    EXPECT_EQ(OpenError(dir.path()), "");
  }
}

TEST(CommitRecovery, AnUnchangedJournalIsRolledForward) {
  TempDir dir;
  LeaveJournal(dir.path());
  EXPECT_EQ(OpenError(dir.path()), "");
  DirSnapshot want = {{"T.DBF", "new table"}, {"T.DBT", "new memo"}};
  EXPECT_EQ(SnapshotDir(dir.path()), want);
}

TEST(CommitRecovery, AMissingStagedFileIsReportedNotSkipped) {
  TempDir dir;
  LeaveJournal(dir.path());
  std::filesystem::remove(dir / Commit::StagedName("T.DBF", "T.DBT"));
  const std::string error = OpenError(dir.path());
  EXPECT_NE(error.find("is missing"), std::string::npos) << error;
  DirSnapshot now = SnapshotDir(dir.path());
  EXPECT_EQ(now["T.DBF"], "old table");
  EXPECT_EQ(now["T.DBT"], "old memo");
  EXPECT_EQ(now["T.MDX"], "old index");
}

// A journal an older build wrote names the files only; a file modified after
// the journal was written is taken as changed by someone else.
TEST(CommitRecovery, AnOlderBuildsJournalIsRolledForwardOnlyOverUntouchedFiles) {
  for (bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "table file modified after the journal" : "untouched");
    TempDir dir;
    WriteFileBytes(dir / "T.DBF", "old table");
    const std::string staged = ".T.DBF~T.DBF.tdbnew";  // as older builds named it
    WriteFileBytes(dir / staged, "new table");
    const std::string body = "tdbjournal 1\nR " + staged + "\tT.DBF\n";
    WriteFileBytes(dir / Commit::JournalName("T.DBF"), testing_support::SealedJournal(body));
    if (touched) {
      struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
      struct stat st;
      ASSERT_EQ(::stat((dir / Commit::JournalName("T.DBF")).c_str(), &st), 0);
      later[1].tv_sec = st.st_mtim.tv_sec + 10;
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "T.DBF").c_str(), later, 0), 0);
    }
    const std::string error = OpenError(dir.path());
    EXPECT_EQ(error.empty(), !touched) << error;
    EXPECT_EQ(ReadFileBytes(dir / "T.DBF"), touched ? "old table" : "new table");
  }
}

// Moves the table's directory away and puts a link to another directory in
// its place.
void MoveAndLink(const std::string& dir, const std::string& victim) {
  std::filesystem::rename(dir, dir + ".old");
  std::filesystem::create_directory_symlink(victim, dir);
}

// A FileSystem whose files call `on_read` (once) at their first read after
// it is set: the moment a step has begun and reads the table.
// The directories are the real file system's own handles, which the test
// is about.
class ReadHookFs : public testing_support::ForwardingFileSystem {
 public:
  std::function<void()> on_read;

  std::unique_ptr<engine::File> Open(const std::string& p, engine::OpenMode m) override {
    return std::make_unique<HookedFile>(this, ForwardingFileSystem::Open(p, m));
  }
  std::unique_ptr<engine::Directory> OpenDirectory(const std::string& path) override {
    return TargetDirectory(path);
  }

 private:
  class HookedFile : public testing_support::ForwardingFile {
   public:
    HookedFile(ReadHookFs* fs, std::unique_ptr<engine::File> base)
        : ForwardingFile(std::move(base)), fs_(fs) {}
    size_t ReadAt(uint64_t off, void* buf, size_t n) override {
      if (fs_->on_read) {
        auto hook = std::move(fs_->on_read);
        fs_->on_read = nullptr;
        hook();
      }
      return ForwardingFile::ReadAt(off, buf, n);
    }

   private:
    ReadHookFs* fs_;
  };
};

TEST(CommitDirectory, AStepKeepsToTheDirectoryItOpened) {
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "moved between the open and the step" : "moved while the step reads");
    TempDir root;
    const std::string tables = root / "tables", victim = root / "victim";
    std::filesystem::create_directory(tables);
    std::filesystem::create_directory(victim);
    testing_support::SampleDbf s;
    testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), tables + "/T.DBF", s);
    // The other directory holds a table of the same name.
    testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), victim + "/T.DBF", s);
    const DirSnapshot victim_before = SnapshotDir(victim);
    auto fs = std::make_shared<ReadHookFs>();
    testing_support::TableState state;
    {
      auto t = engine::OpenTablePath(fs, tables + "/T.DBF", true);
      state = testing_support::ReadState(*t);
      if (before) {
        MoveAndLink(tables, victim);
        EXPECT_THROW(t->Pack(), engine::Error);
      } else {
        fs->on_read = [&] { MoveAndLink(tables, victim); };
        t->Pack();
        EXPECT_FALSE(fs->on_read) << "the step read nothing";
      }
    }
    EXPECT_EQ(SnapshotDir(victim), victim_before) << "the other directory was changed";
    // The table, now in tables.old, is packed or as it was, and clean.
    for (const auto& [name, bytes] : SnapshotDir(tables + ".old"))
      EXPECT_NE(name[0], '.') << name << " left behind";
    auto t = engine::OpenTablePath(nullptr, tables + ".old/T.DBF", false);
    EXPECT_EQ(testing_support::ReadState(*t), before ? state : testing_support::PackedState(state));
  }
}

TEST(CommitNames, TablesWithTheLongestNamesCanBeMaintained) {
  for (size_t stem : {120u, 196u, 197u, 230u, 251u}) {
    SCOPED_TRACE("a stem of " + std::to_string(stem) + " bytes");
    TempDir dir;
    // Multi-byte letters, so a name cut short must not split one.
    std::string name;
    while (name.size() + 2 <= stem) name += "\xC3\xA9";
    name += std::string(stem - name.size(), 'x');
    name += ".DBF";
    testing_support::SampleDbf s;
    testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir / name, s);
    auto t = engine::OpenTablePath(nullptr, dir / name, true);
    const auto state = testing_support::ReadState(*t);
    ASSERT_NO_THROW(t->Pack());
    EXPECT_EQ(testing_support::ReadState(*t), testing_support::PackedState(state));
    ASSERT_NO_THROW(t->Zap());
    EXPECT_EQ(t->CountRecords(), 0);
    for (const auto& n : {Commit::JournalName(name) + ".tmp",
                          Commit::StagedName(name, name.substr(0, name.size() - 4) + ".DBT")})
      EXPECT_LE(n.size(), 255u) << n;
  }
}

TEST(CommitAttributes, ExtendedAttributesSurviveAReplacement) {
  TempDir dir;
  testing_support::SampleDbf s;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir / "T.DBF", s);
  const char* attr = "user.DOSATTRIB";
  for (const char* f : {"T.DBF", "T.DBT"}) {
    const std::string value = std::string("0x21 of ") + f;
    if (::setxattr((dir / f).c_str(), attr, value.data(), value.size(), 0) != 0)
      GTEST_SKIP() << "this file system keeps no user extended attributes (" << std::strerror(errno)
                   << ")";
  }
  {
    auto t = engine::OpenTablePath(nullptr, dir / "T.DBF", true);
    t->Pack();
    t->Zap();
  }
  for (const char* f : {"T.DBF", "T.DBT"}) {
    char buf[64] = {};
    ssize_t n = ::getxattr((dir / f).c_str(), attr, buf, sizeof buf);
    ASSERT_GT(n, 0) << f << " lost " << attr;
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), std::string("0x21 of ") + f);
  }
}

TEST(TableOpen, ANamedPipeOrDeviceIsSaidToBeWhatItIs) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "PIPE.DBF").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir / "TABLES").c_str(), 0755), 0);
  struct Case {
    std::string path, says;
  } cases[] = {
      {dir / "PIPE.DBF", "is a named pipe (FIFO)"},
      {"/dev/null", "is a character device"},
      {dir / "TABLES", "TABLES is a directory, not a table file"},
      {dir / "TABLES/", "TABLES/ is a directory, not a table file"},
      {dir / "NONE/", "ends with /, so it names a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      engine::OpenTablePath(nullptr, c.path, false);
      ADD_FAILURE() << "opened";
    } catch (const engine::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
