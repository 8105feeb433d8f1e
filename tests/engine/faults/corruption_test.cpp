// Damaged files: every file of every sample table (table, memo/blob and
// index files) is flipped, cut short and extended in turn, and the table is
// then opened, described, counted, dumped and verified, and finally
// reindexed.  Each step must give an engine::Error or a sound result: never
// a crash, a sanitizer report, a hang, another exception type, or any
// change to the disk while only reading; and a reindex may replace index
// files but must leave the table and its memo or blob file as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <random>

#include "engine/error.h"
#include "engine/table.h"
#include "subjects.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/table_state.h"
#include "support/temp_dir.h"

namespace {

using namespace faults_support;
using testing_support::DirSnapshot;
using testing_support::FaultFileSystem;
using testing_support::FaultOp;
using testing_support::SnapshotDir;
using testing_support::TempDir;

const char* g_current = "";  // the damage being tried, for the hang report

void OnAlarm(int) {
  static const char msg[] = "corruption test: a step hung (over 20 s) on: ";
  (void)!::write(2, msg, sizeof msg - 1);
  (void)!::write(2, g_current, std::strlen(g_current));
  (void)!::write(2, "\n", 1);
  ::_exit(3);
}

struct Damage {
  std::string what;
  std::function<std::string(const std::string&)> apply;
};

std::vector<Damage> Damages(size_t size, unsigned seed) {
  std::vector<Damage> out;
  auto flip = [](size_t pos, unsigned char mask) {
    return [=](const std::string& b) {
      std::string c = b;
      if (pos < c.size()) c[pos] = static_cast<char>(c[pos] ^ mask);
      return c;
    };
  };
  auto set = [](size_t pos, unsigned char v) {
    return [=](const std::string& b) {
      std::string c = b;
      if (pos < c.size()) c[pos] = static_cast<char>(v);
      return c;
    };
  };
  // Every byte of the first 48 (the headers' counts, sizes and offsets)
  // driven to all-ones and to zero; 40 more positions at random.
  for (size_t p = 0; p < std::min<size_t>(size, 48); ++p) {
    out.push_back({"byte " + std::to_string(p) + " = 0xFF", set(p, 0xFF)});
    out.push_back({"byte " + std::to_string(p) + " = 0", set(p, 0)});
  }
  std::mt19937 rng(seed);
  for (int i = 0; i < 40 && size > 48; ++i) {
    size_t p = 48 + rng() % (size - 48);
    unsigned char m = static_cast<unsigned char>(1 + rng() % 255);
    out.push_back({"byte " + std::to_string(p) + " ^= " + std::to_string(m), flip(p, m)});
  }
  for (size_t len : {size_t{0}, size_t{1}, size_t{31}, size / 2, size > 0 ? size - 1 : 0}) {
    out.push_back({"cut to " + std::to_string(len) + " bytes",
                   [=](const std::string& b) { return b.substr(0, std::min(len, b.size())); }});
  }
  out.push_back({"one byte more", [](const std::string& b) { return b + '\x1A'; }});
  out.push_back({"4 KB of 0xFF more", [](const std::string& b) { return b + std::string(4096, '\xFF'); }});
  return out;
}

// Reads everything; true when the table opened.  Errors are expected.
void ReadEverything(const std::shared_ptr<FaultFileSystem>& fs, const std::string& path,
                    std::string* failure) {
  try {
    auto t = engine::OpenTablePath(fs, path, false);
    const auto& st = t->structure();
    (void)st.fields.size();
    t->CountRecords();
    int64_t seen = 0;
    t->ScanRecords([&](const engine::Record& r) {
      ++seen;
      for (const auto& v : r.values) (void)v.s.size();
      return true;
    });
    t->Verify();
  } catch (const engine::Error&) {
  } catch (const std::exception& e) {
    *failure = std::string("not an engine error: ") + e.what();
  }
}

// The records of a table in a canonical order, or nothing if it cannot be read.
std::vector<std::string> SortedRecords(const std::string& path) {
  try {
    auto t = engine::OpenTablePath(nullptr, path, false);
    auto st = testing_support::ReadState(*t);
    std::sort(st.begin(), st.end());
    return st;
  } catch (const engine::Error&) {
    return {};
  }
}

class Corruption : public testing::TestWithParam<int> {};

TEST_P(Corruption, DamagedFilesGiveErrorsNeverCrashesOrWrites) {
  Subject holder;
  const Subject* subject = SubjectOrSkip(GetParam(), &holder);
  if (!subject) GTEST_SKIP() << "fixture folder absent (" << TABULON_FIXTURES << ")";
  const Subject& s = *subject;
  struct sigaction sa {};
  sa.sa_handler = OnAlarm;
  ::sigaction(SIGALRM, &sa, nullptr);
  int64_t tried = 0;
  {
    TempDir dir;
    std::string file = s.make(dir.path());
    std::string path = dir / file;
    const DirSnapshot good = SnapshotDir(dir.path());
    const bool can_reindex = std::find(s.ops.begin(), s.ops.end(), Op::kReindex) != s.ops.end();
    unsigned seed = 1;
    for (const auto& [victim, bytes] : good) {
      for (const Damage& d : Damages(bytes.size(), seed++)) {
        std::string what = s.name + ": " + victim + " " + d.what;
        g_current = what.c_str();
        SCOPED_TRACE(what);
        DirSnapshot damaged = good;
        damaged[victim] = d.apply(bytes);
        testing_support::RestoreDir(dir.path(), damaged);
        ::alarm(20);

        // Reading never changes the disk.
        auto fs = std::make_shared<FaultFileSystem>();
        std::string failure;
        ReadEverything(fs, path, &failure);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(fs->Count(FaultOp::kChange), 0) << "reading changed the disk";
        EXPECT_TRUE(SnapshotDir(dir.path()) == damaged) << "reading changed a file";

        // A reindex touches index files only.  (A keyed Paradox table is
        // stored in key order, so its reindex may rewrite the .DB, but only
        // with the same records.)
        if (can_reindex) {
          std::vector<std::string> records_before = SortedRecords(path);
          bool reindexed = false;
          try {
            // Through the fault file system: syncs are modelled, not done.
            engine::OpenTablePath(std::make_shared<FaultFileSystem>(), path, true)->Reindex();
            reindexed = true;
          } catch (const engine::Error&) {
          } catch (const std::exception& e) {
            ADD_FAILURE() << "reindex: not an engine error: " << e.what();
          }
          DirSnapshot after = SnapshotDir(dir.path());
          for (const auto& [name, content] : damaged) {
            std::string ext = name.substr(name.rfind('.') + 1);
            for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            bool table_data = ext == "DBF" || ext == "DBT" || ext == "FPT" || ext == "DB" || ext == "MB";
            if (!table_data || after[name] == content) continue;
            if (ext == "DB" && reindexed && !records_before.empty() &&
                SortedRecords(path) == records_before)
              continue;
            ADD_FAILURE() << "reindex changed " << name << " (" << content.size() << " -> "
                          << after[name].size() << " bytes)";
          }
        }
        ::alarm(0);
        ++tried;
        if (testing::Test::HasFailure()) return;
      }
    }
  }
  std::cout << "[ exercised ] " << s.name << ": " << tried << " damaged files\n";
}

INSTANTIATE_TEST_SUITE_P(Tables, Corruption, testing::ValuesIn(SubjectIndexes()));

}  // namespace
