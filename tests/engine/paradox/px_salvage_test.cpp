// The remains of records removed from Paradox tables: tables written by
// pxlib and thinned by pxlib's own delete, their remains found, judged and
// put back, and pxlib reading the result; slots made by hand for each check
// of how sure a reading is; the real fixture tables, none of which holds a
// removed record.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "core/codec.h"
#include "engine/dbf_writer.h"
#include "engine/paradox_writer.h"
#include "paradox/px_format.h"
#include "px_test_util.h"
#include "support/dbf_sample.h"
#include "support/paradox_sample.h"

namespace {

using namespace pxtest;
namespace px = engine::paradox;

std::string PxlibDeleter() { return PxlibProgram("pxlib_delete"); }

#define PX_REQUIRE_PXLIB_DELETE()                                             \
  do {                                                                        \
    PX_REQUIRE_PXLIB_MAKER();                                                 \
    if (PxlibDeleter().empty())                                               \
      TABULON_SKIP_WITHOUT("pxlib (libpx) or a C compiler is not installed"); \
  } while (0)

// Removes records with pxlib: each number from 0, as the table then stands.
void PxlibDelete(const std::string& table, const std::vector<int>& recnos) {
  std::vector<std::string> argv = {"timeout", "60", PxlibDeleter(), table};
  for (int r : recnos) argv.push_back(std::to_string(r));
  const auto run = testing_support::RunCommand(argv);
  ASSERT_EQ(run.rc, 0) << run.err;
}

std::string DbfTable(const std::string& path) {
  testing_support::SampleDbf s;
  s.records = 3;
  testing_support::WriteSampleDbf(*engine::DefaultFileSystem(), path, s);
  return path;
}

struct Listing {
  engine::SalvageSummary summary;
  std::vector<engine::Remain> remains;
};

Listing Remains(const std::string& table) {
  Listing l;
  l.summary = Open(table)->SalvageDeleted([&](const engine::Remain& r) {
    l.remains.push_back(r);
    return true;
  });
  return l;
}

// The records of each block of the table's chain, in chain order.
std::vector<int> BlockCounts(const std::string& table) {
  auto f = engine::DefaultFileSystem()->Open(table, engine::OpenMode::kRead);
  const px::Header h = px::ReadHeader(*f, table);
  px::BlockFile blocks(*f, h, table);
  std::vector<int> out;
  for (const auto& b : px::WalkChain(blocks, h, table, nullptr)) out.push_back(b.records);
  return out;
}

// Whether pxlib's reading `row` of a record is the engine's reading `r`.
bool SameRecord(engine::TableHandle& t, const engine::Record& r,
                const std::vector<std::string>& row, const BlobValues& blobs, int recno) {
  const auto fields = t.ListFields();
  engine::core::TextCodec codec(t.structure().codepage);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].DataSize == 0) {  // a blob: as the maker wrote it
      const auto want = blobs.find({recno, static_cast<int>(i + 1)});
      const std::string got = r.values[i].kind == engine::Value::kNull ? "" : r.values[i].s;
      if (got != (want == blobs.end() ? "" : want->second)) return false;
    } else if (!PxlibAgrees(fields[i], r.values[i], row[i], codec)) {
      return false;
    }
  }
  return true;
}

struct Thinned {
  std::string name;
  int keys = 0;
  int records = 0;
  std::string fields;
  // Which records go: the last `tail` of the table, the last of its first
  // block, and `random` more picked by a seeded generator.
  int tail = 0;
  bool end_of_first_block = false;
  int random = 0;
};

// The numbers (from 1, as the table was written) of the records a case
// removes, and pxlib's delete calls that remove them.
std::vector<int> PlanDeletions(const Thinned& c, const std::vector<int>& blocks,
                               std::vector<int>* calls) {
  std::vector<int> order(static_cast<size_t>(c.records));
  for (int i = 0; i < c.records; ++i) order[static_cast<size_t>(i)] = i + 1;
  std::vector<int> gone;
  auto remove = [&](int at) {
    calls->push_back(at);
    gone.push_back(order[static_cast<size_t>(at)]);
    order.erase(order.begin() + at);
  };
  for (int i = 0; i < c.tail; ++i) remove(static_cast<int>(order.size()) - 1);
  if (c.end_of_first_block) remove(blocks.at(0) - 1);
  std::mt19937 rng(7);
  for (int i = 0; i < c.random; ++i)
    remove(static_cast<int>(rng() % static_cast<uint32_t>(order.size())));
  return gone;
}

