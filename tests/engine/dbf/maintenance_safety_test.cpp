// What zap and pack must never do to a table, beyond the crash loops: copy
// a dBASE III memo they cannot read soundly, drop records that
// sit after the header's count, make a damaged header's loss permanent,
// loosen a table's permissions, or replace a symbolic link to a table by a
// private copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "dbf_test_util.h"
#include "engine/dbf_writer.h"
#include "engine/error.h"
#include "engine/table.h"
#include "support/dir_snapshot.h"
#include "support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using engine::Value;

engine::Value Binary(const std::string& bytes) {
  engine::Value v;
  v.kind = engine::Value::kBinary;
  v.s = bytes;
  return v;
}

// A dBASE III+ table with a memo field; record 1 is deleted so that pack
// moves every kept memo.
std::string MakeMemoTable(const std::string& path, const std::vector<std::string>& memos) {
  engine::DbfCreateOptions opt;
  opt.version = 0x83;
  engine::DbfWriter w(*engine::DefaultFileSystem(), path, {{"ID", 'N', 4, 0}, {"DATA", 'M', 10, 0}},
                      opt);
  w.Append({engine::IntValue(0), engine::TextValue(std::string(700, 'd'))}, true);
  for (size_t i = 0; i < memos.size(); ++i)
    w.Append({engine::IntValue(static_cast<int64_t>(i + 1)), Binary(memos[i])});
  w.Close();
  return path;
}

uint32_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// A dBASE III memo ends at its first 0x1A, as every reader ends it: a lone
// one inside a value ends it there, before a pack as after it.  A memo with
// no end mark before the blocks its header counts end (or before the end of
// the file) cannot be told from what follows: verify calls it damage and
// pack refuses, changing nothing.  No such value can be written.
TEST(DbfPack, ADbaseIIIMemoEndsAtItsFirstEndMark) {
  const std::string tail = "tail " + std::string(1500, 'z');
  struct Case {
    const char* what;
    std::function<void(std::string& dbt)> damage;
    std::string last;  // the last memo as read, empty: cannot be read soundly
  };
  // The table's memo file: header, record 1's 700 bytes (deleted), "first",
  // then `tail` from block 4 on, each ended by 0x1A 0x1A.
  const size_t tail_at = 4 * 512;
  const std::vector<Case> cases = {
      {"a lone 0x1A inside", [&](std::string& dbt) { dbt[tail_at + 100] = '\x1A'; },
       tail.substr(0, 100)},
      {"no end mark up to the header's last block",
       [&](std::string& dbt) {
         dbt[tail_at + tail.size()] = dbt[tail_at + tail.size() + 1] = 'z';
         dbt += std::string(5000, 'g');  // beyond the blocks in use: never read
       },
       ""},
      {"cut inside the memo", [&](std::string& dbt) { dbt.resize(tail_at + 900); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    std::string path = MakeMemoTable(dir / "t.dbf", {"first", tail});
    std::string dbt = dbf_test::ReadFile(dir / "t.dbt");
    ASSERT_EQ(dbt.substr(tail_at, tail.size() + 2), tail + "\x1A\x1A");
    c.damage(dbt);
    testing_support::WriteFileBytes(dir / "t.dbt", dbt);
    const auto before = testing_support::SnapshotDir(dir.path());
    auto t = engine::OpenTablePath(nullptr, path, true);
    std::vector<std::string> values;
    t->ScanRecords([&](const engine::Record& r) {
      values.push_back(r.values[1].s);
      return true;
    });
    ASSERT_EQ(values.size(), 3u);
    const size_t next_free = static_cast<uint8_t>(dbt[0]) | static_cast<uint8_t>(dbt[1]) << 8;
    EXPECT_LE(values[2].size(), next_free * 512 - tail_at) << "read past the blocks in use";
    const engine::VerifyReport rep = t->Verify();
    if (!c.last.empty()) {
      EXPECT_EQ(values[2], c.last);
      EXPECT_TRUE(rep.ok()) << rep.Text();
      t->Pack();
      t.reset();
      t = engine::OpenTablePath(nullptr, path, false);
      std::vector<std::string> after;
      t->ScanRecords([&](const engine::Record& r) {
        after.push_back(r.values[1].s);
        return true;
      });
      EXPECT_EQ(after, (std::vector<std::string>{"first", c.last}));
      EXPECT_TRUE(t->Verify().ok());
      continue;
    }
    EXPECT_FALSE(rep.ok());
    EXPECT_NE(rep.Text().find("memo block 4 has no end mark (record 3, field DATA)"),
              std::string::npos)
        << rep.Text();
    // Neither a pack nor a code page conversion copies it.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"pack", [&] { t->Pack(); }},
        {"convert", [&] { t->ConvertCodepage("CP850", {}); }},
    };
    for (const auto& [step, run] : steps) {
      try {
        run();
        ADD_FAILURE() << step << " copied a memo it cannot read soundly";
      } catch (const engine::Error& e) {
        EXPECT_NE(std::string(e.what()).find("memo block 4 has no end mark"), std::string::npos)
            << step << ": " << e.what();
      }
    }
    t.reset();
    EXPECT_EQ(testing_support::SnapshotDir(dir.path()), before);
  }
  testing_support::TempDir dir;
  EXPECT_THROW(MakeMemoTable(dir / "mark.dbf", {"a \x1A b"}), engine::Error);
}

TEST(DbfMaintenance, ReplacementsKeepTheAccessOfTheFilesTheyReplace) {
  for (const char* step : {"pack", "zap"}) {
    SCOPED_TRACE(step);
    testing_support::TempDir dir;
    std::string path = MakeMemoTable(dir / "priv.dbf", {"one", "two"});
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(::chmod((dir / "priv.dbt").c_str(), 0640), 0);
    {
      auto t = engine::OpenTablePath(nullptr, path, true);
      if (std::string(step) == "pack")
        t->Pack();
      else
        t->Zap();
    }
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Mode(dir / "priv.dbt"), 0640u);
  }
}

