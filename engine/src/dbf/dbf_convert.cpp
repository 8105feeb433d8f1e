// Converting a dBASE-family table's text into another code page
// (convert-codepage).
//
// The new table file is the old one record for record, deleted records
// too, with every character value (C, V) and the field names converted
// (core::Transcoder) and the header marking the new code page; binary
// fields keep their bytes.  A memo file is written anew as pack writes it,
// text memos (M) converted, the others (binary M, G, P, W, B) copied byte
// for byte; a .cpg file is rewritten (or, where only such a file can name
// the code page, made).  Every index file is rebuilt from the staged
// records, whose keys the conversion changes.  All of them are staged in
// one core::Commit and checked (record count and size, every memo pointer
// inside the new memo file, the mark the new header reads as, the .cpg
// text); THE COMMIT POINT is the rename of the commit journal inside
// core::Commit::Apply (see core/commit.h).  The old files are never
// written.
//
// Nothing is staged until every record has been converted without a
// problem: a byte the old code page does not define, a character the new
// one cannot hold (unless a replacement is given) or a value that no
// longer fits its field makes the step refuse, naming the first and
// counting them, and the table stays byte for byte as it was.  An index
// whose key or FOR expression holds non-ASCII text (a literal in the old
// code page) refuses it too: the rebuild keeps the expression's bytes,
// which would no longer match the converted records.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/codepages.h"
#include "core/commit.h"
#include "core/text_conversion.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_values.h"
#include "engine/error.h"

