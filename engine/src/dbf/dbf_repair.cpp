// Repair of a dBASE-family table: mends what the table file itself proves,
// and nothing it would have to guess.
//
// Mended: the header's record count where the file holds fewer whole
// records, or more whole records after the counted ones (each beginning
// with a delete flag); the header's record length where the file's size
// shows the fields' length (see dbf_format.h); a missing end-of-file mark,
// or several where one belongs; the production-index flag of a table whose
// structural index is missing (only when asked: the table's application
// may still expect that index); index files the check finds damaged (every
// index file is rebuilt from the records).  Left, with the reason: all else
// (unreadable memos, values, bytes after the records that are not records,
// a header length one byte short, which makes every record read one byte
// off and so proves nothing).
//
// A repair builds the new table file (the old one's bytes with the header
// mended; the memo file is never touched: RepairOptions::memo salvages it instead,
// dbf_memo_salvage.cpp) and the index files beside the
// old ones in one core::Commit, checks the staged table file, and applies
// the commit.  THE COMMIT POINT is the rename of the commit journal inside
// core::Commit::Apply (see core/commit.h): before it the old files stand
// untouched, after it the repaired set is the table.
#include <algorithm>
#include <cstring>

#include "catalog/keep_policy.h"
#include "core/byte_order.h"
#include "core/commit.h"
#include "core/copy_range.h"
#include "core/finding_sort.h"
#include "core/names.h"
#include "dbf/dbf_table.h"
#include "engine/error.h"

