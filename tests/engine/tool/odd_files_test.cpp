// Odd files and names get clear words: something that is not a regular
// file where the table's index or memo file would be (a named pipe, a
// directory), a table name a step cannot replace (a tab or a newline in
// it), an alias file that is not a file or holds a NUL, and no room for a
// step's new file (no inodes left).  Each is named with what it is, and a
// step refuses before it changes anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/table.h"
#include "support/dbf_sample.h"
#include "support/dir_snapshot.h"
#include "support/empty_index.h"
#include "support/fault_fs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::BinPath;
using testing_support::DirSnapshot;
using testing_support::RunCommand;

// T.DBF (dBASE III+ with T.DBT) with T.NDX on NAME, indexed.
void IndexedTable(const std::string& dir) {
  testing_support::SampleDbf s;
  s.records = 20;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), dir + "/T.DBF", s);
  testing_support::CreateEmptyIndex(engine::xindex::IndexFile::kNdx, dir + "/T.NDX",
                                    {{"NAME", "NAME", "", 'C', 24}}, 512);
  engine::OpenTablePath(nullptr, dir + "/T.DBF", true)->Reindex();
}

void Fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

struct Command {
  std::vector<std::string> args;  // TABLE is replaced by the case's table path
  int rc;
  std::string says;  // a part of its output ("DIR": the directory); empty: the case's
};