// pxlib writes a table, removes records, and the engine lists the remains:
// every removed record that was the last of its block when it went is
// found, as pxlib read it before, and no remain judged sure is anything but
// a removed record.  The counts are what the survival of removed records
// comes to under pxlib's delete.
TEST(ParadoxSalvage, RecordsRemovedByPxlibAreFoundWhereTheyWereLastInTheirBlock) {
  PX_REQUIRE_PXLIB_DELETE();
  const Thinned cases[] = {
      {"unkeyed, the last three removed", 0, 200, "A20:Name,I:Count,D:When,N:Amount,L:Done", 3,
       false, 0},
      {"keyed, the end of the first block and the table's last", 1, 200,
       "I:Id,A20:Name,D:When,$:Price,@:Stamp", 2, true, 0},
      {"keyed with a memo, 30 more at random", 1, 300, "I:Id,A12:Name,M20:Note,T:At", 1, true, 30},
      {"unkeyed, half removed at random", 0, 1000, "A20:Name,I:Count,D:When,#2:Total", 0, false,
       500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir tmp;
    const std::string table = tmp / "T.DB";
    PxlibTableDef def;
    def.password = "";
    def.keys = c.keys;
    def.records = c.records;
    def.fields = c.fields;
    def.clear_blobs = true;  // not protected: the blob file stays in the clear
    const MadeTable made = MakeProtectedTable(table, def);
    ASSERT_TRUE(made.ok) << made.error;
    const PxlibReading before = RunPxlib(table);
    ASSERT_TRUE(before.ok);
    std::vector<int> calls;
    const std::vector<int> gone = PlanDeletions(c, BlockCounts(table), &calls);
    PxlibDelete(table, calls);
    ASSERT_EQ(RunPxlib(table).rows.size(), static_cast<size_t>(c.records) - gone.size());

    const Listing l = Remains(table);
    auto t = Open(table);
    std::set<int> found;  // removed records found among the remains
    for (const auto& r : l.remains) {
      int which = 0;
      for (int g : gone)
        if (SameRecord(*t, r.record, before.rows[static_cast<size_t>(g - 1)], made.blobs, g))
          which = g;
      if (which) found.insert(which);
      if (r.sureness == "sure") {
        EXPECT_NE(which, 0) << r.id << " is judged sure but is no removed record";
      }
    }
    // The last records of the table, and the end of the first block, went
    // first, each the last of its block then: each must be found, sure.
    for (int i = 0; i < c.tail + (c.end_of_first_block ? 1 : 0); ++i)
      EXPECT_TRUE(found.count(gone[static_cast<size_t>(i)]))
          << "removed record " << gone[static_cast<size_t>(i)] << " was not found";
    EXPECT_EQ(l.summary.filled, static_cast<int64_t>(gone.size()))
        << "each removal leaves one slot past a block's used part";
    std::cout << "[ exercised ] " << c.name << ": " << gone.size() << " of " << c.records
              << " records removed by pxlib, " << found.size() << " found among "
              << l.summary.remains << " remains; " << l.summary.copies
              << " slots held copies of live records\n";
  }
}

// The remains put back: a keyed table takes them in key order, its primary
// index rebuilt, and pxlib reads the table as it read it before the records
// were removed; the old files are the generation kept, and a second listing
// finds nothing left to recall.
TEST(ParadoxSalvage, RecalledRemainsAreRecordsAgainAsPxlibReadsThem) {
  PX_REQUIRE_PXLIB_DELETE();
  for (int keys : {1, 0}) {
    SCOPED_TRACE(keys ? "keyed" : "unkeyed");
    testing_support::TempDir tmp;
    const std::string table = tmp / "T.DB";
    PxlibTableDef def;
    def.password = "";
    def.keys = keys;
    def.records = 150;
    def.fields = "I:Id,A16:Name,M24:Note,D:When";
    def.clear_blobs = true;
    const MadeTable made = MakeProtectedTable(table, def);
    ASSERT_TRUE(made.ok) << made.error;
    const PxlibReading before = RunPxlib(table);
    const std::vector<int> blocks = BlockCounts(table);
    ASSERT_GE(blocks.size(), 2u);
    // The last record of the first block, then the table's last two.
    PxlibDelete(table, {blocks[0] - 1, 148, 147});
    const Listing l = Remains(table);
    ASSERT_EQ(l.remains.size(), 3u);
    engine::RecallRequest req;
    for (const auto& r : l.remains) {
      EXPECT_EQ(r.sureness, "sure") << r.id;
      req.salvage.push_back(r.id);
    }
    const std::string old_table = ReadBytes(table);
    {
      auto t = Open(table, true);
      EXPECT_EQ(t->Recall(req), 3);
      EXPECT_TRUE(t->Verify().ok()) << t->Verify().Text();
      EXPECT_EQ(t->CountRecords(), 150);
    }
    const PxlibReading after = RunPxlib(table);
    ASSERT_TRUE(after.ok);
    std::vector<std::vector<std::string>> want = before.rows;
    if (!keys) {
      // An unkeyed table takes them after its records, in block order.
      want.erase(want.begin() + blocks[0] - 1);
      want.erase(want.end() - 2, want.end());
      want.push_back(before.rows[static_cast<size_t>(blocks[0] - 1)]);
      want.push_back(before.rows[148]);
      want.push_back(before.rows[149]);
    }
    EXPECT_EQ(after.rows, want);
    if (keys) {
      const auto index = RunPxlibIndex(table, tmp / "T.PX");
      EXPECT_TRUE(index.first) << "pxlib refuses the rebuilt primary index";
    }
    // Every record, blob values too, as pxlib and the maker had it before
    // (found by pxlib's reading of it: the maker leaves some fields of
    // each record blank, so no one field tells the records apart).
    auto t = Open(table);
    std::map<std::vector<std::string>, int> by_row;
    for (size_t i = 0; i < before.rows.size(); ++i)
      by_row[before.rows[i]] = static_cast<int>(i + 1);
    ASSERT_EQ(by_row.size(), before.rows.size());
    const auto recs = AllRecords(*t);
    for (size_t i = 0; i < recs.size(); ++i) {
      const int was = by_row[after.rows[i]];
      ASSERT_GT(was, 0) << "record " << i + 1;
      EXPECT_TRUE(
          SameRecord(*t, recs[i], before.rows[static_cast<size_t>(was - 1)], made.blobs, was))
          << "record " << i + 1;
    }
    // The generation holds the table file as it was before the recall.
    bool kept = false;
    for (const auto& e : fs::recursive_directory_iterator(tmp / ".tdbgenerations"))
      kept = kept || (e.path().filename() == "T.DB" && ReadBytes(e.path()) == old_table);
    EXPECT_TRUE(kept) << "the old table file is not the generation's";
    EXPECT_TRUE(Remains(table).remains.empty());
  }
}

// A table written by the engine, with slots made by hand past the used part
// of its one block.
class MadeSlots {
 public:
  explicit MadeSlots(const std::string& dir, int key_fields = 0) {
    engine::ParadoxTableSpec spec;
    spec.fields = {{"Name", 'A', 12}, {"City", 'A', 10},  {"When", 'D', 0},
                   {"Done", 'L', 0},  {"Amount", 'N', 0}, {"Serial", '+', 0}};
    spec.key_fields = key_fields;
    std::vector<std::vector<engine::Value>> rows;
    for (int i = 0; i < 4; ++i)
      rows.push_back({engine::TextValue("Name" + std::to_string(i)), engine::TextValue("Town"),
                      engine::DateValue(2001, 2, 3 + i), engine::BoolValue(i % 2 == 1),
                      engine::DoubleValue(10.5 * i), engine::IntValue(i + 1)});
    path_ = dir + "/S.DB";
    engine::WriteParadoxTable(*engine::DefaultFileSystem(), path_, spec, rows);
    bytes_ = ReadBytes(path_);
    h_ = px::ParseHeader(std::vector<uint8_t>(bytes_.begin(), bytes_.end()), bytes_.size(), path_);
    // The last issued serial, as a table that issued more says.
    bytes_[0x49] = 40;
  }
  // The bytes of live record `i` (0-based).
  std::string Live(int i) const {
    return bytes_.substr(SlotAt(i), static_cast<size_t>(h_.record_size));
  }
  // Writes field `f` of `rec` from `v`.
  void Set(std::string* rec, int f, const engine::Value& v) const {
    engine::core::TextCodec codec("CP1252");
    px::EncodeScalar(
        h_.fields[static_cast<size_t>(f)], v,
        reinterpret_cast<uint8_t*>(rec->data()) + h_.fields[static_cast<size_t>(f)].offset, codec);
  }
  void Poke(std::string* rec, int f, int byte, uint8_t v) const {
    (*rec)[static_cast<size_t>(h_.fields[static_cast<size_t>(f)].offset + byte)] =
        static_cast<char>(v);
  }
  void PutSlot(int slot, const std::string& rec) { bytes_.replace(SlotAt(slot), rec.size(), rec); }
  const std::string& Write() {
    WriteBytes(path_, bytes_);
    return path_;
  }
  int size() const { return h_.record_size; }

 private:
  size_t SlotAt(int i) const {
    return static_cast<size_t>(h_.header_size) + 6 +
           static_cast<size_t>(i) * static_cast<size_t>(h_.record_size);
  }
  std::string path_, bytes_;
  px::Header h_;
};

// Each check of how sure a reading is, on one slot made to fail it.
TEST(ParadoxSalvage, HowSureAReadingIsFollowsFromWhatItsFieldsHold) {
  testing_support::TempDir tmp;
  MadeSlots m(tmp.path());
  // A record of its own: a name and a serial no live record has.
  auto fresh = [&] {
    std::string r = m.Live(1);
    m.Set(&r, 0, engine::TextValue("Removed"));
    m.Set(&r, 1, engine::TextValue("Elsewhere"));
    m.Set(&r, 5, engine::IntValue(17));
    return r;
  };
  struct Case {
    const char* what;
    std::function<void(std::string*)> make;
    const char* sureness;  // empty: not listed (a fragment); "copy": counted as a copy
    const char* doubt;     // in the reading's doubts
  } cases[] = {
      {"a whole record", [](std::string*) {}, "sure", ""},
      {"a date in the year 2500",
       [&](std::string* r) { m.Set(r, 2, engine::DateValue(2500, 1, 1)); }, "likely", "year 2500"},
      {"text ending in blanks", [&](std::string* r) { m.Set(r, 1, engine::TextValue("Oslo  ")); },
       "likely", "ends in blanks"},
      {"text with a control character", [&](std::string* r) { m.Poke(r, 1, 1, 0x07); }, "likely",
       "control characters"},
      {"every alpha field full",
       [&](std::string* r) {
         m.Set(r, 0, engine::TextValue("ABCDEFGHIJKL"));
         m.Set(r, 1, engine::TextValue("MNOPQRSTUV"));
       },
       "likely", "filled to its width"},
      {"two soft doubts",
       [&](std::string* r) {
         m.Set(r, 1, engine::TextValue("Oslo "));
         m.Set(r, 2, engine::DateValue(1234, 5, 6));
       },
       "doubtful", "year 1234"},
      {"numbers and blanks only",
       [&](std::string* r) {
         for (int f : {0, 1, 2, 3, 5}) m.Set(r, f, engine::Value());
       },
       "doubtful", "nothing in it"},
      {"the serial of a live record", [&](std::string* r) { m.Set(r, 5, engine::IntValue(3)); },
       "doubtful", "held by record 3"},
      {"a serial above the last issued", [&](std::string* r) { m.Set(r, 5, engine::IntValue(41)); },
       "doubtful", "above the last one"},
      {"an earlier version of a live record",
       [&](std::string* r) {
         *r = m.Live(2);
         m.Set(r, 4, engine::DoubleValue(99));
       },
       "doubtful", "agrees with record 3 on 5 of 6 fields"},
      {"text after its NUL padding",
       [&](std::string* r) {
         m.Set(r, 1, engine::TextValue("Oslo"));
         m.Poke(r, 1, 9, 'x');
       },
       "", ""},
      {"a logical that is neither", [&](std::string* r) { m.Poke(r, 3, 0, 0x05); }, "", ""},
      {"a date past 9999", [&](std::string* r) { m.Poke(r, 2, 0, 0xFF); }, "", ""},
      {"a number that is not finite",
       [&](std::string* r) {
         for (int b = 0; b < 8; ++b) m.Poke(r, 4, b, b == 0 ? 0xFF : (b == 1 ? 0xF8 : 0));
       },
       "", ""},
      {"a serial below 1", [&](std::string* r) { m.Set(r, 5, engine::IntValue(-2)); }, "", ""},
      {"a copy of a live record", [&](std::string* r) { *r = m.Live(0); }, "copy", ""},
  };
  const int first = 4;  // the slots past the four live records
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string r = fresh();
    cases[i].make(&r);
    m.PutSlot(first + static_cast<int>(i), r);
  }
  const Listing l = Remains(m.Write());
  int64_t fragments = 0, copies = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const int slot = first + static_cast<int>(i);
    auto it = std::find_if(l.remains.begin(), l.remains.end(),
                           [&](const engine::Remain& r) { return r.slot == slot; });
    const std::string want = c.sureness;
    if (want.empty() || want == "copy") {
      EXPECT_EQ(it, l.remains.end()) << "listed, " << it->sureness;
      (want.empty() ? fragments : copies)++;
      continue;
    }
    ASSERT_NE(it, l.remains.end()) << "not listed";
    EXPECT_EQ(it->sureness, want);
    std::string doubts;
    for (const auto& d : it->doubts) doubts += d + "; ";
    EXPECT_NE(doubts.find(c.doubt), std::string::npos) << doubts;
    EXPECT_EQ(it->id.substr(0, it->id.rfind(':')), "1:" + std::to_string(slot));
  }
  EXPECT_EQ(l.summary.fragments, fragments);
  EXPECT_EQ(l.summary.copies, copies);
  // The same bytes in two slots are one remain, counted twice.
  fs::create_directory(tmp / "twice");
  MadeSlots twice(tmp / "twice");
  std::string r = fresh();
  twice.PutSlot(5, r);
  twice.PutSlot(7, r);
  const Listing two = Remains(twice.Write());
  ASSERT_EQ(two.remains.size(), 1u);
  EXPECT_EQ(two.remains[0].slot, 5);
  EXPECT_EQ(two.remains[0].copies, 2);
}