namespace engine::dbf {
namespace {

Finding Left(Severity s, std::string file, std::string text,
             FindingCode code = FindingCode::kOther) {
  Finding f;
  f.severity = s;
  f.code = code;
  f.file = std::move(file);
  f.text = std::move(text);
  return f;
}

}  // namespace

DbfTable::RepairPlan DbfTable::PlanHeaderRepair(const std::vector<Flaw>& flaws,
                                                RepairReport& report) const {
  RepairPlan plan;
  plan.count = layout_.header_records;
  plan.reclen = layout_.header_record_length;
  plan.flags = layout_.table_flags;
  for (const auto& f : flaws) {
    switch (f.kind) {
      case FlawKind::kCountTooHigh:
        plan.count = layout_.readable_records;
        report.mended.push_back(
            path_ + ": the header's record count " + std::to_string(layout_.header_records) +
            " becomes " + std::to_string(plan.count) + ": the file holds " +
            std::to_string(plan.count) + " whole records (the others are lost)");
        break;
      case FlawKind::kUncountedRead:
        plan.count = layout_.readable_records;
        report.mended.push_back(path_ + ": the header's record count " +
                                std::to_string(layout_.header_records) + " becomes " +
                                std::to_string(plan.count) + ": the " +
                                std::to_string(uncounted_records_) +
                                " whole records after the counted ones are counted in");
        break;
      case FlawKind::kRecordLength:
        plan.reclen = layout_.record_length;
        report.mended.push_back(
            path_ + ": the header's record length " + std::to_string(layout_.header_record_length) +
            " becomes " + std::to_string(plan.reclen) + ": the fields need " +
            std::to_string(plan.reclen) + " and the file's size shows records of " +
            std::to_string(plan.reclen) + " bytes");
        break;
      case FlawKind::kNoEofMark:
        plan.end_mark = true;
        report.mended.push_back(path_ + ": the end-of-file mark is added after the last record");
        break;
      case FlawKind::kExtraEofMarks:
        plan.end_mark = true;
        report.mended.push_back(path_ + ": the end-of-file marks after the last record become one");
        break;
      default:
        report.left.push_back(Left(f.severity, f.file, f.text, f.code()));
        break;
    }
  }
  return plan;
}

std::string DbfTable::SortOutCheckFindings(const VerifyReport& rest, const RepairOptions& options,
                                           const std::string& missing_index,
                                           const std::vector<std::string>& index_paths,
                                           RepairReport& report) const {
  core::SortedFindings sorted = core::SortOutFindings(rest.findings, index_paths);
  for (auto& f : sorted.rest) {
    if (!missing_index.empty() && f.file == missing_index) {
      if (options.clear_index_flag) continue;
      f.code = FindingCode::kIndexFlagKept;
    }
    report.left.push_back(std::move(f));
  }
  return sorted.first_index_finding;
}

void DbfTable::HoldBackWhileIndexesUncertain(RepairPlan& plan,
                                             const std::vector<std::string>& index_paths,
                                             const std::string& first_index_finding,
                                             RepairReport& report) const {
  if (index_blockers_.empty() || (!plan.rebuild && plan.count == layout_.header_records)) return;
  // Which index files belong to the table is uncertain: a change of the
  // records the header counts, or a rebuild, could leave one stale.
  const std::string why =
      "not mended while the table's index files are uncertain (" + index_blockers_.front() + ")";
  if (plan.count != layout_.header_records) {
    report.left.push_back(Left(Severity::kDamage, path_,
                               path_ + ": the header's record count " +
                                   std::to_string(layout_.header_records) + " is " + why,
                               FindingCode::kRecordCount));
    std::erase_if(report.mended, [&](const std::string& m) {
      return m.rfind(path_ + ": the header's record count", 0) == 0;
    });
    plan.count = layout_.header_records;
  }
  if (plan.rebuild)
    report.left.push_back(
        Left(Severity::kDamage, index_paths.front(),
             "The index files are " + why + "; the check found: " + first_index_finding));
  plan.rebuild = false;
}

RepairReport DbfTable::Repair(const RepairOptions& options) {
  if (options.memo) return SalvageMemo(options);
  if (!options.dry_run) RequireExclusive("Repair");
  if (layout_.dbase2)
    throw Error(ErrorKind::kUnsupported, path_ + ": dBASE II tables cannot be repaired");
  RepairReport report;
  const std::vector<Flaw> flaws = FileFlaws();
  VerifyReport rest;  // about the records' values and the indexes
  CheckRecords(core::Findings(rest, path_));
  CheckIndexes(&rest);

  const bool one_short = std::any_of(flaws.begin(), flaws.end(), [](const Flaw& f) {
    return f.kind == FlawKind::kHeaderLengthOneShort;
  });
  if (one_short) {
    // Every record is read one byte off: neither a count nor an index built
    // from such records can be trusted.  Nothing is mended.
    for (const auto& f : flaws) report.left.push_back(Left(f.severity, f.file, f.text, f.code()));
    for (const auto& f : rest.findings) report.left.push_back(f);
    return report;
  }

  // What the mended header says.
  RepairPlan plan = PlanHeaderRepair(flaws, report);

  // The production index the header names but the directory lacks.
  const std::string missing_index =
      missing_production_.empty()
          ? std::string()
          : JoinPath(dir_, core::StemOf(name_) + (layout_.foxpro ? ".CDX" : ".MDX"));
  if (!missing_index.empty() && options.clear_index_flag) {
    plan.flags &= ~0x01;
    report.mended.push_back(path_ + ": the header's production-index flag is cleared (" +
                            missing_index + " is missing)");
  }

  // Index files the check finds damaged: all of them are rebuilt.
  const std::vector<std::string> index_paths = IndexFiles();
  const std::string first_index_finding =
      SortOutCheckFindings(rest, options, missing_index, index_paths, report);
  plan.rebuild = !first_index_finding.empty();
  HoldBackWhileIndexesUncertain(plan, index_paths, first_index_finding, report);
  std::string index_names;
  for (const auto& p : index_paths) index_names += (index_names.empty() ? "" : ", ") + p;
  if (plan.rebuild)
    report.mended.push_back("Index files rebuilt from the records: " + index_names +
                            " (the check found: " + first_index_finding + ")");

  if (report.mended.empty() || options.dry_run) return report;
  std::vector<std::string> not_rebuilt;
  ApplyRepair(plan, &not_rebuilt);
  for (auto& why : not_rebuilt)
    report.left.push_back(Left(Severity::kDamage, path_, "Not rebuilt: " + std::move(why)));
  return report;
}

void DbfTable::ApplyRepair(const RepairPlan& plan, std::vector<std::string>* not_rebuilt) {
  const int64_t count = plan.count;
  const int reclen = plan.reclen;
  const int flags = plan.flags;
  const bool header_changed = count != layout_.header_records ||
                              reclen != layout_.header_record_length ||
                              flags != layout_.table_flags;
  const bool table_staged = header_changed || plan.end_mark;
  DbfLayout L = layout_;  // the table as repaired
  L.header_records = L.readable_records = count;
  L.record_length = L.header_record_length = reclen;
  L.table_flags = flags;
  L.record_length_from_file = false;

  core::Commit commit(*fs_, dir_, name_);
  KeepFiles(commit, "repair", table_staged ? file_->Size() : 0);
  File* staged = nullptr;
  if (table_staged) {
    staged = &commit.Stage(name_);
    std::string h = header_;
    core::PutLe32(h, 4, static_cast<uint32_t>(count));
    core::PutLe16(h, 10, static_cast<uint16_t>(reclen));
    h[28] = static_cast<char>(flags);
    SeqWriter out(*staged);
    out.Write(h);
    ScanChunks(*file_, L, [&](int64_t, int64_t n, const uint8_t* recs) {
      out.Write(recs, static_cast<size_t>(n) * static_cast<size_t>(reclen));
    });
    const Tail tail = TailAfter(count);
    if (plan.end_mark) {
      out.Write("\x1A", 1);
      out.Flush();
    } else {
      // Bytes this repair does not judge stay as they are.
      out.Flush();
      core::CopyRange(*file_, tail.at, tail.bytes, *staged, out.position(),
                      path_ + ": the file changed while it was repaired");
    }
    // The staged file must read back as the repaired table.
    const uint64_t expect =
        static_cast<uint64_t>(L.RecordOffset(count)) + (plan.end_mark ? 1 : tail.bytes);
    const DbfLayout back = ReadDbfHeader(*staged, path_, staged->Size());
    if (back.header_length != L.header_length || back.header_records != count ||
        back.readable_records != count || back.record_length != reclen ||
        back.header_record_length != reclen || back.fields_length != layout_.fields_length ||
        back.table_flags != flags || staged->Size() != expect)
      throw Error(ErrorKind::kIO, path_ + ": the repaired table file does not check out");
  }
  if (plan.rebuild) {
    File& from = staged ? *staged : *file_;
    xindex::RebuildIndexes(*fs_, MakeXTable(L), count, IndexScan(from, L), commit, not_rebuilt);
  }
  commit.ApplyThen([&] {
    if (table_staged) {
      auto f = commit.TakeFile(name_);
      if (!f) throw Error(ErrorKind::kIO, path_ + ": the repaired table file went missing");
      file_ = std::move(f);
    }
    locks_.Adopt(commit);  // the new files keep their locks while the table is open
    Load();
  });
  step_notes_ = catalog::CommitNotes(commit, path_);
}

}  // namespace engine::dbf
