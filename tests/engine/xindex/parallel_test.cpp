// The index rebuild spread over threads writes the bytes a rebuild on one
// thread writes: every index format (MDX, CDX, NDX, NTX, compact and
// classic IDX), key type and option (unique, FOR, descending), with the sort in memory and spilled
// to temporary files under a tiny budget, the records read by the threads themselves or handed out
// by the walk, and several index files of one step written side by side.
// A failing write or read anywhere in it (a temporary sort file, a new
// index file) is the step's error: nothing is committed and no temporary
// file stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "core/commit.h"
#include "engine/error.h"
#include "engine/threads.h"
#include "engine/xindex/generated_table.h"
#include "engine/xindex/xtable_support.h"
#include "support/fault_fs.h"
#include "xindex/index_model.h"
#include "xindex/parallel_build.h"
#include "xindex/sorter.h"
#include "xindex/xindex.h"

namespace {

using namespace engine;
using namespace engine::xindex;
using namespace xindex_test;

constexpr size_t kDefaultBudget = size_t{256} << 20;

// Rebuilds spread over the threads as a large table's are, however small
// the table: many small batches of records, every tag cut into many
// buckets; the defaults come back at the end.
class ParallelRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    ParallelTuning t;
    t.from_records = 0;
    t.bucket_entries = 64;
    t.batch_bytes = 4096;  // about 130 records of the generated table
    SetParallelTuning(t);
  }
  void TearDown() override {
    SetParallelTuning(ParallelTuning());
    SetMaintenanceThreads(0);
    SetSortMemoryBudget(kDefaultBudget);
  }
};

// The generated table's records read by the threads themselves.
RecordScan ReadingScan(const GenTable& g) {
  RecordScan scan = g.Scan();
  scan.read = [&g](int64_t first, int64_t n, uint8_t* out) {
    for (int64_t i = 0; i < n; ++i)
      std::memcpy(out + i * g.record_size, g.recs[static_cast<size_t>(first + i)].data(),
                  static_cast<size_t>(g.record_size));
  };
  return scan;
}

// A case of the byte comparison: the index files of one format, and for
// IDX files which of the two layouts they have.
struct BuildCase {
  FormatCase fc;
  bool classic_idx = false;
};

// One step's index files: an MDX or CDX with every tag of its case, or one
// NDX, NTX or IDX file per tag.
struct Step {
  std::vector<IndexFile> files;
  std::vector<std::vector<TagDef>> tags;  // per file
};

Step StepOf(const FormatCase& fc) {
  Step s;
  if (fc.kind == IndexFile::kMdx || fc.kind == IndexFile::kCdx) {
    s.files.push_back({fc.file, fc.kind});
    s.tags.push_back(fc.tags);
    return s;
  }
  for (size_t i = 0; i < fc.tags.size(); ++i) {
    const std::string ext = fc.kind == IndexFile::kNdx   ? ".NDX"
                            : fc.kind == IndexFile::kNtx ? ".NTX"
                                                         : ".IDX";
    s.files.push_back({"I" + std::to_string(i) + ext, fc.kind});
    s.tags.push_back({fc.tags[i]});
  }
  return s;
}

// An empty classic (FoxBASE+) IDX file: its 512-byte header (root, no free
// page, end of file, key length, unique and FOR options, the expressions)
// and one empty root leaf.
void CreateClassicIdx(const std::string& path, const TagDef& d) {
  std::string f(1024, '\0');
  auto* p = reinterpret_cast<uint8_t*>(f.data());
  PutLe32(p, 512);
  PutLe32(p + 4, 0xFFFFFFFFu);
  PutLe32(p + 8, 1024);
  PutLe16(p + 12, static_cast<uint32_t>(d.keylen));
  p[14] = static_cast<uint8_t>((d.unique ? 0x01 : 0) | (d.cond.empty() ? 0 : 0x08));
  f.replace(16, d.expr.size(), d.expr);
  f.replace(236, d.cond.size(), d.cond);
  PutLe16(p + 512, 3);  // root and leaf
  PutLe32(p + 516, 0xFFFFFFFFu);
  PutLe32(p + 520, 0xFFFFFFFFu);
  auto out = DefaultFileSystem()->Open(path, OpenMode::kCreateNew);
  out->WriteAt(0, p, f.size());
}

