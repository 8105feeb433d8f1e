// Zap, pack and reindex of a dBASE-family table.
//
// Each builds the new table file (and memo file, and, through
// xindex::RebuildIndexes, the index files) beside the old ones as files
// staged in one core::Commit, checks the staged files (record count, file
// size for that count and record length, every memo pointer inside the new
// memo file), and then applies the commit.  THE COMMIT POINT is the rename
// of the commit journal inside core::Commit::Apply (see core/commit.h):
// before it the old table stands untouched and the staged files are thrown
// away; after it the new files are the table, and an interrupted roll
// forward is finished by the next open.  The old files are never written.
//
// Every index file of the table (the list the open settled) is rebuilt in
// that same commit.  While the list is uncertain, or (zap, pack) while an
// index cannot be rebuilt, a step refuses before it stages anything: a
// record change with a stale index left behind is what they must not do.
// Reindex rebuilds what it can, then reports what it could not.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "catalog/keep_policy.h"
#include "core/background_file.h"
#include "core/byte_order.h"
#include "core/commit.h"
#include "core/drop_behind.h"
#include "core/generations.h"
#include "core/names.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_values.h"
#include "engine/error.h"

namespace engine::dbf {
namespace {

constexpr size_t kMemoWindowBytes = size_t{1} << 20;

}  // namespace

void DbfTable::CheckStagedTable(File& f, const std::string& what, const DbfLayout& old,
                                int64_t records, DbfLayout* out) {
  uint64_t size = f.Size();
  DbfLayout L = ReadDbfHeader(f, what, size);
  uint64_t expect = static_cast<uint64_t>(L.RecordOffset(records)) + 1;
  if (L.header_length != old.header_length || L.header_records != records ||
      L.readable_records != records || L.record_length != old.record_length ||
      L.fields.size() != old.fields.size() || size != expect)
    throw Error(ErrorKind::kIO,
                fmt::format("{}: the new table file does not check out ({} records, {} "
                            "bytes; expected {} records, {} bytes)",
                            what, L.header_records, size, records, expect));
  *out = L;
}

std::string DbfTable::NewHeader(int64_t records) const {
  std::string h = header_;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  int year = tm.tm_year + 1900;
  h[1] = static_cast<char>(layout_.foxpro ? year % 100 : year - 1900);
  h[2] = static_cast<char>(tm.tm_mon + 1);
  h[3] = static_cast<char>(tm.tm_mday);
  core::PutLe32(h, 4, static_cast<uint32_t>(records));
  return h;
}

std::string DbfTable::MemoTargetName() const {
  if (!memo_name_.empty()) return memo_name_;
  return CompanionTargetName(layout_.memo_kind == MemoKind::kFpt ? ".fpt" : ".dbt");
}

std::string DbfTable::CompanionTargetName(const std::string& ext) const {
  const std::string own = core::ExtensionOf(name_);
  const bool lower = !own.empty() && own[1] >= 'a' && own[1] <= 'z';
  return core::StemOf(name_) + (lower ? core::LowerAscii(ext) : core::UpperAscii(ext));
}

void DbfTable::ReplaceFiles(core::Commit& commit, bool forget_codepage) {
  commit.ApplyThen([&] {
    if (forget_codepage) options_.codepage.clear();
    auto f = commit.TakeFile(name_);
    if (!f) throw Error(ErrorKind::kIO, path_ + ": the new table file went missing");
    file_ = std::move(f);
    locks_.Adopt(commit);
    Load();
  });
  step_notes_ = catalog::CommitNotes(commit, path_);
}

std::vector<std::string> DbfTable::TableFiles() const {
  std::vector<std::string> files = {name_};
  if (!memo_name_.empty()) files.push_back(memo_name_);
  for (const auto& f : index_files_) files.push_back(f);
  return files;
}

void DbfTable::KeepFiles(core::Commit& commit, const char* step, uint64_t room) {
  step_notes_.clear();
  catalog::KeepRequest request;
  request.step = step;
  request.table_files = TableFiles();
  request.records = layout_.readable_records;
  if (counted_) request.deleted = st_.deleted_records;
  request.room = room;
  catalog::KeepReplacedFiles(commit, *fs_, dir_, name_, dir_files_, options_, std::move(request));
}

// The bytes the table's files take now: what a step that rewrites them all
// writes at most.
uint64_t FilesBytes(FileSystem& fs, const std::string& dir, const std::vector<std::string>& files) {
  uint64_t bytes = 0;
  for (const auto& f : files) {
    FileStat st;
    if (fs.Stat(JoinPath(dir, f), &st)) bytes += st.size;
  }
  return bytes;
}

void DbfTable::RequireSoundStructure(const char* what) const {
  // Reading is tolerant of a damaged header; a rewrite would make the
  // damage permanent (fields lost, records cut at the wrong length).  Where
  // the file has shown the right length, repair mends the header.
  if (layout_.fields_length != layout_.header_record_length)
    throw Error(ErrorKind::kCorrupt,
                fmt::format("{}: cannot {}, the header gives a record length of {} but its "
                            "fields add up to {} (the header is damaged)",
                            path_, what, layout_.header_record_length, layout_.fields_length),
                layout_.record_length_from_file ? Remedy::kRepairMendsIt : Remedy::kNone);
  // Every record would be rewritten one byte off.
  if (HeaderLengthOneShort())
    throw Error(ErrorKind::kCorrupt,
                path_ + ": cannot " + what +
                    ", the header length ends one byte before the field list's end mark "
                    "(the header is damaged)");
}

void DbfTable::RequireSettledIndexes(const char* what) const {
  if (index_blockers_.empty()) return;
  std::string text = path_ + ": cannot " + what + ": " + index_blockers_.front();
  for (size_t i = 1; i < index_blockers_.size(); ++i) text += "; " + index_blockers_[i];
  throw Error(ErrorKind::kInvalid, text);
}

void DbfTable::Zap() {
  RequireExclusive("Zap");
  if (layout_.dbase2)
    throw Error(ErrorKind::kUnsupported, path_ + ": dBASE II tables cannot be zapped");
  RequireSoundStructure("zap");
  RequireSettledIndexes("zap");
  xindex::CheckRebuildable(*fs_, MakeXTable(layout_));
  core::Commit commit(*fs_, dir_, name_, file_.get());
  KeepFiles(commit, "zap", uint64_t{64} * 1024);
  File& table = commit.Stage(name_);
  std::string h = NewHeader(0);
  h += '\x1A';
  table.WriteAt(0, h.data(), h.size());
  if (layout_.memo_kind != MemoKind::kNone) {
    File& memo = commit.Stage(MemoTargetName());
    std::unique_ptr<MemoWriter> w = NewMemoWriter(memo);
    w->Finish();
    if (memo.Size() != MemoHeaderBytes(layout_.memo_kind, w->block_size()))
      throw Error(ErrorKind::kIO, path_ + ": the new memo file does not check out");
  }
  DbfLayout L;
  CheckStagedTable(table, path_, layout_, 0, &L);
  xindex::RecordScan none = [](const std::function<bool(int64_t, const uint8_t*)>&) {};
  xindex::RebuildIndexes(*fs_, MakeXTable(L), 0, none, commit);
  ReplaceFiles(commit);
}

std::unique_ptr<MemoWriter> DbfTable::NewMemoWriter(File& memo) const {
  uint32_t bs = memo_ ? memo_->block_size() : (layout_.memo_kind == MemoKind::kFpt ? 64 : 512);
  return std::make_unique<MemoWriter>(memo, layout_.memo_kind, bs,
                                      memo_ ? memo_->header() : std::string(), core::StemOf(name_));
}

void DbfTable::RequirePackable() const {
  if (layout_.dbase2)
    throw Error(ErrorKind::kUnsupported, path_ + ": dBASE II tables cannot be packed");
  RequireSoundStructure("pack");
  if (layout_.readable_records < layout_.header_records)
    throw Error(ErrorKind::kCorrupt,
                fmt::format("{}: cannot pack, the header counts {} records but the file "
                            "holds only {}",
                            path_, layout_.header_records, layout_.readable_records));
  if (uncounted_records_ > 0)
    throw Error(ErrorKind::kCorrupt,
                fmt::format("{}: cannot pack, the file holds {} more records after the {} of the "
                            "header's count, and packing would drop them",
                            path_, uncounted_records_, layout_.header_records),
                uncounted_read_ ? Remedy::kRepairCountsThemIn : Remedy::kNone);
  RequireSettledIndexes("pack");
}

std::vector<const DbfField*> DbfTable::MemoFields() const {
  std::vector<const DbfField*> memo_list;
  for (const auto& f : layout_.fields)
    if (!f.system && f.memo) memo_list.push_back(&f);
  return memo_list;
}

int64_t DbfTable::CopyLiveRecords(File& src, SeqWriter& out) {
  // Runs of live records go out as they are.
  int64_t kept = 0;
  const size_t reclen = static_cast<size_t>(layout_.record_length);
  ScanChunks(src, layout_, [&](int64_t, int64_t n, const uint8_t* recs) {
    int64_t run = 0;
    for (int64_t i = 0; i <= n; ++i) {
      if (i < n && recs[i * reclen] != '*') {
        ++run;
        continue;
      }
      if (run) out.Write(recs + (i - run) * reclen, static_cast<size_t>(run) * reclen);
      kept += run;
      run = 0;
    }
  });
  return kept;
}

int64_t DbfTable::CopyLiveRecordsWithMemos(File& src, SeqWriter& out,
                                           const std::vector<const DbfField*>& memo_list,
                                           MemoWriter& memo_out) {
  // Every kept memo is copied as the readers read it; one that cannot be
  // read soundly (verify's damage: a pointer outside the file, a dBASE III
  // memo without its end mark) stops the pack before anything counts.
  int64_t kept = 0;
  const size_t reclen = static_cast<size_t>(layout_.record_length);
  std::string rec(reclen, '\0');
  ScanRaw(src, layout_, [&](int64_t recno, const uint8_t* from) {
    if (from[0] == '*') return true;
    std::memcpy(rec.data(), from, reclen);
    auto* r = reinterpret_cast<uint8_t*>(rec.data());
    for (const DbfField* f : memo_list) {
      uint64_t block = 0;
      std::string problem;
      bool zero = MemoPointerZeroPadded(*f, r);
      if (MemoPointer(layout_, *f, r, &block, &problem)) {
        MemoBlock m = ReadMemo(recno, *f, block);
        if (m.unterminated)
          throw Error(ErrorKind::kCorrupt,
                      "cannot pack, " + UnterminatedMemoText(recno, *f, block) +
                          ", and its value cannot be told from what follows it");
        SetMemoPointer(layout_, *f, r, memo_out.Append(m.data, m.type), zero);
      } else if (!problem.empty()) {
        throw Error(ErrorKind::kCorrupt,
                    fmt::format("{}: {} (record {}, field {})", path_, problem, recno, f->name));
      }
    }
    out.Write(rec.data(), reclen);
    ++kept;
    return true;
  });
  return kept;
}

void DbfTable::CheckStagedMemoPointers(File& table, const DbfLayout& L,
                                       const std::vector<const DbfField*>& memo_list,
                                       const MemoWriter& memo_out) const {
  const uint64_t next = memo_out.next_free();
  const uint64_t first =
      MemoHeaderBytes(layout_.memo_kind, memo_out.block_size()) / memo_out.block_size();
  ScanRaw(table, L, [&](int64_t recno, const uint8_t* r) {
    for (const DbfField* f : memo_list) {
      uint64_t block = 0;
      if (MemoPointer(L, *f, r, &block) && (block < first || block >= next))
        throw Error(
            ErrorKind::kIO,
            fmt::format("{}: the new memo pointer of record {} does not check out", path_, recno));
    }
    return true;
  });
}

void DbfTable::Pack() {
  RequireExclusive("Pack");
  RequirePackable();
  xindex::CheckRebuildable(*fs_, MakeXTable(layout_));
  core::Commit commit(*fs_, dir_, name_, file_.get());
  KeepFiles(commit, "pack", FilesBytes(*fs_, dir_, TableFiles()));
  File& table = commit.Stage(name_);
  // The new files are written by threads of their own, each file's pieces
  // in order, while this one reads and copies.
  auto table_writes = std::make_unique<core::BackgroundWrites>(table);
  std::unique_ptr<core::BackgroundWrites> memo_writes;
  std::unique_ptr<MemoWriter> memo_out;
  if (layout_.memo_kind != MemoKind::kNone) {
    memo_writes = std::make_unique<core::BackgroundWrites>(commit.Stage(MemoTargetName()));
    memo_out = NewMemoWriter(*memo_writes);
  }
  const std::vector<const DbfField*> memo_list = MemoFields();
  // The memos are read in record order, mostly ascending through the file:
  // a read window turns two small reads per memo into a few large ones.
  // The open is exclusive, so the memo file does not change meanwhile.
  // The old files are read once while their replacements are written:
  // what was read leaves the cache at once, so the new files' pages take
  // the memory the old ones held (a system that must find memory it has
  // not used yet for every page written takes several times as long).
  // The commit reloads the table, which replaces memo_: the scope only
  // turns the window off on the reader it turned it on for.
  struct WindowScope {
    const std::unique_ptr<MemoReader>& owner;
    MemoReader* m;
    ~WindowScope() {
      if (m && owner.get() == m) m->SetReadWindow(0);
    }
  } window{memo_, memo_list.empty() ? nullptr : memo_.get()};
  if (window.m) window.m->SetReadWindow(kMemoWindowBytes, /*drop_behind=*/true);

  SeqWriter out(*table_writes);
  out.Write(NewHeader(0));  // the count is written once the records are
  core::DropBehindReads old_table(*file_);
  const int64_t kept = memo_list.empty()
                           ? CopyLiveRecords(old_table, out)
                           : CopyLiveRecordsWithMemos(old_table, out, memo_list, *memo_out);
  out.Write("\x1A", 1);
  out.Flush();
  std::string h = NewHeader(kept);
  table_writes->WriteAt(0, h.data(), h.size());
  if (memo_out) memo_out->Finish();
  table_writes->Finish();
  if (memo_writes) memo_writes->Finish();

  // Check what was staged before anything is committed.
  DbfLayout L;
  CheckStagedTable(table, path_, layout_, kept, &L);
  if (memo_out) CheckStagedMemoPointers(table, L, memo_list, *memo_out);
  xindex::RebuildIndexes(*fs_, MakeXTable(L), kept, IndexScan(table, L), commit);
  ReplaceFiles(commit);
}

void DbfTable::Restore(const std::string& id) {
  RequireExclusive("Restore");
  core::Commit commit(*fs_, dir_, name_, file_.get());
  core::StageRestore(commit, *fs_, dir_, name_, id);
  KeepFiles(commit, "restore", 0);
  commit.ApplyThen([&] {
    if (auto f = commit.TakeFile(name_)) file_ = std::move(f);
    locks_.Adopt(commit);
    Load();
  });
  step_notes_ = catalog::CommitNotes(commit, path_);
}

void DbfTable::Reindex() {
  RequireExclusive("Reindex");
  // A production index that the header names but that is gone cannot be
  // rebuilt (its tags are unknown); the other index files are, and then the
  // step says what it could not do instead of reporting a full rebuild.
  const std::string missing_production = missing_production_;  // Load() below resets it
  auto missing = [&] {
    return Error(ErrorKind::kNotFound, missing_production + "; its tags cannot be rebuilt");
  };
  RequireSettledIndexes("reindex");
  if (index_files_.empty()) {
    if (!missing_production.empty()) throw missing();
    return;  // nothing to rebuild
  }
  RequireSoundStructure("reindex");
  // Index entries for records beyond the header's count would point other
  // programs at records they do not know.
  if (uncounted_read_)
    throw Error(ErrorKind::kCorrupt,
                fmt::format("{}: cannot reindex, the file holds {} more records after the {} of "
                            "the header's count",
                            path_, uncounted_records_, layout_.header_records),
                Remedy::kRepairCountsThemIn);
  core::Commit commit(*fs_, dir_, name_, file_.get());
  std::vector<std::string> not_rebuilt;
  xindex::RebuildIndexes(*fs_, MakeXTable(layout_), layout_.readable_records,
                         IndexScan(*file_, layout_), commit, &not_rebuilt);
  commit.ApplyThen([&] {
    locks_.Adopt(commit);
    Load();
  });
  if (!not_rebuilt.empty()) {
    std::string text = not_rebuilt.front();
    for (size_t i = 1; i < not_rebuilt.size(); ++i) text += "; " + not_rebuilt[i];
    if (!missing_production.empty()) text += "; " + missing_production;
    throw Error(ErrorKind::kUnsupported, text + " (the other index files were rebuilt)");
  }
  if (!missing_production.empty()) throw missing();
}

}  // namespace engine::dbf