// A recall that cannot be done as asked is refused before anything changes.
TEST(ParadoxSalvage, ARecallThatCannotBeDoneChangesNothing) {
  testing_support::TempDir tmp;
  fs::create_directory(tmp / "keyed");
  MadeSlots m(tmp / "keyed", /*key_fields=*/1);
  std::string held = m.Live(1);  // the key Name1, another city
  m.Set(&held, 1, engine::TextValue("Bergen"));
  std::string a = m.Live(1), b = m.Live(1);
  m.Set(&a, 0, engine::TextValue("Twin"));
  m.Set(&a, 5, engine::IntValue(30));
  m.Set(&b, 0, engine::TextValue("Twin"));
  m.Set(&b, 1, engine::TextValue("Other"));
  m.Set(&b, 5, engine::IntValue(31));
  m.PutSlot(4, held);
  m.PutSlot(5, a);
  m.PutSlot(6, b);
  const std::string table = m.Write();
  const Listing l = Remains(table);
  ASSERT_EQ(l.remains.size(), 3u);
  const std::string held_id = l.remains[0].id, a_id = l.remains[1].id, b_id = l.remains[2].id;
  std::string stale = a_id;
  stale.back() = stale.back() == '0' ? '1' : '0';
  const std::string dbf = DbfTable(tmp / "D.DBF");
  struct Case {
    const char* what;
    std::string table;
    engine::RecallRequest req;
    bool exclusive;
    engine::ErrorKind kind;
    std::string text;
  } cases[] = {
      {"a key a live record holds",
       table,
       {{}, "", false, {held_id}},
       true,
       engine::ErrorKind::kInvalid,
       "its key is held by record 2"},
      {"two remains of one key",
       table,
       {{}, "", false, {a_id, b_id}},
       true,
       engine::ErrorKind::kInvalid,
       "its key is held by the remain " + a_id},
      {"a malformed id",
       table,
       {{}, "", false, {"1:5"}},
       true,
       engine::ErrorKind::kInvalid,
       "is not a remain's id"},
      {"no remain there",
       table,
       {{}, "", false, {"1:20:00000000"}},
       true,
       engine::ErrorKind::kInvalid,
       "there is no remain 1:20:00000000"},
      {"bytes that changed",
       table,
       {{}, "", false, {stale}},
       true,
       engine::ErrorKind::kInvalid,
       "no longer holds the remain"},
      {"one named twice",
       table,
       {{}, "", false, {a_id, a_id}},
       true,
       engine::ErrorKind::kInvalid,
       "is named twice"},
      {"a shared open",
       table,
       {{}, "", false, {a_id}},
       false,
       engine::ErrorKind::kInvalid,
       "must be opened exclusively"},
      {"record numbers of a Paradox table",
       table,
       {{1}, "", false, {}},
       true,
       engine::ErrorKind::kUnsupported,
       "marks no record deleted"},
      {"--salvage on a dBASE table",
       dbf,
       {{}, "", false, {a_id}},
       true,
       engine::ErrorKind::kUnsupported,
       "keeps its deleted records in place, marked"},
  };
  const auto before = Snapshot(tmp / "keyed");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Open(c.table, c.exclusive)->Recall(c.req);
      ADD_FAILURE() << "no error";
    } catch (const engine::Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      const std::string what = e.what();
      EXPECT_NE(what.find(c.text), std::string::npos) << what;
      // The engine says what is wrong; tabledb adds how to run its commands.
      for (const char* tool_word : {"tabledb", "--"})
        EXPECT_EQ(what.find(tool_word), std::string::npos) << what;
    }
    EXPECT_EQ(Snapshot(tmp / "keyed"), before);
  }
  // A dBASE table has no remains to list.
  EXPECT_THROW(Open(dbf)->SalvageDeleted([](const engine::Remain&) { return true; }),
               engine::Error);
  // With the clashing ones left, the other remain goes back.
  engine::RecallRequest ok;
  ok.salvage = {b_id};
  EXPECT_EQ(Open(table, true)->Recall(ok), 1);
  EXPECT_EQ(Open(table)->CountRecords(), 5);
}

