// The check of a table's index files (verify, and repair's look before it
// mends), also while other programs write the table.
//
// A table open for exclusive use is checked once.  Otherwise another
// program may append and update records under its record locks while the
// check reads them: a record appended after the check read the count is in
// an index it walks later, and a key may change between the walk of the
// index and the reading of the records.  Each check therefore reads the
// record count anew, and a check that finds damage is made again, against
// the table as it is then: a finding stands when every check makes it.  The
// checks stop at the first that finds no damage, or when two in a row find
// the same and no file of the table changed during the second; after at
// most kChecks, what every check found is reported, and a note says the
// table changed while it was checked.
#include <algorithm>
#include <tuple>

#include "core/byte_order.h"
#include "core/findings.h"
#include "core/scratch.h"
#include "dbf/dbf_table.h"
#include "engine/error.h"

namespace engine::dbf {
namespace {

constexpr int kChecks = 4;

bool SameFinding(const Finding& a, const Finding& b) {
  return std::tie(a.severity, a.file, a.record, a.field, a.text) ==
         std::tie(b.severity, b.file, b.record, b.field, b.text);
}

bool Contains(const std::vector<Finding>& all, const Finding& f) {
  return std::any_of(all.begin(), all.end(), [&](const Finding& g) { return SameFinding(f, g); });
}

bool HasDamage(const VerifyReport& r) {
  return std::any_of(r.findings.begin(), r.findings.end(),
                     [](const Finding& f) { return f.severity == Severity::kDamage; });
}

bool SameFindings(const std::vector<Finding>& a, const std::vector<Finding>& b) {
  return a.size() == b.size() &&
         std::all_of(a.begin(), a.end(), [&](const Finding& f) { return Contains(b, f); });
}

}  // namespace

void DbfTable::CheckIndexes(VerifyReport* rep) {
  if (layout_.dbase2) return;
  // What keeps the table's index files uncertain, or names one that is not
  // there: every program that maintains the table may leave an index stale.
  for (const auto& note : index_notes_) core::Findings(*rep, path_).Add(Severity::kHazard, note);
  if (exclusive_) {
    CheckIndexesOnce(layout_, rep);
    return;
  }
  std::vector<Finding> standing;  // what every check so far found
  std::vector<Finding> previous;
  bool changed = false;
  for (int n = 1; n <= kChecks; ++n) {
    const auto before = IndexCheckState();
    VerifyReport pass;
    CheckIndexesOnce(CurrentLayout(), &pass);
    const bool stable = IndexCheckState() == before;
    changed = changed || !stable;
    if (n == 1) {
      standing = pass.findings;
    } else {
      std::vector<Finding> kept;
      for (const auto& f : standing)
        if (Contains(pass.findings, f)) kept.push_back(f);
      standing = std::move(kept);
    }
    if (!HasDamage(pass) || (n > 1 && stable && SameFindings(pass.findings, previous))) {
      standing = pass.findings;
      changed = false;
      break;
    }
    previous = std::move(pass.findings);
  }
  for (auto& f : standing) rep->findings.push_back(std::move(f));
  if (changed)
    core::Findings(*rep, path_)
        .Add(Severity::kNote,
             path_ +
                 ": the table changed while its index files were checked (another "
                 "program writes it); the findings above are those every check made");
}

DbfLayout DbfTable::CurrentLayout() const {
  // The count another program's appends have raised since the open.
  DbfLayout L = layout_;
  uint8_t count[4] = {};
  if (file_->ReadAt(4, count, 4) != 4) return L;
  L.header_records = core::Le32(count);
  const uint64_t size = file_->Size();
  const uint64_t fit =
      size > static_cast<uint64_t>(L.header_length)
          ? (size - static_cast<uint64_t>(L.header_length)) / static_cast<uint64_t>(L.record_length)
          : 0;
  L.readable_records = std::min<int64_t>(L.header_records, static_cast<int64_t>(fit));
  if (uncounted_read_) L.readable_records = std::max(L.readable_records, layout_.readable_records);
  L.file_size = size;
  return L;
}

std::vector<std::string> DbfTable::IndexCheckState() const {
  std::vector<std::string> out;
  std::vector<std::string> paths = {path_};
  for (const auto& f : index_files_) paths.push_back(JoinPath(dir_, f));
  for (const auto& p : paths) {
    FileStat st;
    std::string state;
    if (fs_->Stat(p, &st))
      state = std::to_string(st.size) + "/" + std::to_string(st.mtime) + "/" +
              std::to_string(st.mtime_ns);
    out.push_back(std::move(state));
  }
  std::string head(32, '\0');
  head.resize(file_->ReadAt(0, head.data(), head.size()));
  out.push_back(std::move(head));
  return out;
}

void DbfTable::CheckIndexesOnce(const DbfLayout& L, VerifyReport* rep) {
  try {
    xindex::VerifyIndexes(*fs_, MakeXTable(L), L.readable_records, IndexScan(*file_, L), rep);
  } catch (const core::ScratchError&) {
    throw;  // the scratch space failed, not the table
  } catch (const Error& e) {
    core::Findings(*rep, path_).Add(e.what());
  }
}

}  // namespace engine::dbf
