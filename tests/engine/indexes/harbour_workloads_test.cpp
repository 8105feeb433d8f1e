// The property every index and memo step must keep, over generated
// workloads: for a random table (with a DBT or an FPT memo, or none) and
// random orders Harbour writes (DBFCDX tags, DBFNTX files, DBFNSX tags;
// UNIQUE, DESCENDING, FOR, the key functions), the table after tabledb's
// pack, reindex or zap reads in Harbour exactly as after Harbour's own
// step of the same copy: every key found that Harbour finds in its own,
// every order walked alike, every record and memo alike.  Some tables are
// packed by Harbour first (its memo end marks) and then get deleted records
// again.
//
// Each workload comes from a seed, and a failure names it.  The default
// suite runs a few seeds; TABULON_WORKLOAD_SEEDS=n runs n of them, and
// TABULON_WORKLOAD_SEED=s only seed s.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/dbf_writer.h"
#include "support/dir_snapshot.h"
#include "support/hbcheck.h"
#include "support/needs.h"
#include "support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using testing_support::Hbcheck;

struct Order {
  std::string key, cond;
  bool unique = false, descending = false;
};

struct Workload {
  uint32_t seed = 0;
  std::string rdd;  // DBFCDX, DBFNTX or DBFNSX
  int version = 0x03;
  std::vector<engine::DbfFieldSpec> fields;
  std::vector<std::vector<engine::Value>> records;
  std::vector<bool> deleted;
  std::vector<Order> orders;
  // Harbour packs the table first (its pack ends each .DBT memo with one
  // 0x1A), and then every fifth record is marked deleted behind its back.
  bool packed_by_harbour = false;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  Workload Make(uint32_t seed) {
    Workload w;
    w.seed = seed;
    const char* rdds[] = {"DBFCDX", "DBFNTX", "DBFNSX"};
    w.rdd = rdds[Pick(3)];
    const int memo = Pick(3);  // none, DBT, FPT
    w.version = memo == 0 ? 0x03 : memo == 1 ? 0x83 : 0xF5;
    w.fields.push_back({"ID", 'N', 6, 0});
    w.fields.push_back({"NAME", 'C', 1 + Pick(20), 0});
    const int width = 3 + Pick(10);
    w.fields.push_back({"AMT", 'N', width, std::min(Pick(5), width - 2)});
    w.fields.push_back({"DAY", 'D', 8, 0});
    w.fields.push_back({"OK", 'L', 1, 0});
    if (memo) w.fields.push_back({"NOTE", 'M', 10, 0});
    const int n = 5 + Pick(300);
    for (int i = 1; i <= n; ++i) {
      w.records.push_back(Record(w, i));
      w.deleted.push_back(Pick(6) == 0);
    }
    const int orders = 1 + Pick(w.rdd == "DBFNTX" ? 3 : 4);
    for (int i = 0; i < orders; ++i) w.orders.push_back(AnOrder(w));
    w.packed_by_harbour = Pick(3) == 0;
    return w;
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string Text(size_t max) {
    static const char kChars[] = "ABCabcxyz 0123-_.Qq";
    std::string s;
    const size_t len = Pick(4) == 0 ? 0 : 1 + static_cast<size_t>(Pick(static_cast<int>(max)));
    for (size_t i = 0; i < len; ++i) s += kChars[Pick(static_cast<int>(sizeof kChars - 1))];
    return s;
  }

  std::vector<engine::Value> Record(const Workload& w, int i) {
    std::vector<engine::Value> r;
    r.push_back(engine::IntValue(Pick(5) == 0 ? i % 7 : i));
    r.push_back(engine::TextValue(Text(static_cast<size_t>(w.fields[1].length))));
    const engine::DbfFieldSpec& amt = w.fields[2];
    const double limit = std::pow(10.0, amt.length - amt.decimals - (amt.decimals ? 2 : 1)) - 1;
    double v = (static_cast<double>(rng_() % 2000001) / 1000000.0 - 1) * limit;
    v = std::round(v * std::pow(10.0, amt.decimals)) / std::pow(10.0, amt.decimals) + 0.0;
    if (v == 0) v = 0;  // no "-0"
    r.push_back(Pick(6) == 0 ? engine::DoubleValue(0) : engine::DoubleValue(v));
    engine::Value day;
    if (Pick(5) != 0) day = engine::DateValue(1900 + Pick(200), 1 + Pick(12), 1 + Pick(28));
    r.push_back(day);
    r.push_back(engine::BoolValue(Pick(2) == 0));
    if (w.fields.size() > 5) r.push_back(engine::TextValue(Text(Pick(3) == 0 ? 1500 : 40)));
    return r;
  }

  Order AnOrder(const Workload& w) {
    const std::string amt = "Str( AMT, " + std::to_string(w.fields[2].length) + ", " +
                            std::to_string(w.fields[2].decimals) + " )";
    const std::vector<std::string> keys = {
        "ID",
        "NAME",
        "AMT",
        "DAY",
        "OK",
        "Upper( NAME )",
        "NAME + " + amt,
        "DToS( DAY ) + NAME",
        "Str( AMT )",
        "StrZero( ID, 8 ) + Left( NAME, 3 )",
        "Descend( NAME )",
        "Descend( DAY )",
        "Transform( NAME, '@!' )",
        "IIf( OK, 'Y', 'N' ) + Str( ID, 6 )",
        "Str( Round( AMT, 0 ) ) + Soundex( NAME )",
        "Str( Year( DAY ), 4 ) + PadL( AllTrim( NAME ), 10 )",
    };
    const std::vector<std::string> conds = {"",
                                            "",
                                            "! Deleted()",
                                            "ID > 20",
                                            "OK",
                                            "! Empty( NAME )",
                                            "AMT >= 0",
                                            "At( 'a', NAME ) > 0"};
    Order o;
    o.key = keys[static_cast<size_t>(Pick(static_cast<int>(keys.size())))];
    o.cond = conds[static_cast<size_t>(Pick(static_cast<int>(conds.size())))];
    o.unique = Pick(4) == 0;
    o.descending = Pick(4) == 0;
    return o;
  }

  std::mt19937 rng_;
};

// Harbour's options for the workload's table in `dir` (its .ntx files).
std::vector<std::string> HbOptions(const Workload& w, const std::string& dir) {
  std::vector<std::string> out = {"--rdd", w.rdd, "--cp", "EN"};
  if (w.rdd == "DBFNTX")
    for (size_t i = 0; i < w.orders.size(); ++i)
      out.insert(out.end(), {"--index", dir + "/ord" + std::to_string(i) + ".ntx"});
  return out;
}

testing_support::ProgramOutput Hb(const Workload& w, const std::string& cmd,
                                  const std::string& dir) {
  std::vector<std::string> args = {cmd, dir + "/w.dbf"};
  const auto more = HbOptions(w, dir);
  args.insert(args.end(), more.begin(), more.end());
  return Hbcheck(args);
}

// The table and Harbour's orders on it in `dir`; false when Harbour refused
// an order (then the workload is passed over).
bool Build(const Workload& w, const std::string& dir) {
  stdfs::create_directories(dir);
  engine::DbfCreateOptions opt;
  opt.version = w.version;
  {
    engine::DbfWriter writer(*engine::DefaultFileSystem(), dir + "/w.dbf", w.fields, opt);
    for (size_t i = 0; i < w.records.size(); ++i) writer.Append(w.records[i], w.deleted[i]);
    writer.Close();
  }
  for (size_t i = 0; i < w.orders.size(); ++i) {
    const Order& o = w.orders[i];
    std::vector<std::string> args = {"index", dir + "/w.dbf", o.key,  "ORD" + std::to_string(i),
                                     "--rdd", w.rdd,          "--cp", "EN"};
    if (w.rdd == "DBFNTX")
      args.insert(args.end(), {"--to", dir + "/ord" + std::to_string(i) + ".ntx"});
    if (!o.cond.empty()) args.insert(args.end(), {"--for", o.cond});
    if (o.unique) args.push_back("--unique");
    if (o.descending) args.push_back("--descending");
    if (Hbcheck(args).rc != 0) return false;
  }
  if (w.packed_by_harbour) {
    if (Hb(w, "pack", dir).rc != 0) return false;
    std::string bytes = testing_support::ReadFileBytes(dir + "/w.dbf");
    const size_t header = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
    const size_t length = static_cast<uint8_t>(bytes[10]) | static_cast<uint8_t>(bytes[11]) << 8;
    for (size_t at = header; at + length < bytes.size(); at += 5 * length) bytes[at] = '*';
    testing_support::WriteFileBytes(dir + "/w.dbf", bytes);
  }
  return true;
}

std::string Describe(const Workload& w) {
  std::string s = w.rdd + ", version " + std::to_string(w.version) + ", " +
                  std::to_string(w.records.size()) + " records" +
                  (w.packed_by_harbour ? ", packed by Harbour first" : "") + ", orders:";
  for (const auto& o : w.orders)
    s += " [" + o.key + (o.cond.empty() ? "" : " FOR " + o.cond) + (o.unique ? " UNIQUE" : "") +
         (o.descending ? " DESCENDING" : "") + "]";
  return s;
}

std::vector<uint32_t> Seeds() {
  if (const char* one = std::getenv("TABULON_WORKLOAD_SEED"))
    return {static_cast<uint32_t>(std::strtoul(one, nullptr, 10))};
  int n = 8;
  if (const char* many = std::getenv("TABULON_WORKLOAD_SEEDS")) n = std::atoi(many);
  std::vector<uint32_t> out;
  for (int i = 1; i <= n; ++i) out.push_back(static_cast<uint32_t>(i) * 2654435761u);
  return out;
}

TEST(HarbourWorkloads, EveryStepReadsInHarbourAsHarbourOwnStep) {
  REQUIRE_HBCHECK();
  int run = 0;
  for (uint32_t seed : Seeds()) {
    const Workload w = Generator(seed).Make(seed);
    SCOPED_TRACE("workload seed " + std::to_string(seed) + " (TABULON_WORKLOAD_SEED=" +
                 std::to_string(seed) + " runs it alone): " + Describe(w));
    testing_support::TempDir dir;
    if (!Build(w, dir / "made")) continue;  // an order Harbour itself refuses
    ++run;
    for (const char* op : {"pack", "reindex", "zap"}) {
      SCOPED_TRACE(op);
      const std::string ours = dir / (std::string(op) + ".ours"),
                        theirs = dir / (std::string(op) + ".theirs");
      stdfs::copy(dir / "made", ours);
      stdfs::copy(dir / "made", theirs);
      auto r = testing_support::Tabledb({op, ours + "/w.dbf"});
      ASSERT_EQ(r.rc, 0) << r.err;
      ASSERT_EQ(Hb(w, op, theirs).rc, 0);
      // Harbour cannot seek a key longer than the tag's (Str() of a number
      // 20 wide) even in its own files: its check of ours says what it
      // says of its own.
      EXPECT_EQ(Hb(w, "seek2", ours).out, Hb(w, "seek2", theirs).out);
      EXPECT_EQ(Hb(w, "walk", ours).out, Hb(w, "walk", theirs).out);
      EXPECT_EQ(Hb(w, "dump", ours).out, Hb(w, "dump", theirs).out);
    }
  }
  EXPECT_GT(run, 0) << "Harbour refused every workload";
}

}  // namespace