// The real tables hold copies of live records past their blocks' used
// parts (left by block splits) and fragments, but no removed record: none
// of them is judged sure.
TEST(ParadoxSalvage, TheFixtureTablesHoldNoSureRemain) {
  PX_REQUIRE_FIXTURES();
  int64_t tables = 0, slots = 0, copies = 0, listed = 0;
  std::map<std::string, int64_t> copies_of;
  for (const auto& e : fs::recursive_directory_iterator(ParadoxFixtures())) {
    const std::string ext = engine::core::UpperAscii(e.path().extension().string());
    if (ext != ".DB") continue;
    SCOPED_TRACE(e.path().string());
    Listing l;
    try {
      l = Remains(e.path().string());
    } catch (const engine::Error& err) {
      continue;  // an index file or a table the engine refuses to open
    }
    ++tables;
    slots += l.summary.filled;
    copies += l.summary.copies;
    listed += static_cast<int64_t>(l.remains.size());
    copies_of[e.path().filename().string() +
              (e.path().parent_path().filename() == "areas" ? "@areas" : "")] += l.summary.copies;
    for (const auto& r : l.remains) EXPECT_NE(r.sureness, "sure") << r.id;
  }
  EXPECT_GT(copies_of["STATES.DB@areas"], 0);
  EXPECT_GT(copies_of["AREACODE.DB@areas"], 0);
  std::cout << "[ exercised ] " << tables << " fixture tables: " << slots
            << " slots past the used parts hold bytes, " << copies
            << " of them copies of live records, " << listed
            << " listed as doubtful or likely remains\n";
}

