// Zap and reindex of Paradox tables: results on real tables, the rebuilt
// indexes against the originals, crash safety through a failing file
// system, and the busy rules (engine locks and Paradox lock files).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "engine/dbf_writer.h"
#include "engine/paradox_writer.h"
#include "paradox/px_format.h"
#include "paradox/px_index.h"
#include "px_test_util.h"
#include "support/dir_snapshot.h"
#include "support/held_child.h"

namespace {

using namespace pxtest;
using engine::Error;
using engine::ErrorKind;
namespace px = engine::paradox;

// Logical content of an index pair: the tree's level-1 entries, or the
// records of a data-style index file, as hex lines.
std::vector<std::string> TreeLeaves(const std::string& path) {
  auto f = engine::DefaultFileSystem()->Open(path, engine::OpenMode::kRead);
  px::Header h = px::ReadHeader(*f, path);
  std::vector<std::string> out;
  for (const auto& e : px::ReadTreeLeaves(*f, h, path, nullptr))
    out.push_back(Hex(std::string(e.key.begin(), e.key.end())) + "/" + std::to_string(e.child) +
                  "/" + std::to_string(e.count));
  return out;
}

std::vector<std::string> DataRecords(const std::string& path) {
  auto f = engine::DefaultFileSystem()->Open(path, engine::OpenMode::kRead);
  px::Header h = px::ReadHeader(*f, path);
  px::BlockFile blocks(*f, h, path);
  std::vector<std::string> out;
  std::vector<uint8_t> buf;
  for (const auto& b : px::WalkChain(blocks, h, path, nullptr)) {
    blocks.Read(b.number, &buf);
    for (int i = 0; i < b.records; ++i)
      out.push_back(
          Hex(std::string(reinterpret_cast<char*>(&buf[6 + i * h.record_size]), h.record_size)));
  }
  return out;
}

struct RebuildCase {
  const char* dir;
  const char* table;
  std::vector<const char*> trees;  // .PX / .Y files
  std::vector<const char*> xs;     // .X files
};

TEST(ParadoxReindex, RebuildGivesTheSameIndexContentAsTheOriginal) {
  PX_REQUIRE_FIXTURES();
  const RebuildCase cases[] = {
      {"areas", "ZIPCODES.DB", {"ZIPCODES.PX"}, {}},  // a two-level primary index
      {"db", "AREACODES.DB", {"AREACODES.PX", "AREACODES.YG0"}, {"AREACODES.XG0"}},
      {"joins", "C.DB", {"C.PX", "C.Y02", "C.Y03"}, {"C.X02", "C.X03"}},
      {"joins", "fk4.db", {"fk4.px", "fk4.YG0"}, {"fk4.XG0"}},
      {"geog", "County.DB", {"County.PX"}, {}},
      {"geog", "tblAC.DB", {"tblAC.PX"}, {}},
      {"fields", "memo.db", {"memo.px"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    testing_support::TempDir tmp;
    std::string path = CopyTable(ParadoxFixtures() + "/" + c.dir, c.table, tmp.path());
    std::vector<std::vector<std::string>> before, after;
    for (auto t : c.trees) before.push_back(TreeLeaves(tmp / t));
    for (auto x : c.xs) before.push_back(DataRecords(tmp / x));
    auto records = RecordTexts(*Open(path));
    Open(path, true)->Reindex();
    for (auto t : c.trees) after.push_back(TreeLeaves(tmp / t));
    for (auto x : c.xs) after.push_back(DataRecords(tmp / x));
    EXPECT_EQ(before, after);
    auto t = Open(path);
    EXPECT_EQ(RecordTexts(*t), records);
    EXPECT_TRUE(t->Verify().ok());
    if (!PxlibHelper().empty()) {
      auto px = RunPxlib(path);
      EXPECT_TRUE(px.ok);
      EXPECT_EQ(px.records, static_cast<int>(records.size()));
      // pxlib reads one-level primary indexes only.
      auto [ok, entries] = RunPxlibIndex(path, tmp / c.trees[0]);
      if (std::string(c.table) != "ZIPCODES.DB") {
        EXPECT_TRUE(ok);
        std::vector<std::string> ours;
        for (const auto& e : TreeLeaves(tmp / c.trees[0]))
          ours.push_back(e.substr(e.find('/') + 1));
        EXPECT_EQ(entries, ours);
      }
    }
  }
}

TEST(ParadoxZap, EmptiesTableIndexesAndBlobFile) {
  PX_REQUIRE_FIXTURES();
  struct Case {
    const char* dir;
    const char* table;
    const char* blob_file;
  } cases[] = {{"joins", "C.DB", nullptr},
               {"db", "AREACODES.DB", nullptr},
               {"fields", "graphic.db", "graphic.mb"},
               {"areas", "AREACODE.DB", nullptr},
               {"areas", "STATES.DB", nullptr}};  // STATES gets the primary index it lacked
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    testing_support::TempDir tmp;
    std::string path = CopyTable(ParadoxFixtures() + "/" + c.dir, c.table, tmp.path());
    auto indexes = Open(path)->ListIndexes();
    {
      auto t = Open(path, true);
      t->Zap();
      EXPECT_EQ(t->CountRecords(), 0);
    }
    auto t = Open(path);
    EXPECT_EQ(t->CountRecords(), 0);
    EXPECT_EQ(t->structure().header_records, 0);
    EXPECT_TRUE(AllRecords(*t).empty());
    auto rep = t->Verify();
    EXPECT_TRUE(rep.ok()) << rep.Text();
    ASSERT_EQ(t->ListIndexes().size(), indexes.size());
    for (size_t i = 0; i < indexes.size(); ++i)
      EXPECT_EQ(t->ListIndexes()[i].Name, indexes[i].Name);
    EXPECT_EQ(fs::file_size(path),
              static_cast<uintmax_t>(
                  px::Get16(reinterpret_cast<const uint8_t*>(ReadBytes(path).data()) + 2)));
    if (c.blob_file) {
      EXPECT_EQ(fs::file_size(tmp / c.blob_file), 4096u);
    }
    if (!PxlibHelper().empty()) {
      auto r = RunPxlib(path);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.records, 0);
    }
  }
}

// A keyed table over several blocks, with a memo field and two secondary
// indexes; records with keys 10, 20, ... in key order.
std::string MakeKeyedTable(const std::string& dir, int n = 200,
                           const std::string& name = "ORDERS.DB") {
  engine::ParadoxTableSpec table_def;
  table_def.block_kib = 1;
  table_def.fields = {{"Id", 'I', 0}, {"Customer", 'A', 12}, {"Qty", 'S', 0}, {"Note", 'M', 12}};
  table_def.key_fields = 1;
  table_def.indexes = {{"", {"Customer"}, false, false},
                       {"ByQty", {"Qty", "Customer"}, false, false}};
  std::vector<std::vector<engine::Value>> rows;
  for (int i = 0; i < n; ++i) {
    engine::Value memo =
        i % 4 == 0 ? engine::TextValue(std::string(20 + i * 13, static_cast<char>('a' + i % 26)))
                   : engine::Value();
    rows.push_back({engine::IntValue((n - i) * 10),
                    engine::TextValue("cust" + std::to_string(i % 7)), engine::IntValue(i % 5),
                    memo});
  }
  std::string path = dir + "/" + name;
  engine::WriteParadoxTable(*engine::DefaultFileSystem(), path, table_def, rows);
  return path;
}

// Swaps two records of block 1 of a table file in place.
void SwapFirstRecords(const std::string& path) {
  std::string b = ReadBytes(path);
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  int rs = px::Get16(p), hs = px::Get16(p + 2);
  std::string a = b.substr(hs + 6, rs);
  b.replace(hs + 6, rs, b.substr(hs + 6 + rs, rs));
  b.replace(hs + 6 + rs, rs, a);
  WriteBytes(path, b);
}

TEST(ParadoxReindex, ResortsRecordsThatAreOutOfKeyOrder) {
  testing_support::TempDir tmp;
  std::string path = MakeKeyedTable(tmp.path());
  auto sorted = RecordTexts(*Open(path));
  SwapFirstRecords(path);
  EXPECT_FALSE(Open(path)->Verify().ok());
  Open(path, true)->Reindex();
  auto t = Open(path);
  auto rep = t->Verify();
  EXPECT_TRUE(rep.ok()) << rep.Text();
  EXPECT_EQ(RecordTexts(*t), sorted);
  if (!PxlibHelper().empty()) {
    auto r = RunPxlib(path);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.records, 200);
    EXPECT_EQ(r.rows[0][0], "10");
    auto [ok, entries] = RunPxlibIndex(path, tmp / "ORDERS.PX");
    EXPECT_TRUE(ok);
    std::vector<std::string> ours;
    for (const auto& e : TreeLeaves(tmp / "ORDERS.PX")) ours.push_back(e.substr(e.find('/') + 1));
    EXPECT_EQ(entries, ours);
    EXPECT_EQ(entries.size(), 7u);  // 200 records of 30 bytes, 33 to a 1 KiB block
  }
}

