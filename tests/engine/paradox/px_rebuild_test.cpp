// The Paradox rebuild sorts through the engine's bounded key sort: its
// files are the bytes a plain in-memory build gives (records of equal keys
// in table order), with the records in key order and out of it, in memory
// and spilled to temporary files under a tiny budget.  The in-memory build
// is worked out here from the table's records with a stable sort and the
// driver's block and tree builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "core/codec.h"
#include "core/names.h"
#include "engine/dbf_writer.h"
#include "engine/paradox_writer.h"
#include "paradox/px_format.h"
#include "paradox/px_index.h"
#include "px_test_util.h"

namespace {

using namespace pxtest;
namespace px = engine::paradox;

struct Layout {
  px::Header h;
  std::vector<std::string> recs;  // in chain order
};

Layout ReadTable(const std::string& path) {
  auto f = engine::DefaultFileSystem()->Open(path, engine::OpenMode::kRead);
  Layout l{px::ReadHeader(*f, path), {}};
  px::BlockFile blocks(*f, l.h, path);
  std::vector<uint8_t> buf;
  for (const auto& b : px::WalkChain(blocks, l.h, path, nullptr)) {
    blocks.Read(b.number, &buf);
    for (int i = 0; i < b.records; ++i)
      l.recs.emplace_back(reinterpret_cast<const char*>(&buf[6 + i * l.h.record_size]),
                          l.h.record_size);
  }
  return l;
}

px::Header HeaderOf(const std::string& path) {
  auto f = engine::DefaultFileSystem()->Open(path, engine::OpenMode::kRead);
  return px::ReadHeader(*f, path);
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Every file the rebuild writes, as an in-memory build makes it from the
// table as it stands in `dir` (each secondary index in byte order, as the
// writer leaves it).
std::map<std::string, std::string> InMemoryBuild(const std::string& dir, const std::string& name) {
  std::map<std::string, std::string> out;
  const std::string path = dir + "/" + name;
  Layout t = ReadTable(path);
  const px::Header& h = t.h;
  const int rs = h.record_size;
  std::vector<const uint8_t*> recs;
  for (const auto& r : t.recs) recs.push_back(reinterpret_cast<const uint8_t*>(r.data()));
  const auto order = px::CoalesceKeyParts(px::LeadingKeyParts(h, h.key_fields));
  auto less = [&](const std::vector<px::KeyPart>& key) {
    return [&key](const uint8_t* a, const uint8_t* b) { return px::CompareKeys(key, a, b) < 0; };
  };
  std::vector<px::ChainBlock> chain;
  const bool sorted = std::is_sorted(recs.begin(), recs.end(), less(order));
  std::stable_sort(recs.begin(), recs.end(), less(order));
  std::vector<uint8_t> db = px::BuildDataFile(h.raw, rs, h.block_size, recs, &chain);
  if (!sorted) out[name] = Bytes(db);
  int ks = 0;
  for (int i = 0; i < h.key_fields; ++i) ks += h.fields[i].size;
  std::vector<px::TreeEntry> leaves;
  size_t r = 0;
  for (const auto& b : chain) {
    leaves.push_back({std::vector<uint8_t>(recs[r], recs[r] + ks), b.number, b.records});
    r += b.records;
  }
  const std::string stem = engine::core::StemOf(name);
  const px::Header ph = HeaderOf(dir + "/" + stem + ".PX");
  out[stem + ".PX"] = Bytes(px::BuildTree(ph.raw, ks, ph.block_size, leaves));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
  std::vector<std::string> names;
  for (const auto& f : h.fields) names.push_back(f.raw_name);
  engine::core::TextCodec codec("CP1252");
  for (const auto& ix :
       px::FindSecondaryIndexes(*engine::DefaultFileSystem(), dir, files, stem, h, names, codec)) {
    const int xrs = ix.x.record_size;
    std::vector<std::vector<uint8_t>> xdata;
    size_t i = 0;
    for (const auto& b : chain)
      for (int p = 0; p < b.records; ++p, ++i) {
        xdata.emplace_back(static_cast<size_t>(xrs));
        px::MakeXRecord(ix, h, recs[i], static_cast<int64_t>(i + 1), b.number, p,
                        xdata.back().data());
      }
    std::vector<const uint8_t*> xrecs;
    for (const auto& x : xdata) xrecs.push_back(x.data());
    const auto key = px::CoalesceKeyParts(ix.x_key);
    std::stable_sort(xrecs.begin(), xrecs.end(), less(key));
    std::vector<px::ChainBlock> xchain;
    out[ix.x_file] = Bytes(px::BuildDataFile(ix.x.raw, xrs, ix.x.block_size, xrecs, &xchain));
    const px::Header yh = HeaderOf(dir + "/" + ix.y_file);
    const int yks = yh.record_size - 6;
    std::vector<px::TreeEntry> yleaves;
    size_t at = 0;
    for (const auto& b : xchain) {
      yleaves.push_back({std::vector<uint8_t>(xrecs[at], xrecs[at] + yks), b.number, b.records});
      at += b.records;
    }
    out[ix.y_file] = Bytes(px::BuildTree(yh.raw, yks, yh.block_size, yleaves));
  }
  return out;
}

// A keyed table of `n` records with many equal values in its secondary
// indexes: a single-field one, a composite one and a descending one.
std::string MakeTable(const std::string& dir, int n) {
  engine::ParadoxTableSpec def;
  def.fields = {{"Id", 'I', 0}, {"Name", 'A', 12}, {"City", 'A', 8}, {"Amount", 'N', 0}};
  def.key_fields = 1;
  def.indexes = {{"", {"Name"}, false, false},
                 {"CityAmt", {"City", "Amount"}, false, false},
                 {"ByCity", {"City"}, false, true}};
  std::mt19937 rng(5);
  const char* cities[] = {"Graz", "Lyon", "Porto", "Turku", "Bergen"};
  std::vector<std::vector<engine::Value>> rows;
  for (int i = 0; i < n; ++i)
    rows.push_back({engine::IntValue(static_cast<int>(rng() % 1000000)),
                    engine::TextValue("N" + std::to_string(rng() % 300)),
                    engine::TextValue(cities[rng() % 5]),
                    engine::DoubleValue(static_cast<double>(rng() % 50) / 4)});
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0].i < b[0].i; });
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a[0].i == b[0].i; }),
             rows.end());
  std::shuffle(rows.begin(), rows.end(), rng);
  const std::string path = dir + "/T.DB";
  engine::WriteParadoxTable(*engine::DefaultFileSystem(), path, def, rows);
  return path;
}

