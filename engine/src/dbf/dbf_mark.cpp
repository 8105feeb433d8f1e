// Marking the code page of a dBASE-family table (set-codepage), and the
// .cpg file that names it beside the table.
//
// The new table file is the old one byte for byte but for the mark (byte 29
// and, for dBASE 7, the language driver name at 32-63): staged beside the
// old file in a core::Commit, checked (same length, the header that was
// meant), and committed; THE COMMIT POINT is the journal rename inside
// core::Commit::Apply (see core/commit.h).  A .cpg file the table has is
// rewritten in the same commit to name the new code page; a code page the
// header cannot mark (UTF-8, an ISO 8859 part) is marked by that file
// alone, and the header's byte 29 becomes 0 (no mark) so that it names no
// other.  Memo and index files are not touched: neither depends on the mark
// (index keys are bytes).
#include <algorithm>
#include <cstring>

#include "core/codepages.h"
#include "core/commit.h"
#include "core/copy_range.h"
#include "core/cpg.h"
#include "core/names.h"
#include "dbf/dbf_codepage.h"
#include "dbf/dbf_table.h"
#include "engine/error.h"

namespace engine::dbf {

DbfTable::CodepageMarkPlan DbfTable::PlanMark(const std::string& codepage, bool create_cpg) const {
  if (cpg_.uncertain)
    throw Error(ErrorKind::kInvalid,
                path_ + ": " + cpg_.problem + ", so which one names the code page is uncertain");
  CodepageMarkPlan plan;
  plan.cpg = cpg_.name;
  try {
    plan.mark = MarkFor(layout_, codepage);
    return plan;
  } catch (const Error& e) {
    // Only a .cpg file can name it: the one the table has, or a new one.
    const bool plain = !layout_.dbase2 && !layout_.dbase7;
    if (e.kind() != ErrorKind::kUnsupported || !plain || (plan.cpg.empty() && !create_cpg))
      throw Error(e.kind(),
                  path_ + ": " + e.what() +
                      (plain && plan.cpg.empty() ? " (a .cpg file beside it could)" : ""));
  }
  plan.mark = CodepageMark();  // byte 29 = 0: the header names none
  plan.by_cpg_only = true;
  if (plan.cpg.empty()) plan.cpg = CompanionTargetName(".cpg");
  return plan;
}

std::string DbfTable::MarkedHeader(std::string h, const CodepageMark& mark) const {
  h[29] = static_cast<char>(mark.byte);
  if (layout_.dbase7) {
    std::string field(32, '\0');
    std::memcpy(field.data(), mark.driver_name.data(),
                std::min<size_t>(31, mark.driver_name.size()));
    h.replace(32, 32, field);
  }
  return h;
}

void DbfTable::StageCpg(core::Commit& commit, const CodepageMarkPlan& plan,
                        const std::string& codepage) const {
  if (plan.cpg.empty()) return;
  const std::string text = core::CpgTextFor(codepage);
  File& f = commit.Stage(plan.cpg);
  f.WriteAt(0, text.data(), text.size());
  std::string check(text.size() + 1, '\0');
  check.resize(f.ReadAt(0, check.data(), check.size()));
  std::string why;
  if (check != text || core::CodepageOfCpg(check, &why) != codepage)
    throw Error(ErrorKind::kIO,
                JoinPath(dir_, plan.cpg) + ": the new .cpg file does not check out");
}

void DbfTable::MarkCodepage(const std::string& name) {
  RequireExclusive("Marking the code page");
  const std::string codepage = core::CanonicalCodepage(name);
  const CodepageMarkPlan plan = PlanMark(codepage, /*create_cpg=*/false);
  const std::string h = MarkedHeader(header_, plan.mark);

  core::Commit commit(*fs_, dir_, name_);
  KeepFiles(commit, "set-codepage", file_->Size());
  File& staged = commit.Stage(name_);
  staged.WriteAt(0, h.data(), h.size());
  const uint64_t size = file_->Size();
  core::CopyRange(*file_, h.size(), size - h.size(), staged, h.size(),
                  path_ + ": the table file ended while copying it");
  std::string check(h.size(), '\0');
  check.resize(staged.ReadAt(0, check.data(), check.size()));
  if (staged.Size() != size || check != h)
    throw Error(ErrorKind::kIO, path_ + ": the new table file does not check out");
  DbfLayout L = ParseDbfHeader(path_, check, size);
  if (plan.by_cpg_only ? !MarkedCodepage(L).empty() : L.codepage != codepage)
    throw Error(ErrorKind::kIO,
                path_ + ": the new mark reads as " + L.codepage + ", not " + codepage);
  StageCpg(commit, plan, codepage);
  ReplaceFiles(commit);
}

}  // namespace engine::dbf