TEST(ParadoxReindex, RefusesToResortUnderACollationItCannotReproduce) {
  PX_REQUIRE_FIXTURES();
  testing_support::TempDir tmp;
  std::string path = CopyTable(ParadoxFixtures() + "/db", "AREACODES.DB", tmp.path());
  SwapFirstRecords(path);
  // Digits sort alike under every collation; a lower-case key does not.
  std::string b = ReadBytes(path);
  ASSERT_EQ(b.substr(2048 + 6, 3), "202");
  b.replace(2048 + 6, 3, "2o2");
  WriteBytes(path, b);
  auto before = Snapshot(tmp.path());
  try {
    Open(path, true)->Reindex();
    ADD_FAILURE() << "re-sorted alpha keys under DBWINUS0";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kUnsupported);
    EXPECT_NE(std::string(e.what()).find("DBWINUS0"), std::string::npos);
  }
  EXPECT_EQ(Snapshot(tmp.path()), before);
}

TEST(ParadoxReindex, ResortsPlainKeysUnderAnyCollation) {
  PX_REQUIRE_FIXTURES();
  testing_support::TempDir tmp;
  std::string path = CopyTable(ParadoxFixtures() + "/db", "AREACODES.DB", tmp.path());
  auto sorted = RecordTexts(*Open(path));
  SwapFirstRecords(path);
  Open(path, true)->Reindex();
  auto t = Open(path);
  EXPECT_EQ(RecordTexts(*t), sorted);
  EXPECT_TRUE(t->Verify().ok());
}

