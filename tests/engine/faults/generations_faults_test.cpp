// Steps that keep an earlier generation, and restore, failed at every
// change call in turn (once, from then on, and the two kinds of power cut).
// Afterwards the table opens, and the directory holds exactly the old set
// of files (with the generations it had), or exactly the new set plus the
// generation of the files it replaced: never a table whose files are
// missing, never a generation that lost one, nothing half made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include "engine/dbf_writer.h"
#include "engine/table.h"
#include "failure_points.h"
#include "support/dir_snapshot.h"
#include "support/fault_fs.h"
#include "support/indexed_sample.h"
#include "support/paradox_sample.h"
#include "support/temp_dir.h"

namespace {

using namespace faults_support;
using testing_support::FaultMode;
using testing_support::TempDir;
namespace stdfs = std::filesystem;

// The table's files and each generation's files (its manifest aside, whose
// time differs from run to run), by name.
struct Tree {
  std::map<std::string, std::string> table;
  std::map<std::string, std::map<std::string, std::string>> generations;  // id -> files
  std::vector<std::string> stray;  // folders and files that are neither
  bool operator==(const Tree&) const = default;
};

Tree ReadTree(const std::string& dir) {
  Tree t;
  t.table = testing_support::SnapshotDir(dir);
  const stdfs::path kept = stdfs::path(dir) / ".tdbgenerations";
  if (!stdfs::exists(kept)) return t;
  for (const auto& table : stdfs::directory_iterator(kept)) {
    for (const auto& gen : stdfs::directory_iterator(table.path())) {
      const std::string id = gen.path().filename().string();
      if (id.find('.') != std::string::npos || !gen.is_directory()) {
        t.stray.push_back(gen.path().string());
        continue;
      }
      auto& files = t.generations[id];
      bool manifest = false;
      for (const auto& f : stdfs::directory_iterator(gen.path())) {
        const std::string name = f.path().filename().string();
        if (name.rfind(".faultfs-", 0) == 0) continue;
        if (name == ".tdbgeneration")
          manifest = true;
        else
          files[name] = testing_support::ReadFileBytes(f.path().string());
      }
      if (!manifest) t.stray.push_back(gen.path().string() + " (no manifest)");
    }
  }
  return t;
}

using Files = std::map<std::string, std::string>;

// The generations' files without their ids, oldest first.
std::vector<Files> Kept(const Tree& t) {
  std::vector<Files> out;
  for (const auto& [id, files] : t.generations) out.push_back(files);
  return out;
}

std::string Names(const Tree& t) {
  std::string s = testing_support::ListNames(t.table);
  for (const auto& [id, files] : t.generations) {
    s += "| " + id + ": ";
    for (const auto& [n, b] : files) s += n + " ";
  }
  for (const auto& x : t.stray) s += "| stray " + x;
  return s;
}

// Puts back the table's files read before, with no generations.
void PutTable(const std::string& dir, const Tree& t) {
  testing_support::RestoreDir(dir, t.table);
  stdfs::remove_all(stdfs::path(dir) / ".tdbgenerations");
}

std::string MakeDbf(const std::string& dir) { return testing_support::WriteIndexedSample(dir); }

std::string MakeParadox(const std::string& dir) {
  return testing_support::WriteOrdersTable(dir, 60);
}

struct Subject {
  const char* name;
  std::function<std::string(const std::string&)> make;
  Step step;
};

// Copies the whole directory, generations included.
void CopyTree(const std::string& from, const std::string& to) {
  stdfs::remove_all(to);
  stdfs::copy(from, to, stdfs::copy_options::recursive);
}

TEST(GenerationFaults, EveryFailurePointOfAKeepingStepAndOfRestoreLeavesOldOrNewWithItsGeneration) {
  const Subject subjects[] = {
      {"pack of a dBASE table with DBT and NDX", MakeDbf, [](engine::TableHandle& t) { t.Pack(); }},
      {"zap of a Paradox table with MB, PX and a secondary index", MakeParadox,
       [](engine::TableHandle& t) { t.Zap(); }},
  };
  for (const auto& s : subjects) {
    SCOPED_TRACE(s.name);
    TempDir root;
    const std::string dir = root / "t", saved = root / "saved";
    stdfs::create_directory(dir);
    const std::string path = s.make(dir);
    const Tree old_tree = ReadTree(dir);
    ASSERT_TRUE(old_tree.generations.empty());
    // A clean step: the new files, and one generation holding the old ones.
    const int64_t changes = ChangeCalls(path, s.step);
    const Tree stepped = ReadTree(dir);
    ASSERT_EQ(Kept(stepped), std::vector<Files>{old_tree.table});
    CopyTree(dir, saved);  // the state a restore starts from
    // A clean restore: the old files again, the new ones a generation.
    const int64_t restore_changes =
        ChangeCalls(path, [](engine::TableHandle& t) { t.Restore(""); });
    const Tree restored = ReadTree(dir);
    EXPECT_EQ(restored.table, old_tree.table) << "a restore did not bring the table back";
    ASSERT_EQ(Kept(restored), std::vector<Files>{stepped.table});

    struct Loop {
      const char* what;
      int64_t changes;
      std::function<void()> reset;
      Step step;
      Tree before, after;
    } loops[] = {
        {"the step", changes, [&] { PutTable(dir, old_tree); }, s.step, old_tree, stepped},
        {"restore", restore_changes, [&] { CopyTree(saved, dir); },
         [](engine::TableHandle& t) { t.Restore(""); }, stepped, restored},
    };
    int64_t tried = 0;
    for (auto& loop : loops) {
      SCOPED_TRACE(loop.what);
      for (FaultMode mode : testing_support::kEveryFaultMode) {
        for (int64_t n = 1; n <= loop.changes; ++n) {
          SCOPED_TRACE(FailurePointName(mode, n, loop.changes));
          loop.reset();
          const FailedRun run = RunFailing(path, n, mode, loop.step);
          EXPECT_TRUE(run.threw) << "a failed step reported success";
          try {
            engine::OpenTablePath(nullptr, path, true);  // finishes or undoes it
          } catch (const engine::Error& e) {
            ADD_FAILURE() << "the table does not open: " << e.what();
          }
          const Tree now = ReadTree(dir);
          const bool old_set = now.table == loop.before.table && Kept(now) == Kept(loop.before);
          const bool new_set = now.table == loop.after.table && Kept(now) == Kept(loop.after);
          EXPECT_TRUE(now.stray.empty() && (old_set || new_set))
              << "neither the old set nor the new one with its generation: " << Names(now);
          if (const std::optional<bool> told = TellsOfTheChange(mode, run)) {
            EXPECT_EQ(new_set, *told) << "the step said: " << run.message;
          }
          ++tried;
          if (testing::Test::HasFailure()) return;
        }
      }
    }
    std::cout << "[ exercised ] " << s.name << " and its restore: " << tried << " failure points\n";
  }
}

}  // namespace
