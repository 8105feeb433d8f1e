// Blob file salvage (repair with RepairOptions::memo) on damaged copies of
// real Paradox tables with memo, formatted memo, OLE and graphic fields (a
// password-protected one among them): exactly the damaged values are listed
// and left empty, pxlib reads every other value as it read it in the
// undamaged table, the table verifies as before, the old files are the
// generation, and a dry run changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "engine/dbf/dbf_test_util.h"
#include "paradox/px_format.h"
#include "paradox/px_scramble.h"
#include "px_test_util.h"

namespace {

using namespace pxtest;
namespace px = engine::paradox;

// A blob value the blob file holds, as the record's pointer names it.
struct Stored {
  int64_t recno = 0;
  std::string field;   // its name
  int number = 0;      // the data block that holds the record
  size_t stub = 0;     // where the pointer lies in that block (plain)
  uint32_t block = 0;  // the blob block's offset in the blob file
  int index = 0;       // its slot; 0xFF: a block of its own
  uint32_t length = 0;
  bool single() const { return index == 0xFF; }
};

// A copy of a table to damage: its table file and blob file bytes (both
// plain, scrambled again when written back) and the values its blob file
// holds.
struct Copy {
  std::string path, mb_path;
  std::string db, mb;
  px::Header h;
  uint32_t key = 0;
  bool mb_scrambled = false;
  std::vector<Stored> stored;

  size_t BlockAt(int n) const {
    return static_cast<size_t>(h.header_size) + static_cast<size_t>(n - 1) * h.block_size;
  }
  uint8_t* Plain(int n) { return reinterpret_cast<uint8_t*>(db.data()) + BlockAt(n); }
  uint8_t* Mb(size_t at) { return reinterpret_cast<uint8_t*>(mb.data()) + at; }
  uint8_t* Stub(const Stored& v) { return Plain(v.number) + v.stub; }
};

Copy Load(const std::string& path) {
  Copy c;
  c.path = path;
  c.db = ReadBytes(path);
  auto file = engine::DefaultFileSystem()->Open(path, engine::OpenMode::kRead);
  c.h = px::ReadHeader(*file, path);
  c.key = px::HeaderKey(c.h.raw);
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
    if (engine::core::EqualsIgnoreCase(e.path().extension().string(), ".mb")) c.mb_path = e.path();
  if (!c.mb_path.empty()) {
    c.mb = ReadBytes(c.mb_path);
    auto mbf = engine::DefaultFileSystem()->Open(c.mb_path, engine::OpenMode::kRead);
    c.mb_scrambled = c.key && px::BlobFileIsScrambled(*mbf, c.key);
    if (c.mb_scrambled) px::UnscrambleBlob(c.key, c.Mb(0), c.mb.size() / 256 * 256);
  }
  auto t = Open(path);
  px::BlockFile blocks(*file, c.h, path);
  int64_t recno = 0;
  const auto chain = px::WalkChain(blocks, c.h, path, nullptr);
  for (const auto& b : chain)
    if (c.key) px::UnscrambleBlock(c.key, b.number, c.Plain(b.number), c.h.block_size);
  for (const auto& b : chain)
    for (int k = 0; k < b.records; ++k) {
      ++recno;
      const size_t rec = 6 + static_cast<size_t>(k) * c.h.record_size;
      for (size_t i = 0; i < c.h.fields.size(); ++i) {
        const px::FieldDesc& f = c.h.fields[i];
        if (!px::IsBlobType(f.type)) continue;
        Stored v;
        v.recno = recno;
        v.field = t->structure().fields[i].FieldName;
        v.number = b.number;
        v.stub = rec + f.offset + f.size - 10;
        const uint8_t* stub = c.Plain(b.number) + v.stub;
        v.block = px::Get32(stub) & 0xFFFFFF00u;
        v.index = static_cast<int>(px::Get32(stub) & 0xFF);
        v.length = px::Get32(stub + 4);
        if (v.block != 0 && v.length > static_cast<uint32_t>(f.size - 10)) c.stored.push_back(v);
      }
    }
  return c;
}

void Save(Copy& c) {
  std::string db = c.db;
  if (c.key)
    for (int n = 1; c.BlockAt(n) + c.h.block_size <= db.size(); ++n)
      px::ScrambleBlock(c.key, n, reinterpret_cast<uint8_t*>(db.data()) + c.BlockAt(n),
                        c.h.block_size);
  WriteBytes(c.path, db);
  if (c.mb.empty()) {
    fs::remove(c.mb_path);
    return;
  }
  std::string mb = c.mb;
  if (c.mb_scrambled)
    px::ScrambleBlob(c.key, reinterpret_cast<uint8_t*>(mb.data()), mb.size() / 256 * 256);
  WriteBytes(c.mb_path, mb);
}

using Lost = std::set<std::pair<int64_t, std::string>>;

struct Damage {
  const char* what;
  std::function<bool(const Stored&)> applies;
  // Damages `c` at `v`; returns the values lost.
  std::function<Lost(Copy* c, const Stored& v)> make;
};

Lost Only(const Stored& v) { return {{v.recno, v.field}}; }

const Damage kDamages[] = {
    {"a pointer past the end of the blob file", [](const Stored&) { return true; },
     [](Copy* c, const Stored& v) {
       px::Put32(c->Stub(v), 0x7FFFFF00u | static_cast<uint32_t>(v.index));
       return Only(v);
     }},
    {"a pointer to a block that is no blob block", [](const Stored&) { return true; },
     [](Copy* c, const Stored& v) {
       *c->Mb(v.block) = 4;  // a free block
       Lost lost;
       for (const Stored& o : c->stored)
         if (o.block == v.block) lost.insert({o.recno, o.field});
       return lost;
     }},
    {"a length past its block and the end of the file", [](const Stored&) { return true; },
     [](Copy* c, const Stored& v) {
       uint32_t length = 0;
       if (v.single()) {
         length = 0x7FFFFFF0u;
         px::Put32(c->Mb(v.block + 3), length);
       } else {
         uint8_t* slot = c->Mb(v.block + 12 + 5 * static_cast<size_t>(v.index));
         slot[1] = 255;
         length = 254 * 16 + slot[4];
       }
       px::Put32(c->Stub(v) + 4, length);
       return Only(v);
     }},
    {"a broken suballocated entry", [](const Stored& v) { return !v.single(); },
     [](Copy* c, const Stored& v) {
       std::memset(c->Mb(v.block + 12 + 5 * static_cast<size_t>(v.index)), 0, 5);
       return Only(v);
     }},
    {"the blob file missing", [](const Stored&) { return true; },
     [](Copy* c, const Stored&) {
       c->mb.clear();
       Lost lost;
       for (const Stored& o : c->stored) lost.insert({o.recno, o.field});
       return lost;
     }},
};

struct Sample {
  const char* dir;
  const char* table;
};

const Sample kSamples[] = {
    {"fields", "memo.db"},            // memo: one value in the blob file, one in its leader
    {"fields", "fmemo.db"},           // formatted memo: suballocated values
    {"fields", "ole.db"},             // OLE: a block of its own (357 KB)
    {"fields", "graphic240.db"},      // graphic
    {"db", "fields.db"},              // formatted memo, OLE, graphic and binary in one record
    {"encrypt", "encryptedmemo.db"},  // password-protected, its blob file scrambled
};

// pxlib's reading of every blob value: "RECORD FIELD" -> hex or "null".
std::map<std::string, std::string> PxlibBlobs(const std::string& table, const std::string& mb) {
  std::vector<std::string> argv = {"timeout", "60", PxlibHelper(), "--blobs", table};
  if (!mb.empty() && fs::exists(mb)) argv.push_back(mb);
  const auto run = testing_support::RunCommand(argv);
  EXPECT_EQ(run.rc, 0) << run.err;
  std::map<std::string, std::string> out;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string tag, rec, field, value;
    ls >> tag >> rec >> field >> value;
    if (tag == "blob") out[rec + " " + field] = value;
  }
  return out;
}

