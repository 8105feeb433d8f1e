// Recalling deleted records of a dBASE-family table: unmarking them.
//
// The new table file is the old one byte for byte but for the delete flags
// of the records recalled: staged beside the old file in a core::Commit
// (which keeps the old file as an earlier generation), checked, and
// committed; THE COMMIT POINT is the journal rename inside
// core::Commit::Apply (see core/commit.h).  Every index file with a tag
// whose key or FOR condition reads the delete mark (DELETED()) is rebuilt
// in the same commit from the staged table; the others stay: a record's
// place and its keys do not change.
#include <algorithm>
#include <set>

#include "catalog/keep_policy.h"
#include "core/commit.h"
#include "core/copy_range.h"
#include "core/names.h"
#include "dbf/dbf_table.h"
#include "engine/error.h"
#include "xindex/expr.h"

namespace engine::dbf {
namespace {

bool ReadsDeleteMark(const std::string& expression) {
  return core::UpperAscii(expression).find("DELETED(") != std::string::npos;
}

}  // namespace

std::vector<int64_t> DbfTable::RecallTargets(const RecallRequest& request) {
  std::optional<xindex::Expression> cond;
  xindex::XTable xt = MakeXTable(layout_);
  if (!request.for_expression.empty()) {
    xindex::ExprContext ctx;
    ctx.fields = &xt.fields;
    ctx.dialect = layout_.foxpro ? xindex::Dialect::kFoxPro : xindex::Dialect::kDbase;
    ctx.foxpro_table = layout_.foxpro;
    ctx.alias = core::StemOf(name_);
    try {
      cond = xindex::Expression::Compile(request.for_expression, ctx);
    } catch (const Error& e) {
      throw Error(ErrorKind::kInvalid, path_ + ": --for " + e.what() + "; nothing was changed");
    }
    if (cond->type() != xindex::XType::kLogical)
      throw Error(ErrorKind::kInvalid, path_ + ": --for " + request.for_expression +
                                           " is not a logical expression; nothing was changed");
  }
  const std::set<int64_t> named(request.records.begin(), request.records.end());
  for (int64_t r : named)
    if (r < 1 || r > layout_.readable_records)
      throw Error(ErrorKind::kInvalid,
                  path_ + ": there is no record " + std::to_string(r) + " (the table holds " +
                      std::to_string(layout_.readable_records) + "); nothing was changed");
  std::vector<int64_t> out;
  ScanRaw(*file_, layout_, [&](int64_t recno, const uint8_t* rec) {
    const bool deleted = rec[0] == '*';
    if (named.count(recno) && !deleted)
      throw Error(ErrorKind::kInvalid, path_ + ": record " + std::to_string(recno) +
                                           " is not marked deleted; nothing was changed");
    if (!deleted) return true;
    if (request.all || named.count(recno) || (cond && cond->Eval(rec, recno).b))
      out.push_back(recno - 1);
    return true;
  });
  return out;
}

int64_t DbfTable::Recall(const RecallRequest& request) {
  if (!request.salvage.empty())
    throw Error(ErrorKind::kUnsupported,
                path_ + ": a dBASE-family table keeps its deleted records in place, marked",
                Remedy::kRecallByMark);
  RequireExclusive("Recall");
  RequireSoundStructure("recall");
  RequireSettledIndexes("recall");
  if (!request.all && request.records.empty() && request.for_expression.empty())
    throw Error(ErrorKind::kInvalid, path_ + ": say which records to recall; nothing was changed");
  const std::vector<int64_t> targets = RecallTargets(request);
  if (targets.empty()) {
    step_notes_ = {path_ + ": no deleted record matched; nothing was changed"};
    return 0;
  }
  // Only the index files whose keys or conditions read the delete mark.
  std::set<std::string> dependent;
  for (const auto& ix : structure().indexes)
    if (ReadsDeleteMark(ix.Expression) || ReadsDeleteMark(ix.ForExpression))
      dependent.insert(ix.File);
  xindex::XTable xt = MakeXTable(layout_);
  std::vector<xindex::IndexFile> rebuilt;
  for (const auto& f : *xt.index_files)
    if (dependent.count(f.name)) rebuilt.push_back(f);
  xt.index_files = rebuilt;
  if (!rebuilt.empty()) xindex::CheckRebuildable(*fs_, xt);

  core::Commit commit(*fs_, dir_, name_, file_.get());
  KeepFiles(commit, "recall", file_->Size());
  File& staged = commit.Stage(name_);
  const uint64_t reclen = static_cast<uint64_t>(layout_.record_length);
  const uint64_t first = static_cast<uint64_t>(layout_.RecordOffset(0));
  core::CopyRange(*file_, 0, file_->Size(), staged, 0,
                  path_ + ": the file changed while records were recalled",
                  [&](uint64_t at, uint8_t* bytes, size_t n) {
                    // The flags of the targets that lie in this chunk.
                    auto it = std::lower_bound(
                        targets.begin(), targets.end(),
                        at <= first ? 0 : static_cast<int64_t>((at - first + reclen - 1) / reclen));
                    for (; it != targets.end(); ++it) {
                      const uint64_t flag = first + static_cast<uint64_t>(*it) * reclen;
                      if (flag >= at + n) break;
                      if (flag >= at && bytes[flag - at] == '*') bytes[flag - at] = ' ';
                    }
                  });
  // The staged table must read back as the old one with those flags clear.
  int64_t live = 0;
  ScanRaw(staged, layout_, [&](int64_t, const uint8_t* rec) {
    live += rec[0] != '*';
    return true;
  });
  if (staged.Size() != file_->Size() ||
      live != CountRecords() + static_cast<int64_t>(targets.size()))
    throw Error(ErrorKind::kIO, path_ + ": the new table file does not check out");
  if (!rebuilt.empty())
    xindex::RebuildIndexes(*fs_, xt, layout_.readable_records, IndexScan(staged, layout_), commit);
  ReplaceFiles(commit);
  return static_cast<int64_t>(targets.size());
}

}  // namespace engine::dbf