void CreateStep(const BuildCase& c, const Step& step, const std::string& dir) {
  for (size_t f = 0; f < step.files.size(); ++f) {
    const std::string path = dir + "/" + step.files[f].name;
    if (c.classic_idx)
      CreateClassicIdx(path, step.tags[f].front());
    else
      testing_support::CreateEmptyIndex(step.files[f].kind, path, step.tags[f]);
  }
}

// The step's files after a rebuild: name -> bytes (an MDX without its
// first 48 bytes, which hold the day of the rebuild).
std::map<std::string, std::string> Rebuild(const GenTable& g, const BuildCase& c, unsigned threads,
                                           size_t budget, bool reading) {
  testing_support::TempDir tmp;
  const FormatCase& fc = c.fc;
  const Step step = StepOf(fc);
  CreateStep(c, step, tmp.path());
  std::map<std::string, std::string> empty;
  for (const auto& f : step.files) empty[f.name] = ReadAll(tmp / f.name);
  XTable t = g.Table(tmp.path(), "T.DBF", fc.foxpro);
  t.index_files = step.files;
  SetMaintenanceThreads(threads);
  SetSortMemoryBudget(budget);
  {
    core::Commit commit(*DefaultFileSystem(), t.dir, t.name);
    RebuildIndexes(*DefaultFileSystem(), t, static_cast<int64_t>(g.recs.size()),
                   reading ? ReadingScan(g) : g.Scan(), commit);
    commit.Apply();
  }
  EXPECT_EQ(LastRebuildThreads(), threads);
  std::map<std::string, std::string> out;
  for (const auto& f : step.files) {
    std::string bytes = ReadAll(tmp / f.name);
    EXPECT_TRUE(bytes != empty.at(f.name)) << f.name << ": the rebuild wrote no keys";
    out[f.name] = f.kind == IndexFile::kMdx ? bytes.substr(48) : bytes;
  }
  return out;
}

// Every format's cases, IDX files of both layouts, and unique tags whose
// keys repeat in every thread's share of the records (a year: about 150
// keys over thousands of records), so that bucket cuts fall among records
// of one key.
std::vector<BuildCase> Cases() {
  std::vector<BuildCase> out;
  for (const FormatCase& fc : FormatCases()) out.push_back({fc});
  const TagDef year{"UYEAR", "LEFT(DTOS(BORN),4)", "", 'C', 4, true};
  const TagDef down{"DYEAR", "LEFT(DTOS(BORN),4)", "", 'C', 4, true, true};
  out.push_back({{IndexFile::kCdx, "T.CDX", true, {year, down}}});
  out.push_back({{IndexFile::kNtx, "T.NTX", false, {year, down}}});
  out.push_back({{IndexFile::kIdx,
                  "T.IDX",
                  true,
                  {{"T", "UPPER(NAME)", "", 'C', 12},
                   {"T", "AMT", "", 'N', 8},
                   {"T", "BORN", "", 'D', 8},
                   {"T", "NAME", "", 'C', 12, false, true},
                   {"T", "NAME+DTOS(BORN)", "OK", 'C', 20},
                   year}}});
  out.push_back({{IndexFile::kIdx,
                  "T.IDX",
                  true,
                  {{"T", "UPPER(NAME)", "", 'C', 12},
                   {"T", "AMT", "", 'N', 8},
                   {"T", "NAME+DTOS(BORN)", ".NOT.DELETED()", 'C', 20},
                   year}},
                 true});
  return out;
}