// Two tables whose names differ only in case, each with its memo file: each
// reads its own memos, and a pack of one leaves the other's files alone.
TEST(DbfMaintenance, TablesThatDifferOnlyInCaseKeepTheirOwnMemoFiles) {
  testing_support::TempDir dir;
  MakeMemoTable(dir / "memo.dbf", {"lower one", "lower two"});
  MakeMemoTable(dir / "MEMO.DBF", {"UPPER ONE"});
  ASSERT_TRUE(stdfs::exists(dir / "memo.dbt") && stdfs::exists(dir / "MEMO.DBT"));
  const std::string upper_table = dbf_test::ReadFile(dir / "MEMO.DBF");
  const std::string upper_memo = dbf_test::ReadFile(dir / "MEMO.DBT");
  auto memos = [](const std::string& path) {
    std::vector<std::string> out;
    auto t = engine::OpenTablePath(nullptr, path, false);
    t->ScanRecords([&](const engine::Record& r) {
      if (!r.deleted) out.push_back(r.values[1].s);
      return true;
    });
    return out;
  };
  EXPECT_EQ(memos(dir / "memo.dbf"), (std::vector<std::string>{"lower one", "lower two"}));
  EXPECT_EQ(memos(dir / "MEMO.DBF"), (std::vector<std::string>{"UPPER ONE"}));
  engine::OpenTablePath(nullptr, dir / "memo.dbf", true)->Pack();
  EXPECT_EQ(dbf_test::ReadFile(dir / "MEMO.DBF"), upper_table);
  EXPECT_EQ(dbf_test::ReadFile(dir / "MEMO.DBT"), upper_memo);
  EXPECT_EQ(memos(dir / "memo.dbf"), (std::vector<std::string>{"lower one", "lower two"}));
}