// Verify's findings, their directory left out.
std::multiset<std::string> Findings(const std::string& table) {
  std::multiset<std::string> out;
  const std::string dir = fs::path(table).parent_path().string() + "/";
  for (auto f : Open(table)->Verify().findings) {
    for (size_t at; (at = f.text.find(dir)) != std::string::npos;) f.text.erase(at, dir.size());
    out.insert(f.text);
  }
  return out;
}

Lost Listed(const engine::RepairReport& r) {
  Lost out;
  for (const auto& f : r.lost) out.insert({f.record, f.field});
  return out;
}

TEST(ParadoxMemoSalvage, KeepsEveryReadableValueOfADamagedBlobFile) {
  PX_REQUIRE_FIXTURES();
  if (PxlibHelper().empty()) TABULON_SKIP_WITHOUT("pxlib (libpx) or a C compiler is not installed");
  int salvaged = 0;
  for (const Sample& s : kSamples) {
    const std::string src = ParadoxFixtures() + "/" + s.dir;
    testing_support::TempDir whole;
    const std::string good = CopyTable(src, s.table, whole.path());
    const Copy pristine = Load(good);
    ASSERT_FALSE(pristine.stored.empty()) << s.table;
    const auto blobs_before = PxlibBlobs(good, pristine.mb_path);
    const auto rows_before = RunPxlib(good);
    ASSERT_TRUE(rows_before.ok) << s.table;
    const auto findings_before = Findings(good);
    for (const Damage& d : kDamages) {
      const auto victim = std::find_if(pristine.stored.begin(), pristine.stored.end(), d.applies);
      if (victim == pristine.stored.end()) continue;
      SCOPED_TRACE(std::string(s.table) + ": " + d.what);
      testing_support::TempDir tmp;
      const std::string table = CopyTable(src, s.table, tmp.path());
      Copy c = Load(table);
      const Lost lost = d.make(&c, *victim);
      Save(c);
      const std::string old_db = ReadBytes(table);
      const std::string old_mb = c.mb.empty() ? "" : ReadBytes(c.mb_path);

      engine::RepairOptions dry;
      dry.memo = dry.dry_run = true;
      const auto snapshot = Snapshot(tmp.path());
      const engine::RepairReport look = Open(table)->Repair(dry);
      EXPECT_EQ(Snapshot(tmp.path()), snapshot) << "a dry run changed files";
      EXPECT_EQ(Listed(look), lost);

      engine::RepairOptions opt;
      opt.memo = true;
      const engine::RepairReport rep = Open(table, true)->Repair(opt);
      ++salvaged;
      EXPECT_EQ(Listed(rep), lost);
      for (const auto& f : rep.lost) EXPECT_NE(f.text.find(".mb"), std::string::npos) << f.text;
      ASSERT_FALSE(rep.mended.empty());

      // pxlib reads what it read before, the lost values empty; the table
      // verifies as the undamaged one does.
      auto want = blobs_before;
      const auto fields = Open(table)->structure().fields;
      for (auto& [at, value] : want) {
        const int64_t recno = std::stoll(at.substr(0, at.find(' ')));
        const size_t field = std::stoul(at.substr(at.find(' ') + 1)) - 1;
        if (lost.count({recno, fields[field].FieldName})) value = "null";
      }
      EXPECT_EQ(PxlibBlobs(table, c.mb_path), want);
      const auto rows_after = RunPxlib(table);
      EXPECT_EQ(rows_after.rows, rows_before.rows);
      EXPECT_EQ(Findings(table), findings_before);
      if (c.key) {
        auto mbf = engine::DefaultFileSystem()->Open(c.mb_path, engine::OpenMode::kRead);
        EXPECT_TRUE(px::BlobFileIsScrambled(*mbf, c.key)) << "the protection was lost";
      }
      // The old files are the generation's; nothing is left to salvage.
      std::set<std::string> kept;
      for (const auto& e : fs::recursive_directory_iterator(tmp / ".tdbgenerations"))
        if (e.is_regular_file()) kept.insert(ReadBytes(e.path()));
      EXPECT_TRUE(kept.count(old_db)) << "the old table file is not kept";
      if (!old_mb.empty()) {
        EXPECT_TRUE(kept.count(old_mb)) << "the old blob file is not kept";
      }
      const auto again = Open(table, true)->Repair(opt);
      EXPECT_TRUE(again.lost.empty());
      EXPECT_TRUE(again.mended.empty());
    }
  }
  EXPECT_GT(salvaged, 0) << "no damage applied to any sample";
}