TEST(ParadoxReindex, RefusesAnIndexOrderItCannotReproduce) {
  PX_REQUIRE_FIXTURES();
  testing_support::TempDir tmp;
  std::string path = CopyTable(ParadoxFixtures() + "/db", "AREACODES.DB", tmp.path());
  // A lower-case state in record 1: its place under DBWINUS0 is unknown.
  std::string b = ReadBytes(path);
  size_t state = 2048 + 6 + 5;
  ASSERT_EQ(b.substr(state, 2), "NJ");
  b.replace(state, 2, "nj");
  WriteBytes(path, b);
  auto before = Snapshot(tmp.path());
  try {
    Open(path, true)->Reindex();
    ADD_FAILURE() << "rebuilt an index under DBWINUS0 with lower-case keys";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kUnsupported);
    EXPECT_NE(std::string(e.what()).find("AREACODES.XG0"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Snapshot(tmp.path()), before);
}

TEST(ParadoxReindex, KeepsACaseInsensitiveOrder) {
  testing_support::TempDir tmp;
  engine::ParadoxTableSpec table_def;
  table_def.fields = {{"Id", 'I', 0}, {"Word", 'A', 10}};
  table_def.key_fields = 1;
  table_def.indexes = {{"Words", {"Word"}, false, false}};
  std::vector<std::vector<engine::Value>> rows;
  const char* words[] = {"cherry", "Banana", "apple", "Date", "banana2"};
  for (int i = 0; i < 5; ++i)
    rows.push_back({engine::IntValue(i + 1), engine::TextValue(words[i])});
  std::string path = tmp / "WORDS.DB";
  engine::WriteParadoxTable(*engine::DefaultFileSystem(), path, table_def, rows);
  // Put the index into case-insensitive order, as a program that keeps it
  // that way would have written it.
  std::string x = ReadBytes(tmp / "WORDS.XG0");
  const auto* hp = reinterpret_cast<const uint8_t*>(x.data());
  const int rs = px::Get16(hp), hs = px::Get16(hp + 2);
  std::vector<std::string> recs;
  for (int i = 0; i < 5; ++i) recs.push_back(x.substr(hs + 6 + i * rs, rs));
  std::vector<px::KeyPart> ci = {{0, 10, px::kAlpha, true, false},
                                 {10, 4, px::kLong, false, false}};
  std::sort(recs.begin(), recs.end(), [&](const std::string& a, const std::string& b) {
    return px::CompareKeys(ci, reinterpret_cast<const uint8_t*>(a.data()),
                           reinterpret_cast<const uint8_t*>(b.data())) < 0;
  });
  for (int i = 0; i < 5; ++i) x.replace(hs + 6 + i * rs, rs, recs[i]);
  WriteBytes(tmp / "WORDS.XG0", x);
  Open(path, true)->Reindex();
  std::vector<std::string> order;
  for (const auto& r : DataRecords(tmp / "WORDS.XG0")) order.push_back(r.substr(0, 20));
  std::vector<std::string> want;
  for (auto& r : recs) want.push_back(Hex(r).substr(0, 20));
  EXPECT_EQ(order, want);  // apple, Banana, banana2, cherry, Date
  EXPECT_TRUE(Open(path)->Verify().ok());
}

TEST(ParadoxReindex, MendsADamagedIndexAndCreatesAMissingOne) {
  testing_support::TempDir tmp;
  std::string path = MakeKeyedTable(tmp.path());
  // A primary index entry with a wrong count, and a missing tree file.
  std::string pxb = ReadBytes(tmp / "ORDERS.PX");
  pxb[2048 + 6 + 4 + 2] ^= 0x01;
  WriteBytes(tmp / "ORDERS.PX", pxb);
  fs::remove(tmp / "ORDERS.YG0");
  auto rep = Open(path)->Verify();
  EXPECT_GE(rep.findings.size(), 2u);
  Open(path, true)->Reindex();
  EXPECT_TRUE(fs::exists(tmp / "ORDERS.YG0"));
  EXPECT_TRUE(Open(path)->Verify().ok());
}

TEST(ParadoxMaintenance, NeedsExclusiveUseAndRefusesPack) {
  testing_support::TempDir tmp;
  std::string path = MakeKeyedTable(tmp.path(), 5);
  auto shared = Open(path);
  EXPECT_THROW(shared->Zap(), Error);
  EXPECT_THROW(shared->Reindex(), Error);
  shared.reset();
  auto t = Open(path, true);
  try {
    t->Pack();
    ADD_FAILURE() << "pack accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kUnsupported);
  }
  EXPECT_EQ(t->CountRecords(), 5);
}

// Verify's findings with the table's directory left out.
std::vector<std::string> Findings(const engine::VerifyReport& rep, const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& f : rep.findings) {
    std::string p = f.text;
    for (size_t at; (at = p.find(dir)) != std::string::npos;) p.replace(at, dir.size(), "DIR");
    out.push_back(p);
  }
  return out;
}

