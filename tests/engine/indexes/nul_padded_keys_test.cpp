// Character fields some writers pad with NUL bytes instead of blanks: the
// keys reindex builds are the keys verify expects, in every format.  dBASE
// reads the NULs as blanks (its NDX and MDX keys get blanks); Clipper's,
// Harbour's and FoxPro's programs keep the bytes (their NTX and CDX keys
// keep the NULs, and Harbour finds every record through them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbf_writer.h"
#include "engine/table.h"
#include "support/dir_snapshot.h"
#include "support/empty_index.h"
#include "support/hbcheck.h"
#include "support/needs.h"
#include "support/temp_dir.h"

namespace {

using engine::xindex::IndexFile;

// NAME C(10), CITY C(8); every other record's values padded with NULs.
void WriteNulPadded(const std::string& path) {
  {
    engine::DbfWriter w(*engine::DefaultFileSystem(), path,
                        {{"NAME", 'C', 10, 0}, {"CITY", 'C', 8, 0}});
    const char* names[] = {"Smith", "Adams", "Smith", "", "Zed", "Brown", "Adams", "Cole"};
    for (int i = 0; i < 8; ++i)
      w.Append({engine::TextValue(names[i]), engine::TextValue(i % 3 ? "Brno" : "Lyon")});
    w.Close();
  }
  std::string bytes = testing_support::ReadFileBytes(path);
  const size_t header = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
  for (size_t r = 0; r < 8; r += 2)
    for (size_t i = header + r * 19 + 1; i < header + (r + 1) * 19; ++i)
      if (bytes[i] == ' ') bytes[i] = '\0';
  testing_support::WriteFileBytes(path, bytes);
}

struct Case {
  IndexFile::Kind kind;
  const char* index;  // beside T.DBF
  bool dbase;         // keys get blanks for the NULs
};

const Case kCases[] = {
    {IndexFile::kNdx, "T.NDX", true},
    {IndexFile::kMdx, "T.MDX", true},
    {IndexFile::kNtx, "T.NTX", false},
    {IndexFile::kCdx, "T.CDX", false},
};

// T.DBF and its index file of the case's kind, rebuilt by the engine.
void Reindexed(const Case& c, const testing_support::TempDir& dir) {
  WriteNulPadded(dir / "T.DBF");
  testing_support::CreateEmptyIndex(c.kind, dir / c.index, {{"BYNAME", "NAME+CITY", "", 'C', 18}});
  if (c.kind == IndexFile::kMdx || c.kind == IndexFile::kCdx)
    testing_support::SetProductionFlag(dir / "T.DBF");
  engine::OpenTablePath(nullptr, dir / "T.DBF", true)->Reindex();
}

TEST(NulPaddedKeys, ReindexBuildsTheKeysVerifyExpects) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.index);
    testing_support::TempDir dir;
    Reindexed(c, dir);
    auto report = engine::OpenTablePath(nullptr, dir / "T.DBF", false)->Verify();
    EXPECT_TRUE(report.ok()) << report.Text();
    const std::string file = testing_support::ReadFileBytes(dir / c.index);
    // "Smith" of record 1 with its NULs, and with blanks for them.
    const std::string nuls = std::string("Smith") + std::string(5, '\0') + "Lyon";
    const std::string blanks = "Smith     Lyon";
    if (c.kind == IndexFile::kCdx) continue;  // a CDX leaf keeps a key's tail in pieces
    EXPECT_EQ(file.find(nuls) != std::string::npos, !c.dbase);
    EXPECT_EQ(file.find(blanks) != std::string::npos, c.dbase);
  }
}

// Harbour computes the keys from the same bytes and finds every record.
TEST(NulPaddedKeys, HarbourFindsEveryRecordThroughTheKeysReindexBuilds) {
  REQUIRE_HBCHECK();
  for (const auto& c : kCases) {
    if (c.dbase) continue;  // Harbour reads no NDX or MDX
    SCOPED_TRACE(c.index);
    testing_support::TempDir dir;
    Reindexed(c, dir);
    std::vector<std::string> args = {"seek", dir / "T.DBF"};
    if (c.kind == IndexFile::kNtx) args.insert(args.end(), {"--index", dir / c.index});
    auto seek = testing_support::Hbcheck(args);
    EXPECT_EQ(seek.rc, 0) << seek.out << seek.err;
  }
}

}  // namespace