// A sound blob file is left as it is; a salvage through a shared open, and
// one of a table without blob fields, are refused; tabledb lists each lost
// value with its record, field and why.
TEST(ParadoxMemoSalvage, LeavesSoundFilesRefusesWhatItCannotAndListsTheLost) {
  PX_REQUIRE_FIXTURES();
  testing_support::TempDir tmp;
  const std::string table = CopyTable(ParadoxFixtures() + "/fields", "fmemo.db", tmp.path());
  engine::RepairOptions opt;
  opt.memo = true;
  const auto snapshot = Snapshot(tmp.path());
  const auto sound = Open(table, true)->Repair(opt);
  EXPECT_TRUE(sound.mended.empty());
  EXPECT_TRUE(sound.lost.empty());
  EXPECT_EQ(Snapshot(tmp.path()), snapshot);

  Copy c = Load(table);
  ASSERT_GE(c.stored.size(), 2u);
  kDamages[0].make(&c, c.stored[1]);
  Save(c);
  EXPECT_THROW(Open(table)->Repair(opt), engine::Error);
  const std::string plain = CopyTable(ParadoxFixtures() + "/db", "AREACODE.DB", tmp.path());
  try {
    Open(plain, true)->Repair(opt);
    ADD_FAILURE() << "no error";
  } catch (const engine::Error& e) {
    EXPECT_EQ(e.kind(), engine::ErrorKind::kUnsupported);
  }

  const std::string line = "  record " + std::to_string(c.stored[1].recno) + ", field " +
                           c.stored[1].field + ": the blob pointer leads past the end of " +
                           c.mb_path;
  const auto dry = dbf_test::Tool("repair --memo --dry-run " + dbf_test::Quote(table));
  EXPECT_EQ(dry.rc, 0) << dry.err;
  EXPECT_NE(dry.out.find("Would be lost (left empty):\n" + line), std::string::npos) << dry.out;
  const auto run = dbf_test::Tool("repair --memo " + dbf_test::Quote(table));
  EXPECT_EQ(run.rc, 0) << run.err;
  EXPECT_NE(run.out.find("Mended:\n  " + c.mb_path +
                         ": written anew with the 1 value that can be "
                         "read; 1 that cannot is left empty"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Lost (left empty):\n" + line), std::string::npos) << run.out;
}

}  // namespace