namespace engine::dbf {

struct DbfTable::Conversion {
  Conversion(ConvertReport& report, const std::optional<std::string>& replacement,
             CodepageMarkPlan mark_plan)
      : text(report, replacement), rep(report), plan(std::move(mark_plan)) {}
  core::TextConversion text;
  ConvertReport& rep;
  CodepageMarkPlan plan;
  std::string header;              // the new header (count filled in at the end)
  MemoWriter* memo_out = nullptr;  // null: a dry run
  bool changed = false;            // the current record's text changed
};

void DbfTable::RequireConvertible(const char* what) const {
  if (layout_.dbase2)
    throw Error(ErrorKind::kUnsupported, path_ + ": a dBASE II table has no code page mark");
  RequireSoundStructure(what);
  if (layout_.readable_records < layout_.header_records)
    throw Error(ErrorKind::kCorrupt,
                fmt::format("{}: cannot {}, the header counts {} records but the file holds "
                            "only {}",
                            path_, what, layout_.header_records, layout_.readable_records));
  if (uncounted_records_ > 0)
    throw Error(ErrorKind::kCorrupt,
                fmt::format("{}: cannot {}, the file holds {} more records after the {} of the "
                            "header's count",
                            path_, what, uncounted_records_, layout_.header_records),
                uncounted_read_ ? Remedy::kRepairCountsThemIn : Remedy::kNone);
  RequireSettledIndexes(what);
  for (const auto& ix : structure().indexes)
    for (const std::string* e : {&ix.Expression, &ix.ForExpression})
      if (!core::IsAscii(*e))
        throw Error(ErrorKind::kUnsupported,
                    path_ + ": cannot " + what + ": the index " + ix.Name +
                        (ix.File.empty() ? "" : " (" + ix.File + ")") + " has the expression \"" +
                        codec_->ToUtf8(*e) +
                        "\", whose text is in the table's code page; a rebuild keeps those bytes, "
                        "which would no longer match the converted records");
  xindex::CheckRebuildable(*fs_, MakeXTable(layout_));
}

void DbfTable::ConvertNames(Conversion& c, std::string* header) const {
  const size_t base = layout_.dbase7 ? 68 : 32, size = layout_.dbase7 ? 48 : 32;
  const size_t area = layout_.dbase7 ? 32 : 11;
  for (size_t i = 0; i < layout_.fields.size(); ++i) {
    const DbfField& f = layout_.fields[i];
    if (f.system) continue;
    const size_t cut = c.text.tc().from().IsUtf8() ? core::Utf8CutTail(f.raw_name) : 0;
    // A name ends with a NUL; some writers fill all 11 bytes of the old layout.
    const size_t room = std::max(area - 1, f.raw_name.size());
    std::string bytes;
    if (!c.text.Name(f.name, std::string_view(f.raw_name).substr(0, f.raw_name.size() - cut), room,
                     false, &bytes) ||
        bytes == f.raw_name)
      continue;
    const size_t at = base + i * size;
    std::memset(header->data() + at, 0, area);
    std::memcpy(header->data() + at, bytes.data(), bytes.size());
    ++c.rep.names;
  }
}

void DbfTable::ConvertCharField(Conversion& c, int64_t recno, const DbfField& f,
                                uint8_t* rec) const {
  uint8_t* p = rec + f.offset;
  const int width = f.length;
  const bool var = f.type == 'V';
  int end = var ? VarLength(layout_, f, rec) : width;
  if (!var)
    while (end > 0 && (p[end - 1] == ' ' || p[end - 1] == 0)) --end;
  const std::string_view stored(reinterpret_cast<const char*>(p), static_cast<size_t>(end));
  // A UTF-8 value cut by its field's width is converted without the broken end.
  const size_t cut = end == width && c.text.tc().from().IsUtf8() ? core::Utf8CutTail(stored) : 0;
  const std::string_view text = stored.substr(0, stored.size() - cut);
  std::string bytes;
  if (!c.text.Value(recno, f.name, text, static_cast<size_t>(width), &bytes)) return;
  c.rep.cut += cut > 0;
  if (bytes == text && cut == 0) return;
  const size_t len = bytes.size();
  const uint8_t pad = !var && end < width && p[end] == 0 ? 0 : ' ';
  std::memcpy(p, bytes.data(), len);
  if (!var) {
    std::memset(p + len, pad, static_cast<size_t>(width) - len);
  } else if (f.varlen_bit >= 0 && layout_.null_flags_index >= 0) {
    // A shorter varchar value says its length in its field's last byte.
    uint8_t& flags = rec[layout_.fields[layout_.null_flags_index].offset + f.varlen_bit / 8];
    const auto bit = static_cast<uint8_t>(1u << (f.varlen_bit % 8));
    if (len == static_cast<size_t>(width)) {
      flags = static_cast<uint8_t>(flags & ~bit);
    } else {
      std::memset(p + len, 0, static_cast<size_t>(width) - len);
      p[width - 1] = static_cast<uint8_t>(len);
      flags = static_cast<uint8_t>(flags | bit);
    }
  } else {
    std::memset(p + len, ' ', static_cast<size_t>(width) - len);
  }
  ++c.rep.values;
  c.changed = true;
}

void DbfTable::ConvertMemo(Conversion& c, int64_t recno, const DbfField& f, uint8_t* rec) {
  uint64_t block = 0;
  std::string problem;
  const bool zero = MemoPointerZeroPadded(f, rec);
  if (!MemoPointer(layout_, f, rec, &block, &problem)) {
    if (!problem.empty())
      throw Error(ErrorKind::kCorrupt,
                  fmt::format("{}: {} (record {}, field {})", path_, problem, recno, f.name));
    return;
  }
  const bool text = f.type == 'M' && !(layout_.vfp && (f.vfp_flags & 0x04));
  if (!text && !c.memo_out) return;  // a dry run: nothing to look at
  // Copied as the readers read it, as a pack copies it.
  MemoBlock m = ReadMemo(recno, f, block);
  if (m.unterminated)
    throw Error(ErrorKind::kCorrupt, "cannot convert the code page, " +
                                         UnterminatedMemoText(recno, f, block) +
                                         ", and its value cannot be told from what follows it");
  std::string bytes;
  if (text && m.type == 1 && c.text.Memo(recno, f.name, m.data, &bytes) && bytes != m.data) {
    ++c.rep.memos;
    c.changed = true;
    m.data = std::move(bytes);
  }
  if (c.memo_out) SetMemoPointer(layout_, f, rec, c.memo_out->Append(m.data, m.type), zero);
}

int64_t DbfTable::ConvertRecords(Conversion& c, SeqWriter* out) {
  const size_t reclen = static_cast<size_t>(layout_.record_length);
  std::string rec(reclen, '\0');
  auto* r = reinterpret_cast<uint8_t*>(rec.data());
  int64_t n = 0;
  ScanRaw(*file_, layout_, [&](int64_t recno, const uint8_t* src) {
    std::memcpy(r, src, reclen);
    c.changed = false;
    for (const auto& f : layout_.fields) {
      if (f.system) continue;
      if (f.memo)
        ConvertMemo(c, recno, f, r);
      else if ((f.type == 'C' || f.type == 'V') && !(layout_.vfp && (f.vfp_flags & 0x04)) &&
               !IsNullInRecord(layout_, f, r))
        ConvertCharField(c, recno, f, r);
    }
    c.rep.records += c.changed;
    if (out) out->Write(r, reclen);
    ++n;
    return true;
  });
  return n;
}

void DbfTable::FinishConversion(Conversion& c, core::Commit& commit, File& table, int64_t records) {
  core::PutLe32(c.header, 4, static_cast<uint32_t>(records));
  table.WriteAt(0, c.header.data(), c.header.size());
  if (c.memo_out) c.memo_out->Finish();
  DbfLayout L;
  CheckStagedTable(table, path_, layout_, records, &L);
  const std::string marked = MarkedCodepage(L);
  if (c.plan.by_cpg_only ? !marked.empty() : marked != c.rep.to)
    throw Error(ErrorKind::kIO, path_ + ": the new header marks " +
                                    (marked.empty() ? std::string("no code page") : marked) +
                                    ", not " + c.rep.to);
  if (c.memo_out) CheckStagedMemoPointers(table, L, MemoFields(), *c.memo_out);
  xindex::RebuildIndexes(*fs_, MakeXTable(L), records, IndexScan(table, L), commit);
  StageCpg(commit, c.plan, c.rep.to);
}

ConvertReport DbfTable::ConvertCodepage(const std::string& to, const ConvertOptions& options) {
  if (!options.dry_run) RequireExclusive("Converting the code page");
  RequireConvertible("convert its code page");
  ConvertReport rep;
  rep.to = core::CanonicalCodepage(to);
  rep.from = options.from.empty() ? codepage_.codepage : core::CanonicalCodepage(options.from);
  rep.from_source = options.from.empty() ? codepage_.source : "option";
  Conversion c(rep, options.replacement, PlanMark(rep.to, /*create_cpg=*/true));
  rep.mark = c.plan.by_cpg_only ? "no mark (byte 29 is 0)" : [&] {
    char b[16];
    std::snprintf(b, sizeof b, "byte 0x%02X", c.plan.mark.byte);
    return std::string(b) + (layout_.dbase7 ? ", driver " + c.plan.mark.driver_name : "");
  }();
  rep.cpg = c.plan.cpg;
  rep.cpg_created = !c.plan.cpg.empty() && cpg_.name.empty();
  const std::string marked = MarkedCodepage(layout_);
  if (rep.from == rep.to && (c.plan.by_cpg_only ? marked.empty() : marked == rep.to) &&
      (c.plan.cpg.empty() || cpg_.codepage == rep.to)) {
    rep.nothing_to_do = true;
    return rep;
  }
  rep.files.push_back(path_);
  if (layout_.memo_kind != MemoKind::kNone) rep.files.push_back(JoinPath(dir_, MemoTargetName()));
  for (const auto& f : index_files_) rep.files.push_back(JoinPath(dir_, f));
  if (!rep.cpg.empty()) rep.files.push_back(JoinPath(dir_, rep.cpg));
  if (codepage_.source == "setting" && options.from.empty())
    rep.notes.push_back("the alias's CODEPAGE setting names " + rep.from + ": it must name " +
                        rep.to + " from now on (or nothing), or the table is read as " + rep.from);
  if (c.plan.by_cpg_only)
    rep.notes.push_back("a dBASE header cannot mark " + rep.to + ": only " + rep.cpg +
                        " names it, and programs that read only the header see no mark");

  c.header = MarkedHeader(NewHeader(0), c.plan.mark);
  ConvertNames(c, &c.header);
  if (options.dry_run) {
    ConvertRecords(c, nullptr);
    return rep;
  }
  core::Commit commit(*fs_, dir_, name_, file_.get());
  KeepFiles(commit, "convert-codepage", FilesBytes(*fs_, dir_, TableFiles()));
  File& table = commit.Stage(name_);
  std::unique_ptr<MemoWriter> memo_out;
  if (layout_.memo_kind != MemoKind::kNone) {
    memo_out = NewMemoWriter(commit.Stage(MemoTargetName()));
    c.memo_out = memo_out.get();
  }
  SeqWriter out(table);
  out.Write(c.header);
  const int64_t records = ConvertRecords(c, &out);
  if (rep.problem_count > 0) throw c.text.Refusal(path_);
  out.Write("\x1A", 1);
  out.Flush();
  FinishConversion(c, commit, table, records);
  ReplaceFiles(commit, /*forget_codepage=*/true);
  return rep;
}

}  // namespace engine::dbf
