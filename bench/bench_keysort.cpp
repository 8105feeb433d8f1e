// bench_keysort: the reference for reindex in the benchmark report: reads a
// .DBF file sequentially, takes the bytes of one field from every record
// and sorts them (with their record numbers), the least work any index
// rebuild must do.  Prints the number of keys.
//
//   bench_keysort TABLE.DBF FIELD
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_keysort TABLE.DBF FIELD\n");
    return 2;
  }
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  unsigned char h[32];
  if (std::fread(h, 1, 32, f) != 32) return 1;
  const uint32_t count = h[4] | h[5] << 8 | h[6] << 16 | static_cast<uint32_t>(h[7]) << 24;
  const unsigned header_len = h[8] | h[9] << 8, record_len = h[10] | h[11] << 8;
  int offset = 1, length = -1;
  for (unsigned pos = 32; pos + 32 <= header_len; pos += 32) {
    unsigned char d[32];
    if (std::fread(d, 1, 32, f) != 32 || d[0] == 0x0D) break;
    std::string name(reinterpret_cast<char*>(d), strnlen(reinterpret_cast<char*>(d), 11));
    if (name == argv[2]) {
      length = d[16];
      break;
    }
    offset += d[16];
  }
  if (length < 0) {
    std::fprintf(stderr, "no field %s\n", argv[2]);
    return 1;
  }
  std::fseek(f, static_cast<long>(header_len), SEEK_SET);
  std::vector<std::pair<std::string, uint32_t>> keys;
  keys.reserve(count);
  std::vector<char> buf(static_cast<size_t>(record_len) * 4096);
  uint32_t recno = 0;
  while (recno < count) {
    size_t want = std::min<size_t>(4096, count - recno);
    size_t got = std::fread(buf.data(), record_len, want, f);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i)
      keys.emplace_back(std::string(buf.data() + i * record_len + offset, length), ++recno);
  }
  std::fclose(f);
  std::sort(keys.begin(), keys.end());
  std::printf("%zu\n", keys.size());
  return 0;
}
