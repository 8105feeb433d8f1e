// Repair of a Paradox table (px_table.h): mends the header's record count
// where the data blocks hold another number, scrambles a protected table's
// blob file stored in the clear, and rebuilds every index file when the
// check finds one damaged or missing (as reindex does, sorting a keyed
// table's records when they are out of key order).  Left, as the check
// found them: all else (blobs, the block chain's back links, ...).
//
// The mended files are staged beside the old ones in one core::Commit and
// the commit applied.  THE COMMIT POINT is the rename of the commit journal
// inside Commit::Apply(): before it the old files stand untouched, after it
// the repaired set is the table.
#include <algorithm>
#include <cstring>

#include "core/copy_range.h"
#include "core/finding_sort.h"
#include "core/names.h"
#include "engine/error.h"
#include "paradox/px_memo_salvage.h"
#include "paradox/px_scramble.h"
#include "paradox/px_table.h"

namespace engine::paradox {

RepairReport ParadoxTable::Repair(const RepairOptions& options) {
  if (options.memo) return SalvageMemo(options);
  if (!options.dry_run) RequireExclusive("repair");
  RepairReport report;
  const VerifyReport checked = Verify();
  DataFileReader table(*file_, h_, path_);
  const uint32_t n = static_cast<uint32_t>(table.records());
  const bool count_wrong = n != h_.num_records;
  const bool mb_clear = MbInTheClear();
  if (mb_clear)
    report.mended.push_back(MbPath() +
                            ": scrambled under the table's key, as its protection asks (it was "
                            "stored in the clear)");
  if (count_wrong)
    report.mended.push_back(path_ + ": the header's record count " +
                            std::to_string(h_.num_records) + " becomes " + std::to_string(n) +
                            ": the data blocks hold " + std::to_string(n) + " records");
  // Index files the check finds damaged or missing are rebuilt (all of
  // them, as reindex does); a keyed table's records out of key order are
  // sorted by that rebuild.
  const std::vector<std::string> index_paths = IndexFiles();
  core::SortedFindings sorted = core::SortOutFindings(checked.findings, index_paths);
  const std::string& first_index_finding = sorted.first_index_finding;
  const bool rebuild = !first_index_finding.empty();
  const bool resort = rebuild && !InKeyOrder();
  for (auto& f : sorted.rest) {
    const bool mended = (count_wrong && f.code == FindingCode::kRecordCount) ||
                        (mb_clear && f.code == FindingCode::kBlobInTheClear) ||
                        (resort && f.file == path_ && f.code == FindingCode::kKeyOrder);
    if (!mended) report.left.push_back(std::move(f));
  }
  std::string names;
  for (const auto& p : index_paths) names += (names.empty() ? "" : ", ") + p;
  if (rebuild)
    report.mended.push_back("Index files rebuilt from the records" +
                            std::string(resort ? ", which are put in key order" : "") + ": " +
                            names + " (the check found: " + first_index_finding + ")");
  if (report.mended.empty() || options.dry_run) return report;

  core::Commit commit(*fs_, dir_, name_, file_.get());
  KeepFiles(commit, "repair", file_->Size());
  const bool data_staged = rebuild && StageIndexes(commit);
  if (count_wrong && !data_staged) {
    // The table file as it is, with the header's count mended.
    File& out = commit.Stage(name_);
    core::CopyRange(*file_, 0, file_->Size(), out, 0,
                    path_ + ": the file changed while it was repaired",
                    [&](uint64_t at, uint8_t* bytes, size_t) {
                      if (at == 0) Put32(bytes + 0x06, n);
                    });
  }
  if (mb_clear) StageScrambledMb(commit);
  Finish(commit);
  return report;
}

bool ParadoxTable::InKeyOrder() const {
  if (h_.file_type != kKeyedDb) return true;
  const auto order = CoalesceKeyParts(LeadingKeyParts(h_, h_.key_fields));
  DataFileReader table(*file_, h_, path_);
  std::vector<uint8_t> prev(static_cast<size_t>(h_.record_size));
  bool first = true;
  while (const uint8_t* rec = table.Next()) {
    if (!first && CompareKeys(order, prev.data(), rec) > 0) return false;
    std::memcpy(prev.data(), rec, prev.size());
    first = false;
  }
  return true;
}

void ParadoxTable::StageScrambledMb(core::Commit& commit) {
  const uint32_t key = HeaderKey(h_.raw);
  auto in = fs_->Open(JoinPath(dir_, mb_file_), OpenMode::kRead);
  core::CopyRange(*in, 0, in->Size(), commit.Stage(mb_file_), 0,
                  MbPath() + ": the file changed while it was repaired",
                  [&](uint64_t, uint8_t* bytes, size_t n) {
                    ScrambleBlob(key, bytes, n / kScrambleChunk * kScrambleChunk);
                  });
}

RepairReport ParadoxTable::SalvageMemo(const RepairOptions& options) {
  if (!options.dry_run) RequireExclusive("repair");
  if (!HasBlobFields())
    throw Error(ErrorKind::kUnsupported, path_ + ": the table has no memo or blob fields");
  auto mb = OpenMb();
  // A new blob file's name takes the letter case of the table's.
  const bool lower = core::ExtensionOf(name_) != core::UpperAscii(core::ExtensionOf(name_));
  const std::string mb_name =
      !mb_file_.empty() ? mb_file_ : core::StemOf(name_) + (lower ? ".mb" : ".MB");
  return SalvageBlobFile(
      {*file_, h_, name_, path_, mb.get(), mb_name, JoinPath(dir_, mb_name), names_},
      options.dry_run, [&](uint64_t room, const auto& stage) {
        core::Commit commit(*fs_, dir_, name_, file_.get());
        KeepFiles(commit, "repair", room);
        stage(commit);
        Finish(commit);
      });
}

}  // namespace engine::paradox