TEST(OddFiles, AreNamedAndStepsRefuseBeforeChangingAnything) {
  namespace fs = std::filesystem;
  const std::vector<Command> refused_steps = {
      {{"zap", "TABLE"}, 1, ""}, {{"pack", "TABLE"}, 1, ""}, {{"reindex", "TABLE"}, 1, ""}};
  const struct {
    const char* what;
    std::function<void(const std::string& dir)> make;
    std::string table;  // the table the commands name
    std::string says;   // a part of the output of its runs
    std::vector<Command> runs;
  } cases[] = {
      {"a named pipe under the index's name",
       [](const std::string& d) { fs::remove(d + "/T.NDX"), Fifo(d + "/T.NDX"); },
       "T.DBF",
       "DIR/T.NDX is a named pipe (FIFO), not an index file",
       {{{"info", "TABLE"}, 0, ""}, refused_steps[0], refused_steps[1], refused_steps[2]}},
      {"a directory under a structural index's name",
       [](const std::string& d) { fs::create_directory(d + "/t.cdx"); },
       "T.DBF",
       "DIR/t.cdx is a directory, not an index file",
       {{{"info", "TABLE"}, 0, ""}, refused_steps[1]}},
      {"a named pipe under a Harbour structural index's name",
       [](const std::string& d) { Fifo(d + "/T.NSX"); },
       "T.DBF",
       "DIR/T.NSX is a named pipe (FIFO), not an index file",
       {refused_steps[1]}},
      {"a named pipe under another table's index name",
       [](const std::string& d) { Fifo(d + "/ORDERS.NTX"); },
       "T.DBF",
       "DIR/ORDERS.NTX is a named pipe (FIFO), not an index file; whether it belongs to T.DBF "
       "is not known",
       {{{"info", "TABLE"}, 0, ""}, {{"verify", "TABLE"}, 1, ""}}},
      {"a named pipe under the memo's name",
       [](const std::string& d) { fs::remove(d + "/T.DBT"), Fifo(d + "/T.DBT"); },
       "T.DBF",
       "Memo file DIR/T.DBT is a named pipe (FIFO), not a memo file",
       {{{"info", "TABLE"}, 0, ""}}},
      {"a tab in the table's name",
       [](const std::string& d) {
         fs::rename(d + "/T.DBF", d + "/A\tB.DBF"), fs::rename(d + "/T.DBT", d + "/A\tB.DBT");
         fs::remove(d + "/T.NDX");
       },
       "A\tB.DBF",
       "holds a tab, which a maintenance step cannot record in its journal",
       {{{"pack", "TABLE"}, 1, ""}, {{"count", "TABLE"}, 0, "14\n"}}},
      {"a newline in the table's name",
       [](const std::string& d) {
         fs::rename(d + "/T.DBF", d + "/A\nB.DBF"), fs::rename(d + "/T.DBT", d + "/A\nB.DBT");
         fs::remove(d + "/T.NDX");
       },
       "A\nB.DBF",
       "holds a newline",
       {{{"zap", "TABLE"}, 1, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    IndexedTable(dir.path());
    c.make(dir.path());
    const DirSnapshot before = testing_support::SnapshotDir(dir.path());
    for (const auto& r : c.runs) {
      SCOPED_TRACE(r.args.front());
      std::vector<std::string> argv = {BinPath("tabledb")};
      for (const auto& a : r.args) argv.push_back(a == "TABLE" ? dir / c.table : a);
      auto o = RunCommand(argv);
      EXPECT_EQ(o.rc, r.rc) << o.out << o.err;
      std::string part = r.says.empty() ? c.says : r.says;
      for (auto at = part.find("DIR"); at != std::string::npos; at = part.find("DIR"))
        part.replace(at, 3, dir.path());
      EXPECT_NE((o.out + o.err).find(part), std::string::npos) << o.out << o.err;
    }
    EXPECT_TRUE(testing_support::SnapshotDir(dir.path()) == before) << "a file was changed";
  }
}

TEST(OddFiles, AnAliasFileThatIsNotTextIsSaidToBeWhatItIs) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const std::string& file)> make;
    std::string says;
  } cases[] = {
      {"a named pipe", [](const std::string& f) { Fifo(f); },
       "aliases.ini is a named pipe (FIFO), not an alias file"},
      {"a directory", [](const std::string& f) { fs::create_directory(f); },
       "aliases.ini is a directory, not an alias file"},
      {"a NUL in a PATH",
       [](const std::string& f) {
         testing_support::WriteFileBytes(f, std::string("[A]\nPATH=/tmp\0/etc\n", 19));
       },
       "aliases.ini, line 2: a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir config;
    fs::create_directory(config / "tabledb");
    c.make(config / "tabledb/aliases.ini");
    auto o =
        RunCommand({"env", "XDG_CONFIG_HOME=" + config.path(), BinPath("tabledb"), "list", "A"});
    EXPECT_EQ(o.rc, 1) << o.out << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

// No room for another file (a file system out of inodes answers a create
// with ENOSPC): the step names the table's file it could not make and the
// directory, never its hidden staged name, and changes nothing.
TEST(OddFiles, NoRoomForANewFileNamesTheTablesFileAndDirectory) {
  for (int64_t create = 1; create <= 3; ++create) {
    SCOPED_TRACE("create " + std::to_string(create));
    testing_support::TempDir dir;
    IndexedTable(dir.path());
    const DirSnapshot before = testing_support::SnapshotDir(dir.path());
    testing_support::FaultFileSystem ffs;
    auto fs = std::shared_ptr<engine::FileSystem>(&ffs, [](engine::FileSystem*) {});
    auto t = engine::OpenTablePath(fs, dir / "T.DBF", true);
    ffs.FailAt(testing_support::FaultOp::kCreate, create, testing_support::FaultMode::kOnce,
               ENOSPC);
    try {
      t->Pack();
      ADD_FAILURE() << "the pack succeeded";
    } catch (const engine::Error& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.find(".tdbnew"), std::string::npos) << text;
      EXPECT_NE(text.find("Cannot make the new T."), std::string::npos) << text;
      EXPECT_NE(text.find(" in " + dir.path() + ": No space left on device"), std::string::npos)
          << text;
    }
    t.reset();
    EXPECT_TRUE(testing_support::SnapshotDir(dir.path()) == before) << "a file was changed";
  }
}

}  // namespace