// tabledb: the remains as JSON lines with a note of what was left out, and
// recall --salvage of one of them.
TEST(ParadoxSalvage, TabledbListsRemainsAndPutsOneBack) {
  if (!fs::exists(testing_support::BinPath("tabledb"))) GTEST_SKIP() << "tabledb not built";
  testing_support::TempDir tmp;
  MadeSlots m(tmp.path());
  std::string r = m.Live(3);
  m.Set(&r, 0, engine::TextValue("Gone"));
  m.Set(&r, 1, engine::TextValue("Away"));
  m.Set(&r, 5, engine::IntValue(9));
  m.PutSlot(4, r);
  m.PutSlot(5, m.Live(3));  // a copy
  const std::string table = m.Write();
  const std::string tabledb = testing_support::BinPath("tabledb");
  const auto dump = testing_support::RunCommand({tabledb, "dump", "--salvage-deleted", table});
  ASSERT_EQ(dump.rc, 0) << dump.err;
  const auto j = nlohmann::json::parse(dump.out.substr(0, dump.out.find('\n')));
  EXPECT_EQ(j["block"], 1);
  EXPECT_EQ(j["slot"], 4);
  EXPECT_EQ(j["sure"], "sure");
  EXPECT_EQ(j["values"]["Name"], "Gone");
  EXPECT_EQ(j["values"]["Serial"], 9);
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), 1);
  EXPECT_NE(dump.err.find("1 remain of removed records in 1 data block"), std::string::npos)
      << dump.err;
  EXPECT_NE(dump.err.find("1 slot holding a copy of a live record"), std::string::npos) << dump.err;
  const auto ok = testing_support::RunCommand(
      {tabledb, "recall", "--salvage", j["remain"].get<std::string>(), table});
  EXPECT_EQ(ok.rc, 0) << ok.err;
  EXPECT_NE(ok.out.find("Recalled 1 record of"), std::string::npos) << ok.out;
  EXPECT_NE(ok.err.find("earlier generation"), std::string::npos) << ok.err;
  EXPECT_EQ(Open(table)->CountRecords(), 5);
  // Refusals: the engine's text with tabledb's words for its commands.
  const std::string dbf_table = DbfTable(tmp / "D.DBF");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refusals[] = {
      {{"recall", "--salvage", "1:9:00000000", table},
       table + ": there is no remain 1:9:00000000 (tabledb dump --salvage-deleted lists them); "
               "nothing was changed"},
      {{"recall", "--salvage", "1:9", table},
       table + ": \"1:9\" is not a remain's id (BLOCK:SLOT:CRC, as tabledb dump --salvage-deleted "
               "lists them); nothing was changed"},
      {{"recall", "--record", "1", table},
       table +
           ": a Paradox table marks no record deleted; recall --salvage puts back the remains of "
           "removed records (tabledb dump --salvage-deleted lists them)"},
      {{"recall", "--salvage", "1:9:00000000", dbf_table},
       dbf_table +
           ": a dBASE-family table keeps its deleted records in place, marked: they are "
           "recalled by number (--record), by condition (--for) or all (--all); --salvage is "
           "for the remains of records removed from Paradox tables"},
      {{"dump", "--salvage-deleted", dbf_table},
       dbf_table +
           ": a dBASE-family table keeps its deleted records in place, marked (tabledb dump "
           "--deleted-only lists them, tabledb recall unmarks them)"},
      {{"restore", "--generation", "20000101-000000", table},
       table + " has no earlier generation 20000101-000000 (tabledb generations lists those "
               "it has)"},
  };
  for (const auto& c : refusals) {
    std::vector<std::string> argv = {tabledb};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto bad = testing_support::RunCommand(argv);
    EXPECT_EQ(bad.rc, 1) << c.args[0];
    EXPECT_EQ(bad.err, "tabledb: " + c.err + "\n");
  }
}

}  // namespace