// Fails every mutating call of `op` in turn; after each failure the table
// opens, verifies and holds either the old or the new records.
void FailureLoop(const std::function<void(engine::TableHandle&)>& op, bool resort) {
  testing_support::TempDir proto;
  std::string proto_path = MakeKeyedTable(proto.path(), 120);
  if (resort) SwapFirstRecords(proto_path);
  std::vector<std::string> old_state = RecordTexts(*Open(proto_path));
  std::vector<std::string> old_findings = Findings(Open(proto_path)->Verify(), proto.path());
  std::vector<std::string> new_state;
  {
    testing_support::TempDir tmp;
    std::string p = CopyTable(proto.path(), "ORDERS.DB", tmp.path());
    {
      auto t = Open(p, true);
      op(*t);
    }
    new_state = RecordTexts(*Open(p));
  }
  int k = 1;
  for (;; ++k) {
    SCOPED_TRACE("failing call " + std::to_string(k));
    testing_support::TempDir tmp;
    std::string p = CopyTable(proto.path(), "ORDERS.DB", tmp.path());
    auto faulty = std::make_shared<FaultFs>(k);
    bool threw = false;
    try {
      auto t = Open(p, true, faulty);
      op(*t);
    } catch (const Error&) {
      threw = true;
    }
    if (!faulty->failed()) {
      EXPECT_FALSE(threw);
      break;
    }
    EXPECT_TRUE(threw);
    auto t = Open(p, true);  // finishes or undoes the interrupted commit
    // Sound, or exactly as unsound as the table was before.
    auto rep = t->Verify();
    EXPECT_TRUE(rep.ok() || Findings(rep, tmp.path()) == old_findings) << rep.Text();
    auto now = RecordTexts(*t);
    EXPECT_TRUE(now == old_state || now == new_state)
        << now.size() << " records, first " << (now.empty() ? "" : now[0]) << "; old first "
        << old_state[0] << ", new first " << new_state[0];
    std::vector<std::string> leftovers;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename().string()[0] == '.' && e.path().filename() != ".tdbgenerations")
        leftovers.push_back(e.path().filename().string());
    EXPECT_TRUE(leftovers.empty()) << leftovers[0];
  }
  EXPECT_GT(k, 5);
}

