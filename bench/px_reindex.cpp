// Benchmark: reindex of a generated keyed Paradox table with one secondary
// index, against a reference measured in the same run that reads the
// records and sorts their keys in memory.  Goal: at most 2 times the
// reference.
//
//   px_reindex [RECORDS] [DIR]     (defaults: 1000000, a new temporary dir)
//
// Prints one line: name, seconds, reference seconds, ratio, goal; exits 1
// when the goal is missed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/paradox_writer.h"
#include "engine/table.h"

using namespace engine;

static double Seconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::string dir;
  bool own_dir = argc <= 2;
  if (own_dir) {
    char tmpl[] = "/tmp/px-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    dir = tmpl;
  } else {
    dir = argv[2];
  }
  auto fs = DefaultFileSystem();
  ParadoxTableSpec spec;
  spec.block_kib = 4;
  spec.fields = {{"Id", 'I', 0}, {"Name", 'A', 16}, {"Qty", 'S', 0}};
  spec.key_fields = 1;
  spec.indexes = {{"", {"Name"}, false, false}};
  std::vector<std::vector<Value>> rows;
  rows.reserve(n);
  uint64_t x = 88172645463325252ull;
  for (long i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    Value id, name, qty;
    id.kind = Value::kInt;
    id.i = i + 1;
    name.kind = Value::kText;
    name.s = "name" + std::to_string(x % 1000003);
    qty.kind = Value::kInt;
    qty.i = static_cast<int64_t>(x % 30000);
    rows.push_back({id, name, qty});
  }
  const std::string path = dir + "/BENCH.DB";
  WriteParadoxTable(*fs, path, spec, rows);
  rows.clear();
  rows.shrink_to_fit();

  double reference = Seconds([&] {
    auto t = OpenTablePath(fs, path, false);
    std::vector<int64_t> keys;
    std::vector<std::string> names;
    keys.reserve(n);
    names.reserve(n);
    t->ScanRecords([&](const Record& r) {
      keys.push_back(r.values[0].i);
      names.push_back(r.values[1].s);
      return true;
    });
    std::sort(keys.begin(), keys.end());
    std::sort(names.begin(), names.end());
  });
  double reindex = Seconds([&] { OpenTablePath(fs, path, true)->Reindex(); });
  double ratio = reindex / reference;
  std::printf("%-34s %8.3f s  reference %8.3f s  ratio %5.2f  goal <= 2.00  %s\n",
              ("paradox reindex " + std::to_string(n)).c_str(), reindex, reference, ratio,
              ratio <= 2.0 ? "ok" : "MISSED");
  if (own_dir) std::filesystem::remove_all(dir);
  return ratio <= 2.0 ? 0 : 1;
}