TEST_F(ParallelRebuild, WritesTheBytesOfARebuildOnOneThread) {
  GenTable g(4000, 13);
  struct Case {
    unsigned threads;
    size_t budget;
    bool reading;
  };
  const Case cases[] = {
      {3, kDefaultBudget, true},   // the threads read their parts
      {8, kDefaultBudget, false},  // the walk hands out the records
      {4, 4096, true},             // every shard spills sorted runs
      {2, 4096, false},
  };
  for (const BuildCase& bc : Cases()) {
    const auto one = Rebuild(g, bc, 1, kDefaultBudget, false);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(bc.fc.file) + (bc.classic_idx ? " (classic)" : "") + ": " +
                   std::to_string(c.threads) + " threads" +
                   (c.budget < kDefaultBudget ? ", spilled" : "") +
                   (c.reading ? ", reading" : ", walked"));
      const auto many = Rebuild(g, bc, c.threads, c.budget, c.reading);
      ASSERT_EQ(many.size(), one.size());
      for (const auto& [name, bytes] : one) {
        SCOPED_TRACE(name);
        EXPECT_EQ(many.at(name).size(), bytes.size());
        EXPECT_TRUE(many.at(name) == bytes);
      }
    }
  }
}

// Each finding of a check as one line (notes aside), and whether a note
// said the check spilled.
std::vector<std::string> FindingLines(const VerifyReport& rep, bool* spilled) {
  std::vector<std::string> out;
  *spilled = false;
  for (const auto& f : rep.findings) {
    if (f.severity == Severity::kNote) {
      *spilled = *spilled || f.text.find("The index check needed") != std::string::npos;
      continue;
    }
    out.push_back(f.file + "|" + std::to_string(f.record) + "|" + SeverityName(f.severity) + "|" +
                  f.text);
  }
  return out;
}

// The check spread over the threads finds what the check on one thread
// finds, in the same order, whether its sort stays in memory or spills:
// records changed behind the indexes' back (renamed, a FOR condition no
// longer met, deleted and undeleted, dated anew, appended) in every format.
TEST_F(ParallelRebuild, TheCheckOnThreadsFindsWhatTheCheckOnOneFinds) {
  const GenTable base(4000, 19);
  for (const BuildCase& bc : Cases()) {
    SCOPED_TRACE(std::string(bc.fc.file) + (bc.classic_idx ? " (classic)" : ""));
    testing_support::TempDir tmp;
    const Step step = StepOf(bc.fc);
    CreateStep(bc, step, tmp.path());
    XTable t = base.Table(tmp.path(), "T.DBF", bc.fc.foxpro);
    t.index_files = step.files;
    SetMaintenanceThreads(1);
    {
      core::Commit commit(*DefaultFileSystem(), t.dir, t.name);
      RebuildIndexes(*DefaultFileSystem(), t, static_cast<int64_t>(base.recs.size()), base.Scan(),
                     commit);
      commit.Apply();
    }
    GenTable g = base;
    for (size_t i = 100; i < 4000; i += 97) {
      std::string& r = g.recs[i];
      switch (i % 4) {
        case 0:
          r.replace(1, 12, ("ZZZ" + std::to_string(i) + "        ").substr(0, 12));
          break;
        case 1:
          r[30] = r[30] == 'T' ? 'F' : 'T';
          break;
        case 2:
          r[0] = r[0] == '*' ? ' ' : '*';
          break;
        default:
          r.replace(22, 8, "21990101");
          break;
      }
    }
    for (int i = 0; i < 5; ++i) g.recs.push_back(g.recs[static_cast<size_t>(i)]);
    const int64_t n = static_cast<int64_t>(g.recs.size());
    auto check = [&](unsigned threads, size_t budget, bool* spilled) {
      SetMaintenanceThreads(threads);
      SetSortMemoryBudget(budget);
      VerifyReport rep;
      VerifyIndexes(*DefaultFileSystem(), t, n, ReadingScan(g), &rep);
      return FindingLines(rep, spilled);
    };
    bool spilled = false;
    const auto one = check(1, kDefaultBudget, &spilled);
    ASSERT_FALSE(one.empty());
    EXPECT_FALSE(spilled);
    struct Run {
      unsigned threads;
      size_t budget;
    };
    for (const Run& r : {Run{3, kDefaultBudget}, Run{8, kDefaultBudget}, Run{4, 4096}}) {
      SCOPED_TRACE(std::to_string(r.threads) + " threads, budget " + std::to_string(r.budget));
      EXPECT_EQ(check(r.threads, r.budget, &spilled), one);
      EXPECT_EQ(spilled, r.budget < kDefaultBudget);
    }
  }
}