TEST(ParadoxCrashSafety, ZapSurvivesAFailureAtEveryStep) {
  FailureLoop([](engine::TableHandle& t) { t.Zap(); }, false);
}

TEST(ParadoxCrashSafety, ReindexSurvivesAFailureAtEveryStep) {
  FailureLoop([](engine::TableHandle& t) { t.Reindex(); }, true);
}

// The process dies at each mutating call of a zap or a reindex in turn;
// the next open finishes or undoes the commit.
TEST(ParadoxCrashSafety, AProcessThatDiesMidwayLeavesTheOldOrTheNewTable) {
  for (bool zap : {true, false}) {
    SCOPED_TRACE(zap ? "zap" : "reindex");
    testing_support::TempDir proto;
    std::string proto_path = MakeKeyedTable(proto.path(), 60);
    SwapFirstRecords(proto_path);  // so that reindex rewrites the table file too
    auto old_state = RecordTexts(*Open(proto_path));
    std::vector<std::string> new_state;
    if (!zap) {
      testing_support::TempDir tmp;
      std::string p = CopyTable(proto.path(), "ORDERS.DB", tmp.path());
      Open(p, true)->Reindex();
      new_state = RecordTexts(*Open(p));
    }
    for (int k = 1;; ++k) {
      SCOPED_TRACE("dies at call " + std::to_string(k));
      testing_support::TempDir tmp;
      std::string p = CopyTable(proto.path(), "ORDERS.DB", tmp.path());
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        auto faulty = std::make_shared<FaultFs>(k, true);
        try {
          auto t = Open(p, true, faulty);
          zap ? t->Zap() : t->Reindex();
        } catch (...) {
          _exit(2);
        }
        _exit(0);  // finished before call k
      }
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      auto t = Open(p, true);
      auto now = RecordTexts(*t);
      EXPECT_TRUE(now == old_state || now == new_state) << now.size() << " records";
      if (now == new_state) {
        EXPECT_TRUE(t->Verify().ok());
      }
      if (WEXITSTATUS(status) == 0) break;
      EXPECT_EQ(WEXITSTATUS(status), 3);
      ASSERT_LT(k, 200);
    }
  }
}

