// bench_keysort: the reference for reindex in the benchmark report: reads a
// table sequentially, computes the keys its index tags hold and sorts them
// in memory with their record numbers: the least work any index rebuild
// must do.  Prints the number of keys per tag.
//
//   bench_keysort dbf TABLE.DBF FIELD...
//       one tag per field: a character field's bytes (compared as bytes) or
//       a numeric field's value (parsed from its text, compared as numbers).
//   bench_keysort paradox TABLE.DB FIELD...
//       one tag per field of a Paradox table, its stored bytes (the format
//       stores values so that they compare as bytes).
//
// Keys live in one flat buffer per tag and are sorted through an array of
// positions, then gathered in order into a sorted buffer (the sorted keys
// are the result any index writer consumes), so the reference spends its
// time reading, comparing and moving keys, not allocating.  Memory grows
// with the table (it is an in-memory sort).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/filesystem.h"
#include "paradox/px_format.h"

namespace {

struct FieldPos {
  std::string name;
  int offset = 0;  // in the record
  int length = 0;
  bool numeric = false;
};

// Byte keys of one tag: `len` bytes each, sorted by (bytes, record number).
struct ByteKeys {
  size_t len = 0;
  std::vector<uint8_t> bytes;
  void Add(const uint8_t* p) { bytes.insert(bytes.end(), p, p + len); }
  size_t Sort() {
    const size_t n = len ? bytes.size() / len : 0;
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    const uint8_t* base = bytes.data();
    const size_t l = len;
    std::sort(order.begin(), order.end(), [base, l](uint32_t a, uint32_t b) {
      int c = std::memcmp(base + size_t{a} * l, base + size_t{b} * l, l);
      return c != 0 ? c < 0 : a < b;
    });
    std::vector<uint8_t> sorted(bytes.size());
    for (size_t i = 0; i < n; ++i)
      std::memcpy(sorted.data() + i * l, base + size_t{order[i]} * l, l);
    bytes.swap(sorted);
    return order.size();
  }
};

// Numeric keys of one tag: (value, record number), sorted.
struct NumberKeys {
  std::vector<std::pair<double, uint32_t>> keys;
  void Add(const uint8_t* p, int len, uint32_t recno) {
    char text[64];
    const int n = std::min(len, 63);
    std::memcpy(text, p, static_cast<size_t>(n));
    text[n] = '\0';
    keys.emplace_back(std::strtod(text, nullptr), recno);
  }
  size_t Sort() {
    std::sort(keys.begin(), keys.end());
    return keys.size();
  }
};

int SortDbf(const char* path, const std::vector<std::string>& names) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    return 1;
  }
  unsigned char h[32];
  if (std::fread(h, 1, 32, f) != 32) return 1;
  const uint32_t count = h[4] | h[5] << 8 | h[6] << 16 | static_cast<uint32_t>(h[7]) << 24;
  const unsigned header_len = h[8] | h[9] << 8, record_len = h[10] | h[11] << 8;
  std::vector<FieldPos> all;
  int offset = 1;
  for (unsigned pos = 32; pos + 32 <= header_len; pos += 32) {
    unsigned char d[32];
    if (std::fread(d, 1, 32, f) != 32 || d[0] == 0x0D) break;
    FieldPos fp;
    fp.name.assign(reinterpret_cast<char*>(d), strnlen(reinterpret_cast<char*>(d), 11));
    fp.offset = offset;
    fp.length = d[16];
    fp.numeric = d[11] == 'N' || d[11] == 'F';
    all.push_back(fp);
    offset += d[16];
  }
  std::vector<FieldPos> tags;
  for (const auto& n : names) {
    auto it = std::find_if(all.begin(), all.end(), [&](const FieldPos& p) { return p.name == n; });
    if (it == all.end()) {
      std::fprintf(stderr, "bench_keysort: no field %s\n", n.c_str());
      return 1;
    }
    tags.push_back(*it);
  }
  std::vector<ByteKeys> chars(tags.size());
  std::vector<NumberKeys> numbers(tags.size());
  for (size_t t = 0; t < tags.size(); ++t) {
    chars[t].len = static_cast<size_t>(tags[t].length);
    if (tags[t].numeric)
      numbers[t].keys.reserve(count);
    else
      chars[t].bytes.reserve(size_t{count} * chars[t].len);
  }
  std::fseek(f, static_cast<long>(header_len), SEEK_SET);
  std::vector<uint8_t> buf(static_cast<size_t>(record_len) * 4096);
  uint32_t recno = 0;
  while (recno < count) {
    size_t want = std::min<size_t>(4096, count - recno);
    size_t got = std::fread(buf.data(), record_len, want, f);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      const uint8_t* rec = buf.data() + i * record_len;
      ++recno;
      for (size_t t = 0; t < tags.size(); ++t) {
        if (tags[t].numeric)
          numbers[t].Add(rec + tags[t].offset, tags[t].length, recno);
        else
          chars[t].Add(rec + tags[t].offset);
      }
    }
  }
  std::fclose(f);
  for (size_t t = 0; t < tags.size(); ++t)
    std::printf("%s %zu\n", tags[t].name.c_str(),
                tags[t].numeric ? numbers[t].Sort() : chars[t].Sort());
  return 0;
}

int SortParadox(const char* path, const std::vector<std::string>& names) {
  using namespace engine::paradox;
  auto fs = engine::DefaultFileSystem();
  auto file = fs->Open(path, engine::OpenMode::kRead);
  Header h = ReadHeader(*file, path);
  std::vector<FieldPos> tags;
  for (const auto& n : names) {
    auto it = std::find_if(h.fields.begin(), h.fields.end(),
                           [&](const FieldDesc& d) { return d.raw_name == n; });
    if (it == h.fields.end()) {
      std::fprintf(stderr, "bench_keysort: no field %s\n", n.c_str());
      return 1;
    }
    tags.push_back({n, it->offset, it->size, false});
  }
  std::vector<ByteKeys> keys(tags.size());
  for (size_t t = 0; t < tags.size(); ++t) {
    keys[t].len = static_cast<size_t>(tags[t].length);
    keys[t].bytes.reserve(size_t{h.num_records} * keys[t].len);
  }
  BlockFile blocks(*file, h, path);
  std::vector<uint8_t> block;
  for (const ChainBlock& b : WalkChain(blocks, h, path, nullptr)) {
    blocks.Read(b.number, &block);
    for (int r = 0; r < b.records; ++r) {
      const uint8_t* rec = block.data() + 6 + static_cast<size_t>(r) * h.record_size;
      for (size_t t = 0; t < tags.size(); ++t) keys[t].Add(rec + tags[t].offset);
    }
  }
  for (size_t t = 0; t < tags.size(); ++t)
    std::printf("%s %zu\n", tags[t].name.c_str(), keys[t].Sort());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench_keysort dbf TABLE.DBF FIELD...\n"
                 "       bench_keysort paradox TABLE.DB FIELD...\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::vector<std::string> fields(argv + 3, argv + argc);
  try {
    if (kind == "dbf") return SortDbf(argv[2], fields);
    if (kind == "paradox") return SortParadox(argv[2], fields);
  } catch (const engine::Error& e) {
    std::fprintf(stderr, "bench_keysort: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "bench_keysort: unknown kind %s\n", kind.c_str());
  return 2;
}
