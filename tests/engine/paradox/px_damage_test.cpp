// Damaged Paradox files: each gets a clear error naming the file (or, where
// the damage can be read past, a finding of verify; a blob value that
// cannot be read is null, the rest of the table given), never a crash or a
// read out of bounds, and the files stay as they were.
#include <gtest/gtest.h>

#include "engine/paradox_writer.h"
#include "paradox/px_format.h"
#include "px_test_util.h"
#include "support/paradox_sample.h"

namespace {

using namespace pxtest;
using engine::Error;
using engine::ErrorKind;
using engine::Value;

// ORDERS.DB with 80 records: 4 blocks of 40-byte records.
std::string MakeTable(const std::string& dir) { return testing_support::WriteOrdersTable(dir, 80); }

enum class Expect { kOpenFails, kBlobNull, kVerifyFinds };

struct DamageCase {
  const char* what;
  const char* file;  // which file of the table is damaged
  std::function<void(std::string*)> damage;
  Expect expect;
  const char* mention;  // part of the error text
};

TEST(ParadoxDamage, ClearErrorsOrFindingsNeverACrash) {
  const size_t hs = 2048, bs = 1024;
  const DamageCase cases[] = {
      {"header larger than the file", "ORDERS.DB", [](std::string* b) { Poke16(b, 2, 0xF000); },
       Expect::kOpenFails, "does not fit"},
      {"file cut inside the header", "ORDERS.DB", [](std::string* b) { b->resize(300); },
       Expect::kOpenFails, "ORDERS.DB"},
      {"unknown field type", "ORDERS.DB", [](std::string* b) { (*b)[0x78] = 0x7E; },
       Expect::kOpenFails, "unknown type"},
      {"record size disagrees with the fields", "ORDERS.DB",
       [](std::string* b) { Poke16(b, 0, 41); }, Expect::kOpenFails, "record size"},
      {"block chain loops", "ORDERS.DB", [&](std::string* b) { Poke16(b, hs + 1 * bs, 1); },
       Expect::kOpenFails, "loops"},
      {"block pointer past the file", "ORDERS.DB", [&](std::string* b) { Poke16(b, hs, 900); },
       Expect::kOpenFails, "past the end"},
      {"block claims too many records", "ORDERS.DB",
       [&](std::string* b) { Poke16(b, hs + 4, 40 * 60); }, Expect::kOpenFails, "more than fit"},
      {"file cut after the first block", "ORDERS.DB", [&](std::string* b) { b->resize(hs + bs); },
       Expect::kOpenFails, "past the end"},
      {"header count disagrees with the blocks", "ORDERS.DB",
       [](std::string* b) { Poke16(b, 6, 79); }, Expect::kVerifyFinds, "the header counts 79"},
      {"broken back link", "ORDERS.DB", [&](std::string* b) { Poke16(b, hs + bs + 2, 3); },
       Expect::kVerifyFinds, "links back"},
      {"blob pointer past the blob file", "ORDERS.DB",
       [&](std::string* b) { (*b)[hs + 6 + 24 + 6 + 3] = 0x7F; }, Expect::kBlobNull,
       "Record 1, field Note"},
      {"blob slot emptied", "ORDERS.MB", [](std::string* b) { (*b)[4096 + 12 + 5 * 63] = 0; },
       Expect::kBlobNull, "field Note"},
      {"blob file missing", "ORDERS.MB", [](std::string* b) { b->clear(); }, Expect::kBlobNull,
       "does not exist"},
      {"index header damaged", "ORDERS.X02", [](std::string* b) { b->resize(40); },
       Expect::kOpenFails, "ORDERS.X02"},
      {"index entry changed", "ORDERS.X02", [&](std::string* b) { (*b)[hs + 6 + 2] ^= 0x55; },
       Expect::kVerifyFinds, "ORDERS.X02"},
      {"primary index root past the file", "ORDERS.PX", [](std::string* b) { Poke16(b, 0x1E, 77); },
       Expect::kVerifyFinds, "root block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir tmp;
    std::string path = MakeTable(tmp.path());
    std::string target = tmp / c.file;
    std::string bytes = ReadBytes(target);
    c.damage(&bytes);
    if (bytes.empty())
      fs::remove(target);
    else
      WriteBytes(target, bytes);
    auto before = Snapshot(tmp.path());
    std::string text;
    try {
      auto t = Open(path);
      ASSERT_NE(c.expect, Expect::kOpenFails) << "opened";
      if (c.expect == Expect::kBlobNull) {
        // Record 1 holds a memo: it is null, its other values are given, and
        // so are the other 79 records.
        auto recs = AllRecords(*t);
        ASSERT_EQ(recs.size(), 80u);
        EXPECT_EQ(recs[0].values[0].i, 1);
        EXPECT_EQ(recs[0].values[1].s, "name 0");
        EXPECT_EQ(recs[0].values[2].kind, Value::kNull);
        ASSERT_FALSE(recs[0].unreadable.empty());
        EXPECT_EQ(recs[0].unreadable[0].field, 2u);
        EXPECT_EQ(recs[0].unreadable[0].file, tmp / "ORDERS.MB");
        text = recs[0].unreadable[0].text;
        auto rep = t->Verify();
        EXPECT_FALSE(rep.ok());
        EXPECT_NE(rep.Text().find(c.mention), std::string::npos) << rep.Text();
      } else {
        auto rep = t->Verify();
        ASSERT_FALSE(rep.ok());
        text += rep.Text();
      }
    } catch (const Error& e) {
      EXPECT_EQ(c.expect, Expect::kOpenFails) << e.what();
      text = e.what();
    }
    EXPECT_NE(text.find(c.mention), std::string::npos) << text;
    EXPECT_EQ(Snapshot(tmp.path()), before);
  }
}

// A blob file gone: verify names the first few values it cannot read and
// counts the rest in one line.
TEST(ParadoxDamage, UnreadableBlobValuesAreListedFirstFewThenCounted) {
  testing_support::TempDir tmp;
  // Every tenth record holds a memo: 30 of them.
  std::string path = testing_support::WriteOrdersTable(tmp.path(), 300);
  fs::remove(tmp / "ORDERS.MB");
  auto t = Open(path);
  size_t unreadable = 0;
  for (const auto& r : AllRecords(*t)) unreadable += r.unreadable.size();
  ASSERT_GT(unreadable, 20u) << "too few values to cut the list";
  size_t listed = 0;
  std::string last;
  for (const auto& f : t->Verify().findings)
    if (f.file == tmp / "ORDERS.MB") {
      listed += f.record != 0;
      last = f.text;
    }
  EXPECT_EQ(listed, 20u);
  EXPECT_EQ(last, "... and " + std::to_string(unreadable - 20) +
                      " more: blob values that cannot be read");
}

TEST(ParadoxDamage, AFileThatStopsInsideItsLastBlockReadsTheMissingBytesAsZero) {
  testing_support::TempDir tmp;
  std::string path = MakeTable(tmp.path());
  auto all = RecordTexts(*Open(path));
  std::string b = ReadBytes(path);
  b.resize(b.size() - 700);  // the last block holds 4 records (166 bytes)
  WriteBytes(path, b);
  EXPECT_EQ(RecordTexts(*Open(path)), all);
}

}  // namespace