// A CDX's tags are walked side by side when the check is spread over
// threads: what it finds of the file is what one walk of the whole file
// finds.  Damage only the whole file shows (one page serving two tags, a
// page of a tree on the free list), damage one tag's walk meets (a page it
// cannot read), and a tag whose keys are out of order, each with records
// changed behind the index's back.
TEST_F(ParallelRebuild, ACdxWalkedTagByTagFindsWhatOneWalkOfTheFileFinds) {
  const GenTable base(4000, 23);
  const FormatCase cdx = FormatCases()[1];
  ASSERT_EQ(cdx.kind, IndexFile::kCdx);
  struct Damage {
    const char* what;
    std::function<void(const std::string& path, const ParsedIndex& px)> apply;
    const char* finding;  // a text one of the findings holds
  };
  auto put32 = [](std::string* b, uint64_t at, uint64_t v) {
    PutLe32(reinterpret_cast<uint8_t*>(b->data() + at), static_cast<uint32_t>(v));
  };
  const std::vector<Damage> damages = {
      {"one page in two trees",
       [&](const std::string& path, const ParsedIndex& px) {
         std::string b = ReadAll(path);
         put32(&b, px.tags[1].header_offset, px.tags[0].root);
         WriteAll(path, b);
       },
       "is used twice"},
      {"a tree's page on the free list",
       [&](const std::string& path, const ParsedIndex& px) {
         std::string b = ReadAll(path);
         put32(&b, 4, px.tags[2].root);
         WriteAll(path, b);
       },
       "both free and in use"},
      {"a page one tag's walk cannot read",
       [&](const std::string& path, const ParsedIndex& px) {
         std::string b = ReadAll(path);
         PutLe16(reinterpret_cast<uint8_t*>(b.data() + px.tags[3].root + 2), 0xFFFF);
         WriteAll(path, b);
       },
       "T.CDX"},
      {"one tag's keys out of order",
       [&](const std::string& path, const ParsedIndex& px) {
         std::vector<KeySpec> specs;
         std::vector<std::unique_ptr<EntryStream>> own;
         std::vector<KeyStream*> streams;
         XTable fields;
         fields.fields = base.fields;
         for (size_t t = 0; t < px.tags.size(); ++t) {
           specs.push_back(SettledSpec(px, t, fields));
           std::vector<Entry> keys = px.keys[t];
           if (t == 4) std::reverse(keys.begin(), keys.end());
           own.push_back(std::make_unique<EntryStream>(std::move(keys)));
           streams.push_back(own.back().get());
         }
         std::filesystem::remove(path);
         auto out = DefaultFileSystem()->Open(path, OpenMode::kCreateNew);
         WriteCdx(*out, px, specs, streams);
       },
       "out of order"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    testing_support::TempDir tmp;
    const std::string path = tmp / cdx.file;
    testing_support::CreateEmptyIndex(IndexFile::kCdx, path, cdx.tags);
    XTable t = base.Table(tmp.path(), "T.DBF", true);
    SetMaintenanceThreads(1);
    {
      core::Commit commit(*DefaultFileSystem(), t.dir, t.name);
      RebuildIndexes(*DefaultFileSystem(), t, static_cast<int64_t>(base.recs.size()), base.Scan(),
                     commit);
      commit.Apply();
    }
    XTable fields;
    fields.fields = base.fields;
    d.apply(path, ReadIndexFile(path, IndexFile::kCdx, &fields));
    GenTable g = base;
    for (size_t i = 50; i < g.recs.size(); i += 401) g.recs[i].replace(1, 12, "CHANGED     ");
    const int64_t n = static_cast<int64_t>(g.recs.size());
    auto check = [&](unsigned threads) {
      SetMaintenanceThreads(threads);
      VerifyReport rep;
      VerifyIndexes(*DefaultFileSystem(), t, n, ReadingScan(g), &rep);
      bool spilled = false;
      return FindingLines(rep, &spilled);
    };
    const auto one = check(1);
    std::string all;
    for (const auto& line : one) all += line + "\n";
    EXPECT_NE(all.find(d.finding), std::string::npos) << all;
    EXPECT_EQ(check(4), one);
  }
}

// The sort files this process left in the temporary directory.
std::vector<std::string> SortLeftovers() {
  std::vector<std::string> out;
  const std::string mine = ".tdbscratch-" + std::to_string(getpid()) + "-";
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    if (e.path().filename().string().rfind(mine, 0) == 0) out.push_back(e.path().string());
  return out;
}

TEST_F(ParallelRebuild, AFailingWriteOrReadAnywhereFailsTheStepAndCommitsNothing) {
  GenTable g(4000, 17);
  const FormatCase cdx = FormatCases()[1];
  ASSERT_EQ(cdx.kind, IndexFile::kCdx);
  FormatCase ntx = FormatCases()[3];
  ASSERT_EQ(ntx.kind, IndexFile::kNtx);
  for (const FormatCase& fc : {cdx, ntx}) {
    testing_support::TempDir tmp;
    const Step step = StepOf(fc);
    for (size_t f = 0; f < step.files.size(); ++f)
      testing_support::CreateEmptyIndex(step.files[f].kind, tmp / step.files[f].name, step.tags[f]);
    std::map<std::string, std::string> before;
    for (const auto& f : step.files) before[f.name] = ReadAll(tmp / f.name);
    XTable t = g.Table(tmp.path(), "T.DBF", fc.foxpro);
    t.index_files = step.files;
    SetMaintenanceThreads(4);
    SetSortMemoryBudget(8192);  // temporary sort files are written too
    testing_support::FaultFileSystem fs;
    auto rebuild = [&] {
      core::Commit commit(fs, t.dir, t.name);
      RebuildIndexes(fs, t, static_cast<int64_t>(g.recs.size()), ReadingScan(g), commit);
    };
    rebuild();  // not committed: counts the calls
    // How many calls a run makes moves a little with the threads' shares
    // of the records (their spills): the points stay well inside.
    std::vector<std::pair<testing_support::FaultOp, int64_t>> points;
    for (auto op : {testing_support::FaultOp::kWrite, testing_support::FaultOp::kRead}) {
      const int64_t calls = fs.Count(op);
      ASSERT_GT(calls, 10);
      for (int64_t n : {int64_t{1}, calls / 4, calls / 2, 3 * calls / 4}) points.push_back({op, n});
    }
    for (const auto& [op, n] : points) {
      SCOPED_TRACE(std::string(fc.file) + ": " + testing_support::FaultOpName(op) + " " +
                   std::to_string(n) + " fails");
      fs.ResetCounters();
      fs.ClearFaults();
      fs.FailAt(op, n);
      try {
        rebuild();
        ADD_FAILURE() << "the rebuild went on past a failed call";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::kIO) << e.what();
      }
      for (const auto& [name, bytes] : before) EXPECT_TRUE(ReadAll(tmp / name) == bytes) << name;
      EXPECT_EQ(SortLeftovers(), std::vector<std::string>{});
      std::vector<std::string> staged;
      for (const auto& name : DirFiles(tmp.path()))
        if (name.find(".tdbnew") != std::string::npos) staged.push_back(name);
      EXPECT_EQ(staged, std::vector<std::string>{});
    }
  }
}

}  // namespace
