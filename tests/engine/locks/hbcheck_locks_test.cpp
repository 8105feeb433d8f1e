// Locks as Harbour's own table drivers see them (hbcheck, skipped where it
// is absent), on copies of the samples `hbcheck make` writes: a CDX table, an
// FPT/CDX table, and a DBT table with three freely named .ntx files.
//  - While Harbour holds a table (shared or exclusive), pack, zap and
//    reindex refuse as busy and change no byte.
//  - While Tabulon holds a table exclusively, Harbour cannot open it at all;
//    while Tabulon only reads, Harbour opens it shared and takes record and
//    file locks, but cannot open it exclusively.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/dir_snapshot.h"
#include "support/hbcheck.h"
#include "support/needs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Hbcheck;
using testing_support::HbcheckHold;
using testing_support::HeldProgram;
using testing_support::ProgramOutput;
using testing_support::TempDir;

struct Sample {
  const char* table;
  std::vector<std::string> index_files;  // opened with --index besides the structural one
};
const Sample kSamples[] = {
    {"cdxplain.dbf", {}},
    {"cdxmemo.dbf", {}},
    {"ntxcust.dbf", {"custid.ntx", "custname.ntx", "custjoin.ntx"}},
};

class HbcheckLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::HbcheckPath().empty()) TABULON_SKIP_WITHOUT(testing_support::kNoHbcheck);
    ASSERT_EQ(Hbcheck({"make", samples_.path()}).rc, 0);
  }
  // A fresh copy of the samples; returns the path of `s`'s table in it.
  std::string Copy(const Sample& s, const TempDir& dir) {
    std::filesystem::copy(samples_.path(), dir.path(), std::filesystem::copy_options::recursive);
    return dir / s.table;
  }
  // tabledb's command line: `args`, then the index files named outright.
  static std::vector<std::string> Tabledb(std::vector<std::string> args,
                                          const std::vector<std::string>& index) {
    args.insert(args.begin(), testing_support::BinPath("tabledb"));
    args.insert(args.end(), index.begin(), index.end());
    return args;
  }
  // --index FILE for each freely named index file (both tools take it).
  static std::vector<std::string> IndexArgs(const Sample& s, const TempDir& dir) {
    std::vector<std::string> args;
    for (const auto& f : s.index_files) args.insert(args.end(), {"--index", dir / f});
    return args;
  }
  // `hbcheck hold` that gets in says "holding" and, its input closed at
  // once, ends with 0.  A refused open ends with 3, or with 2 and Harbour's
  // sharing violation (operating system code 32) where the open error is
  // raised rather than reported as NetErr().
  static ProgramOutput HarbourHolds(const std::string& table, const std::string& mode,
                                    const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"hold", table};
    for (const char* w : {"shared", "exclusive", "rlock", "flock"})
      if (mode.find(w) != std::string::npos) args.push_back(w);
    args.insert(args.end(), extra.begin(), extra.end());
    return Hbcheck(args);
  }
  static bool Refused(const ProgramOutput& o) {
    return o.rc == 3 || (o.rc == 2 && o.err.find("error") != std::string::npos &&
                         o.err.find(" 32 ") != std::string::npos);
  }
  static bool GotIn(const ProgramOutput& o) { return o.rc == 0 && o.out == "holding\n"; }

  TempDir samples_;
};

TEST_F(HbcheckLocks, WhileHarbourHoldsATableMaintenanceRefusesAndChangesNothing) {
  for (const Sample& s : kSamples) {
    for (const char* mode : {"shared", "exclusive"}) {
      SCOPED_TRACE(std::string(s.table) + ", Harbour " + mode);
      TempDir dir;
      const std::string table = Copy(s, dir);
      const auto before = testing_support::SnapshotDir(dir.path());
      HbcheckHold harbour(table, mode, IndexArgs(s, dir));
      ASSERT_EQ(harbour.line(), "holding");
      for (const char* step : {"pack", "zap", "reindex"}) {
        auto o = testing_support::RunCommand(Tabledb({step, table}, IndexArgs(s, dir)));
        EXPECT_EQ(o.rc, 1) << step;
        EXPECT_EQ(o.err.rfind("tabledb: Table is busy: " + table, 0), 0u) << step << ": " << o.err;
      }
      EXPECT_EQ(testing_support::SnapshotDir(dir.path()), before) << "a file changed";
      EXPECT_EQ(harbour.Release(), 0);
    }
  }
}

TEST_F(HbcheckLocks, WhileTabulonHoldsATableHarbourGetsWhatTheOpenAllows) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.table);
    TempDir dir;
    const std::string table = Copy(s, dir);
    const auto index = IndexArgs(s, dir);
    {
      HeldProgram tabulon(Tabledb({"hold", table, "--exclusive"}, index));
      ASSERT_EQ(tabulon.line(), "holding");
      for (const char* mode : {"shared", "exclusive"}) {
        auto o = HarbourHolds(table, mode, index);
        EXPECT_TRUE(Refused(o)) << "Harbour " << mode << ": exit " << o.rc << " " << o.out << o.err;
      }
    }
    {
      HeldProgram tabulon(Tabledb({"hold", table}, index));
      ASSERT_EQ(tabulon.line(), "holding");
      auto o = HarbourHolds(table, "exclusive", index);
      EXPECT_TRUE(Refused(o)) << "Harbour exclusive: exit " << o.rc << " " << o.out << o.err;
      for (const char* mode : {"shared rlock", "shared flock"}) {
        o = HarbourHolds(table, mode, index);
        EXPECT_TRUE(GotIn(o)) << "Harbour " << mode << ": exit " << o.rc << " " << o.out << o.err;
      }
    }
    // Released: Harbour gets it exclusively.
    EXPECT_TRUE(GotIn(HarbourHolds(table, "exclusive", index)));
  }
}

}  // namespace
