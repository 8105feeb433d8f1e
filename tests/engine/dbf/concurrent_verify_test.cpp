// verify while another program writes the table: a finding a concurrent
// change explains (a record appended after the count was read, a key
// changed between the walk of the index and the reading of the records)
// is checked again against the table as it is then, and only what still
// stands is reported; when the table keeps changing, a note says so.  The
// other program is played by the test: between two reads of the check it
// puts the files of another state of the table in place.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "engine/dbf_writer.h"
#include "engine/table.h"
#include "engine/threads.h"
#include "support/dir_snapshot.h"
#include "support/empty_index.h"
#include "support/forwarding_fs.h"
#include "support/temp_dir.h"

namespace {

using engine::xindex::IndexFile;
using State = std::map<std::string, std::string>;  // file name -> bytes

// Calls `on_read(path, offset, length)` before every read of any file.
class WatchedFs : public testing_support::ForwardingFileSystem {
 public:
  std::function<void(const std::string&, uint64_t, size_t)> on_read;
  std::unique_ptr<engine::File> Open(const std::string& p, engine::OpenMode m) override {
    return std::make_unique<Watched>(this, ForwardingFileSystem::Open(p, m));
  }

 private:
  class Watched : public testing_support::ForwardingFile {
   public:
    Watched(WatchedFs* fs, std::unique_ptr<engine::File> f)
        : ForwardingFile(std::move(f)), fs_(fs) {}
    size_t ReadAt(uint64_t off, void* buf, size_t n) override {
      if (fs_->on_read) fs_->on_read(path(), off, n);
      return ForwardingFile::ReadAt(off, buf, n);
    }

   private:
    WatchedFs* fs_;
  };
};

// T.DBF of `names` (ID, NAME) and its T.NTX on NAME, built by the engine.
// `stale`: record 1's name changed afterwards, behind the index's back.
void BuildFiles(const std::string& dir, const std::vector<const char*>& names, bool stale) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    engine::DbfWriter w(*engine::DefaultFileSystem(), dir + "/T.DBF",
                        {{"ID", 'N', 4, 0}, {"NAME", 'C', 10, 0}});
    for (size_t i = 0; i < names.size(); ++i)
      w.Append({engine::IntValue(static_cast<int64_t>(i + 1)), engine::TextValue(names[i])});
    w.Close();
  }
  testing_support::CreateEmptyIndex(IndexFile::kNtx, dir + "/T.NTX", {{"", "NAME", "", 'C', 10}});
  engine::OpenTablePath(nullptr, dir + "/T.DBF", true)->Reindex();
  if (stale) {
    std::string t = testing_support::ReadFileBytes(dir + "/T.DBF");
    const size_t at = t.find(names[0]);
    ASSERT_NE(at, std::string::npos);
    t[at] = '#';
    testing_support::WriteFileBytes(dir + "/T.DBF", t);
  }
}

State Build(const std::string& dir, const std::vector<const char*>& names, bool stale = false) {
  BuildFiles(dir, names, stale);
  return {{"T.DBF", testing_support::ReadFileBytes(dir + "/T.DBF")},
          {"T.NTX", testing_support::ReadFileBytes(dir + "/T.NTX")}};
}

void Put(const std::string& dir, const State& state) {
  for (const auto& [name, bytes] : state) testing_support::WriteFileBytes(dir + "/" + name, bytes);
}

TEST(ConcurrentVerify, FindingsAChangeExplainsAreCheckedAgain) {
  // One thread, so that the check reads its files in one order the other
  // program's changes can be timed by (the engine's own threads read the
  // records and walk the trees side by side).
  engine::SetMaintenanceThreads(1);
  struct Restore {
    ~Restore() { engine::SetMaintenanceThreads(0); }
  } restore;
  testing_support::TempDir dir;
  // The table as a writer that appends leaves it, one more record each
  // time (stale: with record 1 changed behind the index's back); and with
  // the key of record 2 changed.
  std::vector<const char*> names = {"Smith", "Adams", "Cole", "Brown", "Zed", "Young"};
  const char* more[] = {"Abbot", "Mills", "Dunn", "Ford", "Hale", "Kent"};
  std::vector<State> grows, grows_stale;
  for (size_t i = 0; i <= 6; ++i) {
    grows.push_back(Build(dir / ("g" + std::to_string(i)), names));
    grows_stale.push_back(Build(dir / ("s" + std::to_string(i)), names, true));
    if (i < 6) names.push_back(more[i]);
  }
  names.resize(6);
  names[1] = "Quinn";
  const std::vector<State> renamed = {grows[0], Build(dir / "r", names)};
  struct Case {
    const char* what;
    const std::vector<State>* states;  // the first is there when the check starts
    // The next state comes when the check starts to walk the index (true)
    // or between its walk of the index and its reading of the records, in
    // whichever order it takes them (false).
    bool at_index_walk;
    bool keeps_changing;  // a next state at every check, not just the first
    const char* stands;   // a finding that must be reported, or null
  };
  const Case cases[] = {
      {"a record appended after the count was read", &grows, true, false, nullptr},
      {"a key changed between the walk and the records", &renamed, false, false, nullptr},
      {"the table keeps changing", &grows, true, true, nullptr},
      {"real damage while the table keeps changing", &grows_stale, true, true,
       "record 1 is indexed under \"Smith\" but its key is \"#mith\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string t = dir / "t";
    std::filesystem::create_directories(t);
    Put(t, c.states->front());
    auto fs = std::make_shared<WatchedFs>();
    auto table = engine::OpenTablePath(fs, t + "/T.DBF", false);
    // Each walk of the index reads its header, then its pages (in one
    // read or several); the records are read before or after the walk.
    bool header = false, walked = false, read_records = false;
    size_t next = 1;
    fs->on_read = [&](const std::string& path, uint64_t off, size_t n) {
      const bool ntx = path.find("T.NTX") != std::string::npos;
      if (ntx && off == 0) header = true;
      const bool walk_starts = ntx && off + n > 1024 && header;
      if (walk_starts) header = false, walked = true;
      const bool records_read = path.find("T.DBF") != std::string::npos && off > 32;
      const bool second_half = (records_read && walked) || (walk_starts && read_records);
      if (records_read) read_records = true;
      if (!(c.at_index_walk ? walk_starts : second_half)) return;
      if (next >= c.states->size() || (!c.keeps_changing && next > 1)) return;
      walked = read_records = false;
      Put(t, (*c.states)[next++]);
    };
    const engine::VerifyReport report = table->Verify();
    fs->on_read = nullptr;
    EXPECT_GT(next, 1u);
    const std::string text = report.Text();
    if (c.stands) {
      EXPECT_FALSE(report.ok());
      EXPECT_NE(text.find(c.stands), std::string::npos) << text;
    } else {
      EXPECT_TRUE(report.ok()) << text;
    }
    EXPECT_EQ(text.find("which does not exist"), std::string::npos) << text;
    EXPECT_EQ(text.find("changed while its index files were checked") != std::string::npos,
              c.keeps_changing)
        << text;
    table.reset();
    std::filesystem::remove_all(t);
  }
}

}  // namespace
