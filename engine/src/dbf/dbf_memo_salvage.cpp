// Salvage of a dBASE-family table's memo file (tabledb repair --memo): a
// new memo file holding every value that can still be read, the records
// pointing at it, the others left empty and listed.
//
// A value is lost when its pointer is not a block number, or names a block
// inside the header or past the end of the file, or its block does not
// start a memo (dBASE IV), or its length runs past the end of the file, or
// the memo file is missing or its header cannot be read (a block size of
// 0, a file too short for its header): each is listed with the record, the
// field and why.  A dBASE III memo the file ends inside (no 0x1A 0x1A) is
// kept up to the end of the file, and said so.  Records marked deleted keep
// their memos too, so that a recall finds them whole.  Every other byte of
// the table file stays as it is (the header's date aside); the index files
// do not change, since no key holds a memo.
//
// The new table and memo files are staged in one core::Commit beside the
// old ones, the table file checked (its count, length and every pointer
// inside the new memo file), and the old files become the table's
// generation.  THE COMMIT POINT is the rename of the commit journal inside
// core::Commit::Apply (see core/commit.h): before it the old files stand
// untouched, after it the salvaged set is the table.  A dry run reads the
// values and lists what would be lost, changing nothing.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/commit.h"
#include "core/salvage_summary.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_values.h"
#include "engine/error.h"

namespace engine::dbf {
namespace {

Finding LostValue(const std::string& file, int64_t recno, const std::string& field,
                  std::string why) {
  Finding f;
  f.severity = Severity::kDamage;
  f.file = file;
  f.record = recno;
  f.field = field;
  f.text = std::move(why);
  return f;
}

}  // namespace

// What a pass over the records found.
struct DbfTable::MemoSalvage {
  int64_t kept = 0;                // values the new file holds
  std::vector<Finding> lost;       // values left empty
  std::vector<std::string> ended;  // dBASE III values kept up to the file's end
};

// Reads (or, without `out`, checks) each memo value of each record, and
// with `out` writes the record with its pointers at the new memo file.
DbfTable::MemoSalvage DbfTable::SalvageMemoValues(SeqWriter* table_out, MemoWriter* out) {
  MemoSalvage s;
  const std::vector<const DbfField*> memo_list = MemoFields();
  const std::string memo_path = memo_ ? memo_->path() : MemoPath();
  const size_t reclen = static_cast<size_t>(layout_.record_length);
  std::string rec(reclen, '\0');
  ScanRaw(*file_, layout_, [&](int64_t recno, const uint8_t* src) {
    std::memcpy(rec.data(), src, reclen);
    auto* r = reinterpret_cast<uint8_t*>(rec.data());
    for (const DbfField* f : memo_list) {
      uint64_t block = 0;
      std::string problem;
      const bool zero = MemoPointerZeroPadded(*f, r);
      if (!MemoPointer(layout_, *f, r, &block, &problem)) {
        if (problem.empty()) continue;  // no value
        s.lost.push_back(LostValue(path_, recno, f->name, problem));
        SetMemoPointer(layout_, *f, r, 0, zero);
        continue;
      }
      MemoBlock m;
      std::string why;
      try {
        if (!memo_) throw Error(ErrorKind::kNotFound, memo_error_);
        m = out ? memo_->Read(block) : memo_->Check(block);
      } catch (const Error& e) {
        why = e.what();
      } catch (const std::bad_alloc&) {
        why = fmt::format("{}: the value at memo block {} is too large to hold", memo_path, block);
      }
      if (!why.empty()) {
        s.lost.push_back(LostValue(memo_path, recno, f->name, why));
        SetMemoPointer(layout_, *f, r, 0, zero);
        continue;
      }
      if (m.unterminated)
        s.ended.push_back(
            fmt::format("{}: the memo of record {}, field {} (block {}) has no end "
                        "mark: it is kept up to the end of the file",
                        memo_path, recno, f->name, block));
      ++s.kept;
      if (out) SetMemoPointer(layout_, *f, r, out->Append(m.data, m.type), zero);
    }
    if (table_out) table_out->Write(rec.data(), reclen);
    return true;
  });
  return s;
}

RepairReport DbfTable::SalvageMemo(const RepairOptions& options) {
  if (!options.dry_run) RequireExclusive("Repair");
  if (layout_.memo_kind == MemoKind::kNone)
    throw Error(ErrorKind::kUnsupported, path_ + ": the table has no memo fields");
  RequireSoundStructure("salvage the memo file of");
  if (layout_.readable_records < layout_.header_records || uncounted_records_ > 0)
    throw Error(ErrorKind::kCorrupt,
                path_ + ": cannot salvage the memo file while the header's record count is wrong",
                Remedy::kRepairFirst);
  RepairReport report;
  const MemoSalvage look = SalvageMemoValues(nullptr, nullptr);
  report.mended = look.ended;
  report.lost = look.lost;
  if (look.lost.empty() && look.ended.empty() && memo_) return report;  // nothing to mend
  const std::string target = JoinPath(dir_, MemoTargetName());
  auto summary = [&](const MemoSalvage& s) {
    return core::SalvageSummary(target, s.kept, s.lost.size());
  };
  if (options.dry_run) {
    report.mended.push_back(summary(look));
    return report;
  }

  core::Commit commit(*fs_, dir_, name_, file_.get());
  KeepFiles(commit, "repair", FilesBytes(*fs_, dir_, TableFiles()));
  File& table = commit.Stage(name_);
  std::unique_ptr<MemoWriter> memo_out = NewMemoWriter(commit.Stage(MemoTargetName()));
  SeqWriter out(table);
  out.Write(NewHeader(layout_.header_records));
  const MemoSalvage done = SalvageMemoValues(&out, memo_out.get());
  out.Write("\x1A", 1);
  out.Flush();
  memo_out->Finish();
  DbfLayout L;
  CheckStagedTable(table, path_, layout_, layout_.header_records, &L);
  CheckStagedMemoPointers(table, L, MemoFields(), *memo_out);
  ReplaceFiles(commit);
  report.mended = done.ended;
  report.mended.push_back(summary(done));
  report.lost = done.lost;
  return report;
}

}  // namespace engine::dbf
