// Zap, reindex and the code page conversion of a Paradox table (px_table.h),
// and the index builds they and repair share.
//
// Each step builds its new files (the table file where the records change
// or must be put in key order, the .PX, the secondary .X/.Y files, the .MB)
// as files staged beside their targets in one core::Commit, and applies the
// commit.  THE COMMIT POINT is the rename of the commit journal inside
// Commit::Apply(): before it the old files stand untouched, after it the
// new set is the table (finished by the next open if the process dies).
// The old files are never written.
#include <algorithm>
#include <cstring>

#include "catalog/keep_policy.h"
#include "core/codepages.h"
#include "core/copy_range.h"
#include "core/generations.h"
#include "core/names.h"
#include "core/text_conversion.h"
#include "core/work.h"
#include "engine/error.h"
#include "paradox/px_blob.h"
#include "paradox/px_convert.h"
#include "paradox/px_scramble.h"
#include "paradox/px_table.h"
#include "sort/sorter.h"

namespace engine::paradox {

// A secondary index being rebuilt: its sort order, its sorter (sort key,
// position of the record, the X record as payload) and whether its alpha
// values so far hold only characters every collation orders alike.
struct ParadoxTable::XBuild {
  const SecondaryIndex* ix = nullptr;
  std::vector<KeyPart> key;
  int sort_len = 0;
  std::unique_ptr<sort::KeySorter> sorter;
  bool plain = true;
  std::vector<uint8_t> xrec, sort_key;
  std::vector<uint8_t> header;  // of the new data file
};

void ParadoxTable::Zap() {
  RequireExclusive("zap");
  core::Commit commit(*fs_, dir_, name_, file_.get());
  KeepFiles(commit, "zap", uint64_t{64} * 1024);
  std::vector<uint8_t> db = h_.raw;
  PatchCounts(&db, 0, 0, 0, 0, 0, 0);
  Stage(commit, name_, db);
  if (h_.file_type == kKeyedDb)
    Stage(commit, PxTarget(), BuildTree(PxHeader(), KeySize(), PxBlockSize(), {}));
  for (const auto& ix : sec_) {
    Stage(commit, ix.x_file,
          BuildDataFile(ix.x.raw, ix.x.record_size, ix.x.block_size, {}, nullptr));
    Header y = YHeader(ix);
    Stage(commit, YTarget(ix), BuildTree(y.raw, y.record_size - 6, y.block_size, {}));
  }
  if (!mb_file_.empty()) {
    std::vector<uint8_t> mb = EmptyMbHeader();
    if (const uint32_t key = HeaderKey(h_.raw)) ScrambleBlob(key, mb.data(), mb.size());
    Stage(commit, mb_file_, mb);
  }
  Finish(commit);
}

void ParadoxTable::Restore(const std::string& id) {
  RequireExclusive("restore");
  core::Commit commit(*fs_, dir_, name_, file_.get());
  core::StageRestore(commit, *fs_, dir_, name_, id);
  KeepFiles(commit, "restore", 0);
  Finish(commit);
}

void ParadoxTable::Pack() {
  throw Error(ErrorKind::kUnsupported,
              path_ + ": Paradox tables cannot be packed (they have no deleted records)");
}

// The table file is written anew (in a scratch file first) with the
// remains after the live records, and staged in key order with the
// index files rebuilt from it, as reindex stages a table out of order.
int64_t ParadoxTable::Recall(const RecallRequest& request) {
  if (request.salvage.empty() || !request.records.empty() || !request.for_expression.empty() ||
      request.all)
    throw Error(ErrorKind::kUnsupported, path_ + ": a Paradox table marks no record deleted",
                Remedy::kRecallSalvagesRemains);
  RequireExclusive("recall records into");
  auto mb = OpenMb();
  const RemainsInput in = RemainsOf(mb.get());
  int64_t others = 0;
  std::vector<FoundRemain> chosen = FindRemains(in, request.salvage, &others);
  RequireRecallable(in, chosen);
  std::vector<std::string> notes;
  ScratchCopy scratch(*fs_, core::WorkScratchDir(options_.work));
  WriteWithRemains(in, &chosen, scratch.file(), &notes);
  core::Commit commit(*fs_, dir_, name_, file_.get());
  KeepFiles(commit, "recall", scratch.file().Size() * 2);
  if (!StageIndexes(commit, &scratch.file()))
    core::CopyRange(scratch.file(), 0, scratch.file().Size(), commit.Stage(name_), 0,
                    path_ + ": the new table file changed while it was staged");
  Finish(commit);
  if (others > 0)
    notes.push_back(path_ + ": the table file was written anew; the " + std::to_string(others) +
                    " other remain" + (others == 1 ? "" : "s") +
                    " of removed records it held are kept only in the earlier generation");
  step_notes_.insert(step_notes_.end(), notes.begin(), notes.end());
  return static_cast<int64_t>(chosen.size());
}

// The new index files (and, where the records are out of key order, the
// new table file) are written as the records stream by: every sort goes
// through the engine's key sorter, within its memory budget (spilling
// sorted runs to temporary files beyond it), so the table is never held
// in memory.  The bytes are those an in-memory build gives: records of
// equal keys keep their order.
void ParadoxTable::Reindex() {
  RequireExclusive("reindex");
  core::Commit commit(*fs_, dir_, name_, file_.get());
  StageIndexes(commit);
  Finish(commit);
}

// The new table file is built in a scratch file first (px_convert.h
// converts its records in place, and a copy of the blob file takes the
// converted memos), since the index rebuild writes it again in key order
// where the converted keys no longer are; then staged with every index
// file, the secondary data files under headers converted as the table's.
ConvertReport ParadoxTable::ConvertCodepage(const std::string& to, const ConvertOptions& o) {
  if (!o.dry_run) RequireExclusive("convert the code page of");
  ConvertReport rep;
  rep.to = core::CanonicalCodepage(to);
  const int number = CodepageNumber(rep.to);
  if (number == 0)
    throw Error(ErrorKind::kUnsupported, path_ +
                                             ": a Paradox header names its code page by a DOS "
                                             "or Windows code page number, and " +
                                             rep.to + " has none");
  if (!h_.has_data_header)
    throw Error(ErrorKind::kUnsupported,
                path_ + ": a " + VersionText(h_.version) + " table has no code page field");
  rep.from = core::CanonicalCodepage(o.from.empty() ? st_.codepage : o.from);
  rep.from_source = o.from.empty() ? st_.codepage_source : "option";
  rep.mark = "code page field " + std::to_string(number);
  if (rep.from == rep.to && h_.code_page == number) {
    rep.nothing_to_do = true;
    return rep;
  }
  const bool memos = std::any_of(h_.fields.begin(), h_.fields.end(),
                                 [](const FieldDesc& f) { return f.type == kMemo; });
  rep.files.push_back(path_);
  if (memos && !mb_file_.empty()) rep.files.push_back(MbPath());
  for (const auto& p : IndexFiles()) rep.files.push_back(p);
  if (st_.codepage_source == "setting" && o.from.empty())
    rep.notes.push_back("the alias's CODEPAGE setting names " + rep.from + ": it must name " +
                        rep.to + " from now on (or nothing), or the table is read as " + rep.from);
  core::TextConversion c(rep, o.replacement);
  const std::vector<uint8_t> header = ConvertedHeader(h_, number, c, true);
  std::vector<std::vector<uint8_t>> x_headers;
  for (const auto& ix : sec_)
    x_headers.push_back(rep.problem_count == 0 ? ConvertedHeader(ix.x, number, c, false)
                                               : ix.x.raw);
  auto mb = OpenMb();
  if (o.dry_run) {
    RecordConverter conv(h_, names_, mb.get(), MbPath(), nullptr, 0, c);
    ConvertTableBlocks(*file_, h_, path_, header, conv, rep, nullptr);
    return rep;
  }
  core::Commit commit(*fs_, dir_, name_, file_.get());
  KeepFiles(commit, "convert-codepage", file_->Size() + (mb ? mb->Size() : 0));
  // The blob file as stored (scrambled, where the table is protected and
  // the file follows it), the converted memos written into it in place.
  File* mb_out = nullptr;
  uint32_t mb_key = 0;
  if (memos && mb) {
    auto stored = fs_->Open(JoinPath(dir_, mb_file_), OpenMode::kRead);
    const uint32_t key = HeaderKey(h_.raw);
    if (key && BlobFileIsScrambled(*stored, key)) mb_key = key;
    mb_out = &commit.Stage(mb_file_);
    core::CopyRange(*stored, 0, stored->Size(), *mb_out, 0,
                    MbPath() + ": the file ended while copying it");
  }
  RecordConverter conv(h_, names_, mb.get(), MbPath(), mb_out, mb_key, c);
  if (InKeyOrderConverted(c.tc())) {
    File& out = commit.Stage(name_);
    ConvertTableBlocks(*file_, h_, path_, header, conv, rep, &out);
    if (rep.problem_count > 0) throw c.Refusal(path_);
    if (ReadHeader(out, path_).code_page != number ||
        StageIndexes(commit, &out, &header, &x_headers))
      throw Error(ErrorKind::kIO, path_ + ": the new table file does not check out");
  } else {
    // The index rebuild writes the table again, in the new key order.
    ScratchCopy converted(*fs_, core::WorkScratchDir(options_.work));
    ConvertTableBlocks(*file_, h_, path_, header, conv, rep, &converted.file());
    if (rep.problem_count > 0) throw c.Refusal(path_);
    if (!StageIndexes(commit, &converted.file(), &header, &x_headers))
      throw Error(ErrorKind::kIO, path_ + ": the converted records were not put in key order");
  }
  Finish(commit, /*forget_codepage=*/true);
  return rep;
}

bool ParadoxTable::InKeyOrderConverted(const core::Transcoder& tc) const {
  if (h_.file_type != kKeyedDb || tc.identity()) return true;
  const auto order = CoalesceKeyParts(LeadingKeyParts(h_, h_.key_fields));
  DataFileReader table(*file_, h_, path_);
  std::vector<uint8_t> prev(static_cast<size_t>(h_.record_size)), rec(prev.size());
  bool first = true;
  while (const uint8_t* r = table.Next()) {
    std::memcpy(rec.data(), r, rec.size());
    ConvertKeyFields(h_, tc, rec.data());
    if (!first && CompareKeys(order, prev.data(), rec.data()) > 0) return false;
    prev.swap(rec);
    first = false;
  }
  return true;
}

bool ParadoxTable::StageIndexes(core::Commit& commit, File* source,
                                const std::vector<uint8_t>* db_header,
                                const std::vector<std::vector<uint8_t>>* x_headers) {
  bool data_staged = false;
  const int rs = h_.record_size;
  const size_t budget = core::WorkSortBudget(options_.work);
  std::vector<XBuild> xbuilds = XBuilds(budget, x_headers);
  File& src = source ? *source : *file_;
  DataFileReader table(src, h_, path_);
  if (h_.file_type == kKeyedDb) {
    auto parts = LeadingKeyParts(h_, h_.key_fields);
    const auto order = CoalesceKeyParts(parts);
    const int ks = KeySize();
    // Hoping the records are in key order (they normally are): the
    // secondary indexes are fed as the records stand.
    std::vector<TreeEntry> leaves;
    std::vector<uint8_t> prev(static_cast<size_t>(rs));
    bool sorted = true, plain = true;
    uint64_t i = 0;
    int blk = 0, pos = 0;
    while (const uint8_t* rec = table.Next(&blk, &pos)) {
      if (i > 0 && sorted && CompareKeys(order, rec, prev.data()) < 0) sorted = false;
      if (plain) plain = PlainAlphaRecord(parts, rec);
      std::memcpy(prev.data(), rec, static_cast<size_t>(rs));
      if (sorted) {
        if (pos == 0) leaves.push_back({std::vector<uint8_t>(rec, rec + ks), blk, 0});
        ++leaves.back().count;
        FeedX(xbuilds, rec, i, blk, pos);
      }
      ++i;
    }
    if (!sorted) {
      if (!ByteOrderIsCollation(h_.key_fields) && !plain)
        throw Error(ErrorKind::kUnsupported,
                    path_ +
                        ": the records are out of key order, and their alpha keys sort under the "
                        "sort order \"" +
                        h_.sort_name + "\", which the engine cannot reproduce");
      // The table is written anew in key order (half the budget for its
      // sort, half for the secondary indexes that are fed from it).
      xbuilds.clear();
      xbuilds = XBuilds(budget / 2, x_headers);
      leaves.clear();
      const int sort_len = KeySortLength(order);
      sort::KeySorter sorter(*fs_, core::WorkScratchDir(options_.work), SortSpec(sort_len),
                             budget / 2, static_cast<size_t>(rs));
      sorter.Reserve(table.records());
      DataFileReader again(src, h_, path_);
      std::vector<uint8_t> key(static_cast<size_t>(sort_len));
      uint64_t seq = 0;
      while (const uint8_t* rec = again.Next()) {
        KeySortBytes(order, rec, key.data());
        sorter.Add(key.data(), key.size(), static_cast<int64_t>(++seq), rec);
      }
      sorter.Finish(false);
      DataFileWriter out(commit.Stage(name_), db_header ? *db_header : h_.raw, rs, h_.block_size);
      uint64_t at = 0;
      while (const uint8_t* e = sorter.NextBytes()) {
        const uint8_t* rec = e + sort_len + 8;
        out.Add(rec, &blk, &pos);
        if (pos == 0) leaves.push_back({std::vector<uint8_t>(rec, rec + ks), blk, 0});
        ++leaves.back().count;
        FeedX(xbuilds, rec, at++, blk, pos);
      }
      out.Finish();
      data_staged = true;
    }
    Stage(commit, PxTarget(), BuildTree(PxHeader(), ks, PxBlockSize(), leaves));
  } else {
    uint64_t i = 0;
    int blk = 0, pos = 0;
    while (const uint8_t* rec = table.Next(&blk, &pos)) FeedX(xbuilds, rec, i++, blk, pos);
  }
  const uint64_t n = table.records();
  for (XBuild& xb : xbuilds) WriteSecondary(commit, xb, n);
  return data_staged;
}

sort::KeyForm ParadoxTable::SortSpec(int length) { return {static_cast<size_t>(length), {}}; }

std::vector<ParadoxTable::XBuild> ParadoxTable::XBuilds(
    size_t budget, const std::vector<std::vector<uint8_t>>* headers) const {
  std::vector<XBuild> out;
  size_t weights = 0;
  for (const auto& ix : sec_) {
    XBuild xb;
    xb.ix = &ix;
    xb.header = headers ? (*headers)[out.size()] : ix.x.raw;
    // The order the index is kept in: as the file has it now where that
    // tells more than the header (case-insensitive), and never a byte
    // order that the table's collation might not share.
    xb.key = CoalesceKeyParts(KeyOrderOf(ix));
    xb.sort_len = KeySortLength(xb.key);
    xb.xrec.resize(static_cast<size_t>(ix.x.record_size));
    xb.sort_key.resize(static_cast<size_t>(xb.sort_len));
    weights += static_cast<size_t>(xb.sort_len + 8 + ix.x.record_size);
    out.push_back(std::move(xb));
  }
  for (XBuild& xb : out) {
    const size_t w =
        static_cast<size_t>(xb.sort_len) + 8 + static_cast<size_t>(xb.ix->x.record_size);
    const size_t share = static_cast<size_t>(static_cast<double>(budget) * static_cast<double>(w) /
                                             static_cast<double>(weights));
    xb.sorter = std::make_unique<sort::KeySorter>(*fs_, core::WorkScratchDir(options_.work),
                                                  SortSpec(xb.sort_len), share,
                                                  static_cast<size_t>(xb.ix->x.record_size));
    xb.sorter->Reserve(static_cast<uint64_t>(st_.live_records));
  }
  return out;
}

void ParadoxTable::FeedX(std::vector<XBuild>& xbuilds, const uint8_t* rec, uint64_t i, int blk,
                         int pos) const {
  for (XBuild& xb : xbuilds) {
    MakeXRecord(*xb.ix, h_, rec, static_cast<int64_t>(i + 1), blk, pos, xb.xrec.data());
    if (xb.plain) xb.plain = PlainAlphaRecord(xb.ix->x_key, xb.xrec.data());
    KeySortBytes(xb.key, xb.xrec.data(), xb.sort_key.data());
    xb.sorter->Add(xb.sort_key.data(), xb.sort_key.size(), static_cast<int64_t>(i + 1),
                   xb.xrec.data());
  }
}

void ParadoxTable::WriteSecondary(core::Commit& commit, XBuild& xb, uint64_t n) {
  const SecondaryIndex& ix = *xb.ix;
  const int xrs = ix.x.record_size;
  xb.sorter->Finish(false);
  const Error cannot(ErrorKind::kUnsupported,
                     JoinPath(dir_, ix.x_file) +
                         ": the index orders alpha values under the sort order \"" + h_.sort_name +
                         "\", which the engine cannot reproduce for these values");
  std::unique_ptr<File> old_file;
  std::unique_ptr<DataFileReader> old;
  int ident = 0;
  if (!ByteOrderIsCollationFor(ix) && !xb.plain) {
    try {
      const std::string xp = JoinPath(dir_, ix.x_file);
      old_file = fs_->Open(xp, OpenMode::kRead);
      old = std::make_unique<DataFileReader>(*old_file, ix.x, xp);
    } catch (const Error&) {
      old.reset();
    }
    if ((old ? old->records() : 0) != n) throw cannot;
    for (int f : ix.db_fields) ident += h_.fields[f].size;
    if (h_.file_type == kKeyedDb) ident += KeySize();
  }
  DataFileWriter out(commit.Stage(ix.x_file), xb.header, xrs, ix.x.block_size);
  Header y = YHeader(ix);
  const int yks = y.record_size - 6;
  std::vector<TreeEntry> leaves;
  int blk = 0, pos = 0;
  while (const uint8_t* e = xb.sorter->NextBytes()) {
    const uint8_t* xrec = e + xb.sort_len + 8;
    if (old) {
      const uint8_t* was = nullptr;
      try {
        was = old->Next();
      } catch (const Error&) {
      }
      if (!was || std::memcmp(was, xrec, static_cast<size_t>(ident)) != 0) throw cannot;
    }
    out.Add(xrec, &blk, &pos);
    if (pos == 0) leaves.push_back({std::vector<uint8_t>(xrec, xrec + yks), blk, 0});
    ++leaves.back().count;
  }
  out.Finish();
  xb.sorter.reset();
  Stage(commit, YTarget(ix), BuildTree(y.raw, yks, y.block_size, leaves));
}

std::vector<KeyPart> ParadoxTable::KeyOrderOf(const SecondaryIndex& ix) const {
  std::vector<KeyPart> ci = ix.x_key;
  for (size_t i = 0; i < ix.db_fields.size() && i < ci.size(); ++i) ci[i].case_insensitive = true;
  bool in_order = true, in_ci_order = true;
  try {
    const std::string xp = JoinPath(dir_, ix.x_file);
    auto f = fs_->Open(xp, OpenMode::kRead);
    DataFileReader old(*f, ix.x, xp);
    if (old.records() < 2) return ix.x_key;
    std::vector<uint8_t> prev(static_cast<size_t>(ix.x.record_size));
    bool first = true;
    while (const uint8_t* r = old.Next()) {
      if (!first) {
        if (in_order && CompareKeys(ix.x_key, prev.data(), r) > 0) in_order = false;
        if (in_ci_order && CompareKeys(ci, prev.data(), r) > 0) in_ci_order = false;
        if (!in_order && !in_ci_order) break;
      }
      std::memcpy(prev.data(), r, prev.size());
      first = false;
    }
  } catch (const Error&) {
    return ix.x_key;
  }
  if (in_order) return ix.x_key;
  return in_ci_order ? ci : ix.x_key;
}

std::vector<uint8_t> ParadoxTable::PxHeader() const {
  if (auto h = OldTreeHeader(px_file_, kPrimaryIndex, h_.fields, h_.key_fields)) return h->raw;
  HeaderSpec s;
  s.file_type = kPrimaryIndex;
  s.version = h_.version;
  s.block_kib = h_.version == 3 ? h_.block_kib : 2;
  s.sort_order = h_.sort_order;
  s.table_name = name_;
  s.fields.assign(h_.fields.begin(), h_.fields.begin() + h_.key_fields);
  for (auto& f : s.fields) f.raw_name.clear();
  return BuildHeader(s);
}

int ParadoxTable::PxBlockSize() const {
  if (auto h = OldTreeHeader(px_file_, kPrimaryIndex, h_.fields, h_.key_fields))
    return h->block_size;
  return h_.version == 3 ? h_.block_size : 2048;
}

Header ParadoxTable::YHeader(const SecondaryIndex& ix) const {
  const int type = ix.composite ? kSecondaryYG : kSecondaryY;
  if (auto h = OldTreeHeader(ix.y_file, type, ix.x.fields, ix.x.num_fields - 1)) return *h;
  HeaderSpec s;
  s.file_type = type;
  s.version = ix.x.version;
  s.block_kib = 2;
  s.sort_order = ix.x.sort_order;
  s.table_name = name_;
  s.fields.assign(ix.x.fields.begin(), ix.x.fields.end() - 1);
  for (auto& f : s.fields) f.raw_name.clear();
  auto raw = BuildHeader(s);
  return ParseHeader(raw, raw.size(), YTarget(ix));
}

std::optional<Header> ParadoxTable::OldTreeHeader(const std::string& file, int type,
                                                  const std::vector<FieldDesc>& fields,
                                                  int n) const {
  if (file.empty()) return std::nullopt;
  try {
    auto f = fs_->Open(JoinPath(dir_, file), OpenMode::kRead);
    Header h = ReadHeader(*f, JoinPath(dir_, file));
    if (h.file_type != type || h.num_fields != n) return std::nullopt;
    for (int i = 0; i < n; ++i)
      if (h.fields[i].type != fields[i].type || h.fields[i].size != fields[i].size)
        return std::nullopt;
    return h;
  } catch (const Error&) {
    return std::nullopt;
  }
}

void ParadoxTable::Stage(core::Commit& c, const std::string& target,
                         const std::vector<uint8_t>& bytes) {
  File& f = c.Stage(target);
  f.WriteAt(0, bytes.data(), bytes.size());
}

void ParadoxTable::Finish(core::Commit& commit, bool forget_codepage) {
  commit.ApplyThen([&] {
    if (forget_codepage) options_.codepage.clear();
    if (auto f = commit.TakeFile(name_)) file_ = std::move(f);
    locks_.Adopt(commit);
    Load();
  });
  step_notes_ = catalog::CommitNotes(commit, path_);
}

std::vector<std::string> ParadoxTable::TableFiles() const {
  std::vector<std::string> out = {name_};
  if (h_.file_type == kKeyedDb) out.push_back(PxTarget());
  if (!mb_file_.empty()) out.push_back(mb_file_);
  for (const auto& ix : sec_) {
    out.push_back(ix.x_file);
    out.push_back(YTarget(ix));
  }
  return out;
}

void ParadoxTable::KeepFiles(core::Commit& commit, const char* step, uint64_t room) {
  step_notes_.clear();
  catalog::KeepRequest request;
  request.step = step;
  request.table_files = TableFiles();
  request.records = StoredRecords();
  request.deleted = 0;
  request.room = room;
  catalog::KeepReplacedFiles(commit, *fs_, dir_, name_, files_, options_, std::move(request));
}

}  // namespace engine::paradox