// Permutes the records over their slots, so the table is out of key order.
void Scramble(const std::string& path) {
  std::string b = ReadBytes(path);
  Layout t = ReadTable(path);
  std::vector<std::string> recs = t.recs;
  std::shuffle(recs.begin(), recs.end(), std::mt19937(9));
  auto f = engine::DefaultFileSystem()->Open(path, engine::OpenMode::kRead);
  px::BlockFile blocks(*f, t.h, path);
  size_t i = 0;
  for (const auto& blk : px::WalkChain(blocks, t.h, path, nullptr))
    for (int r = 0; r < blk.records; ++r, ++i)
      b.replace(t.h.header_size + static_cast<size_t>(blk.number - 1) * t.h.block_size + 6 +
                    static_cast<size_t>(r) * t.h.record_size,
                t.h.record_size, recs[i]);
  WriteBytes(path, b);
}

TEST(ParadoxRebuild, GivesTheBytesOfAnInMemoryBuild) {
  struct Case {
    bool scrambled;
    size_t budget;  // 4096: the sorts spill
  };
  for (const Case c : {Case{false, size_t{256} << 20}, Case{false, 4096}, Case{true, 256 << 20},
                       Case{true, 4096}}) {
    SCOPED_TRACE(std::string(c.scrambled ? "out of key order" : "in key order") +
                 (c.budget == 4096 ? ", spilled" : ", in memory"));
    testing_support::TempDir tmp;
    const std::string path = MakeTable(tmp.path(), 3000);
    if (c.scrambled) Scramble(path);
    const auto want = InMemoryBuild(tmp.path(), "T.DB");
    const auto records = RecordTexts(*Open(path));
    engine::OpenOptions options;
    options.work.sort_budget = c.budget;
    engine::OpenTablePath(engine::DefaultFileSystem(), path, true, options)->Reindex();
    EXPECT_EQ(want.count("T.DB"), c.scrambled ? 1u : 0u);
    for (const auto& [file, bytes] : want) {
      SCOPED_TRACE(file);
      const std::string got = ReadBytes(tmp / file);
      ASSERT_EQ(got.size(), bytes.size());
      EXPECT_TRUE(got == bytes);
    }
    // The same records, in key order.
    auto t = Open(path);
    auto after = RecordTexts(*t);
    EXPECT_EQ(std::multiset<std::string>(after.begin(), after.end()),
              std::multiset<std::string>(records.begin(), records.end()));
    EXPECT_TRUE(t->Verify().ok()) << t->Verify().Text();
  }
}

// Records out of key order are no damage a repair leaves: the index files
// they break are rebuilt and the records put in key order with them, so
// the check's findings of their order are mended, not left.
TEST(ParadoxRebuild, RepairPutsRecordsOutOfKeyOrderInOrder) {
  testing_support::TempDir tmp;
  const std::string path = MakeTable(tmp.path(), 300);
  Scramble(path);
  const auto records = RecordTexts(*Open(path));
  auto t = Open(path, true);
  const engine::VerifyReport found = t->Verify();
  auto of_order = [&](const std::vector<engine::Finding>& findings) {
    return std::count_if(findings.begin(), findings.end(), [&](const engine::Finding& f) {
      return f.code == engine::FindingCode::kKeyOrder;
    });
  };
  ASSERT_GT(of_order(found.findings), 0) << found.Text();
  for (const auto& f : found.findings)
    if (f.code == engine::FindingCode::kKeyOrder) {
      EXPECT_EQ(f.file, path);
      EXPECT_NE(f.text.find(" is out of key order"), std::string::npos) << f.text;
    }
  const engine::RepairReport done = t->Repair({});
  std::string mended;
  for (const auto& m : done.mended) mended += m + "\n";
  EXPECT_NE(mended.find("which are put in key order"), std::string::npos) << mended;
  EXPECT_EQ(of_order(done.left), 0);
  EXPECT_TRUE(done.sound()) << done.left.size();
  EXPECT_TRUE(t->Verify().ok()) << t->Verify().Text();
  const auto after = RecordTexts(*t);
  EXPECT_EQ(std::multiset<std::string>(after.begin(), after.end()),
            std::multiset<std::string>(records.begin(), records.end()));
}

}  // namespace
