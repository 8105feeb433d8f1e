// Pack reads the memo file through a read-ahead window.  These tables have
// more memo bytes than one window holds, memos that end past a window's
// end, one memo larger than the window, and memo pointers that go back in
// the file (two records' pointers swapped), for every memo file kind: the
// packed table must hold exactly the live records' memos.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/dbf_writer.h"
#include "engine/table.h"
#include "support/temp_dir.h"

namespace {

using engine::Value;

struct MemoKindCase {
  const char* name;
  int version;
};

void PrintTo(const MemoKindCase& c, std::ostream* os) { *os << c.name; }

// Record layout of the generated table: delete flag, ID N(6), NOTE M(10).
constexpr int kNoteOffset = 7;
constexpr int kNoteLength = 10;

// Memo text of record i: sizes spread from a few bytes to 30 KB, record 7
// longer than the 1 MB window, every sixth record without a memo.
Value NoteOf(int i) {
  if (i % 6 == 0) return Value();
  size_t n = i == 7 ? (size_t{3} << 19) : 1 + static_cast<size_t>(i) * 7919 % 30000;
  std::string s(n, static_cast<char>('a' + i % 26));
  s.replace(0, std::min(n, std::to_string(i).size()), std::to_string(i));
  return engine::TextValue(s);
}

// Swaps the memo pointers of two records in the table file.
void SwapNotes(const std::string& path, int rec_a, int rec_b) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char h[12];
  f.read(reinterpret_cast<char*>(h), sizeof h);
  const long header = h[8] | h[9] << 8, reclen = h[10] | h[11] << 8;
  char a[kNoteLength], b[kNoteLength];
  const long at_a = header + (rec_a - 1) * reclen + kNoteOffset;
  const long at_b = header + (rec_b - 1) * reclen + kNoteOffset;
  f.seekg(at_a);
  f.read(a, kNoteLength);
  f.seekg(at_b);
  f.read(b, kNoteLength);
  f.seekp(at_a);
  f.write(b, kNoteLength);
  f.seekp(at_b);
  f.write(a, kNoteLength);
}

std::vector<std::string> LiveNotes(engine::TableHandle& t) {
  std::vector<std::string> out;
  t.ScanRecords([&](const engine::Record& r) {
    if (!r.deleted) out.push_back(r.values[1].kind == Value::kNull ? "<null>" : r.values[1].s);
    return true;
  });
  return out;
}

class PackMemoWindow : public testing::TestWithParam<MemoKindCase> {};

TEST_P(PackMemoWindow, KeepsEveryLiveMemo) {
  testing_support::TempDir dir;
  const std::string path = dir / "NOTES.DBF";
  {
    engine::DbfCreateOptions opt;
    opt.version = GetParam().version;
    engine::DbfWriter w(*engine::DefaultFileSystem(), path,
                        {{"ID", 'N', 6, 0}, {"NOTE", 'M', kNoteLength, 0}}, opt);
    for (int i = 1; i <= 400; ++i) w.Append({engine::IntValue(i), NoteOf(i)}, i % 4 == 0);
    w.Close();
  }
  SwapNotes(path, 5, 397);  // record 397's memo is read first, near the file's end
  auto t = engine::OpenTablePath(nullptr, path, true);
  const std::vector<std::string> before = LiveNotes(*t);
  ASSERT_EQ(before.size(), 300u);
  t->Pack();
  EXPECT_EQ(LiveNotes(*t), before);
  EXPECT_TRUE(t->Verify().ok());
}

INSTANTIATE_TEST_SUITE_P(MemoKinds, PackMemoWindow,
                         testing::Values(MemoKindCase{"dbt3", 0x83}, MemoKindCase{"dbt4", 0x8B},
                                         MemoKindCase{"fpt", 0xF5}),
                         [](const testing::TestParamInfo<MemoKindCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