TEST(ParadoxBusy, ExclusiveOpenIsRefusedWhileTheTableIsOpen) {
  testing_support::TempDir tmp;
  std::string path = MakeKeyedTable(tmp.path(), 3);
  {
    auto a = Open(path);
    try {
      Open(path, true);
      ADD_FAILURE() << "exclusive open beside a shared one";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kBusy);
      EXPECT_EQ(std::string(e.what()).substr(0, 13), "Table is busy");
    }
  }
  // Another process holds it.
  testing_support::HeldChild holder(
      [&] {
        try {
          Open(path, true).release();  // held until the child is let go
          return true;
        } catch (...) {
          return false;
        }
      },
      testing_support::HeldChild::Inherited::kKeep);
  ASSERT_TRUE(holder.granted());
  try {
    Open(path, true);
    ADD_FAILURE() << "exclusive open while another process holds the table";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBusy);
  }
  EXPECT_THROW(Open(path, false), Error);  // shared beside an exclusive open
  holder.Release();
  EXPECT_NO_THROW(Open(path, true));
}

std::string LockListNaming(const std::string& table) {
  std::string s(0x800, '\0');
  s[0] = 0x23;
  s[2] = 0x00;
  s[3] = 0x02;
  std::memcpy(&s[0x0C], "a newer file format", 19);
  const char mark[6] = {'\xFF', '\xFF', 1, 0, 0, 0};
  std::memcpy(&s[0x400], mark, 6);
  auto entry = [&](size_t off, int slot, const std::string& name) {
    s[off] = static_cast<char>(slot);
    s[off + 4] = 2;
    std::memcpy(&s[off + 6], name.data(), std::min<size_t>(name.size(), 13));
  };
  entry(0x406, 2, "PARADOX");
  entry(0x406 + 20, 3, table);
  return s;
}

TEST(ParadoxBusy, ParadoxLockFilesMakeAnExclusiveOpenBusy) {
  testing_support::TempDir tmp;
  std::string path = MakeKeyedTable(tmp.path(), 3);
  struct Case {
    const char* file;
    std::string bytes;
    bool busy;
    const char* mention;
  } cases[] = {
      {"PDOXUSRS.LCK", LockListNaming("ORDERS"), true, "PDOXUSRS.LCK"},
      {"PDOXUSRS.LCK", LockListNaming("INVOICES"), false, ""},
      {"pdoxusrs.lck", LockListNaming("orders"), true, "pdoxusrs.lck"},
      {"ORDERS.LCK", std::string(128, '\0'), true, "ORDERS.LCK"},
      {"PARADOX.LCK", LockListNaming("ORDERS").substr(0, 110), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.busy ? " busy" : " free"));
    WriteBytes(tmp / c.file, c.bytes);
    EXPECT_NO_THROW(Open(path, false));  // reading beside another program is fine
    try {
      Open(path, true);
      EXPECT_FALSE(c.busy);
    } catch (const Error& e) {
      EXPECT_TRUE(c.busy) << e.what();
      EXPECT_EQ(e.kind(), ErrorKind::kBusy);
      EXPECT_EQ(std::string(e.what()).substr(0, 13), "Table is busy");
      EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadBytes(tmp / c.file), c.bytes);  // never touched
    fs::remove(tmp / c.file);
  }
  // The holder's name, when the directory's net file lists one user.
  WriteBytes(tmp / "PDOXUSRS.LCK", LockListNaming("ORDERS"));
  std::string net(13030, '\0');
  net[0] = 4;
  std::memcpy(&net[0x0C + 2], "MARTA", 5);
  WriteBytes(tmp / "PDOXUSRS.NET", net);
  try {
    Open(path, true);
    ADD_FAILURE() << "not busy";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("MARTA"), std::string::npos) << e.what();
  }
}

}  // namespace