// A header that names a production index which is gone: reindex cannot
// know its tags, so it says so instead of reporting a rebuild.
TEST(DbfReindex, AMissingProductionIndexIsAnErrorNotASuccess) {
  for (int version : {0x8B, 0xF5}) {
    SCOPED_TRACE(version);
    testing_support::TempDir dir;
    engine::DbfCreateOptions opt;
    opt.version = version;
    {
      engine::DbfWriter w(*engine::DefaultFileSystem(), dir / "flag.dbf", {{"ID", 'N', 4, 0}}, opt);
      w.Append({engine::IntValue(1)});
      w.Close();
    }
    {
      std::fstream f(dir / "flag.dbf", std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(28);
      f.put('\x01');
    }
    const auto before = testing_support::SnapshotDir(dir.path());
    try {
      engine::OpenTablePath(nullptr, dir / "flag.dbf", true)->Reindex();
      ADD_FAILURE() << "reindex reported success";
    } catch (const engine::Error& e) {
      EXPECT_NE(std::string(e.what()).find(version == 0xF5 ? "flag.CDX" : "flag.MDX"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(testing_support::SnapshotDir(dir.path()), before);
  }
}

// Steps refused before anything is written: the directory is byte for byte
// as it was, and the error names the file.
TEST(DbfMaintenance, SharedFilesAndUncountedRecordsAreRefusedUntouched) {
  struct Case {
    const char* what;
    std::function<void(const testing_support::TempDir&, const std::string&)> setup;
    bool zap_too;  // zap empties the table on purpose; it may go on
  };
  const Case cases[] = {
      {"records after the header's count",
       [](const testing_support::TempDir&, const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4);
         f.put('\x01').put('\0').put('\0').put('\0');  // 3 records stored, 1 counted
       },
       false},
      {"a header length that cuts the field list short",
       [](const testing_support::TempDir&, const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(8);
         f.put('\x40').put('\0');  // 64: only the first field is read
       },
       true},
      {"a header length one byte short",
       [](const testing_support::TempDir&, const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(8);
         f.put('\x60').put('\0');  // 96: the field list's end mark is read as record data
       },
       true},
      {"a table file behind a symbolic link",
       [](const testing_support::TempDir& d, const std::string& p) {
         stdfs::create_directory(d / "real");
         stdfs::rename(p, d / "real/t.dbf");
         stdfs::create_symlink(d / "real/t.dbf", p);
       },
       true},
  };
  for (const auto& c : cases) {
    for (bool pack : {true, false}) {
      if (!pack && !c.zap_too) continue;
      SCOPED_TRACE(std::string(c.what) + (pack ? ", pack" : ", zap"));
      testing_support::TempDir dir;
      std::string path = MakeMemoTable(dir / "t.dbf", {"one", "two"});
      c.setup(dir, path);
      auto before = testing_support::SnapshotDir(dir.path());
      auto real_before =
          stdfs::exists(dir / "real") ? testing_support::SnapshotDir(dir / "real") : before;
      {
        auto t = engine::OpenTablePath(nullptr, path, true);
        if (pack && std::string(c.what).find("count") != std::string::npos) {
          auto report = t->Verify();
          ASSERT_FALSE(report.ok());
          EXPECT_NE(report.Text().find("2 more records"), std::string::npos) << report.Text();
        }
        try {
          if (pack)
            t->Pack();
          else
            t->Zap();
          ADD_FAILURE() << "not refused";
        } catch (const engine::Error& e) {
          EXPECT_NE(std::string(e.what()).find("t.d"), std::string::npos) << e.what();
        }
      }
      EXPECT_EQ(testing_support::SnapshotDir(dir.path()), before);
      if (stdfs::exists(dir / "real")) {
        EXPECT_EQ(testing_support::SnapshotDir(dir / "real"), real_before);
      }
      EXPECT_TRUE(stdfs::is_symlink(path) || stdfs::is_regular_file(path));
    }
  }
}

}  // namespace
