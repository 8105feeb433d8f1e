// The check of a Paradox table (px_table.h): the block chain and the
// header's record count, the blob values, the primary key order and the
// .PX tree, and each secondary index against the records, in one pass over
// the table whatever its size.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "core/first_few.h"
#include "core/names.h"
#include "engine/error.h"
#include "paradox/px_blob.h"
#include "paradox/px_scramble.h"
#include "paradox/px_table.h"

namespace engine::paradox {

// A multiset of index entries in a few numbers: two sums of two unrelated
// 64-bit hashes of each entry, and the count.  Two multisets with equal
// digests are equal but with a chance of about 2^-64 per check; a digest
// takes no memory for the entries, where sorted copies of them took as much
// as the table.
struct ParadoxTable::EntryDigest {
  uint64_t count = 0, sum_a = 0, sum_b = 0;
  void Add(const uint8_t* p, int n) {
    const std::string_view bytes(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    ++count;
    sum_a += h;
    sum_b += std::hash<std::string_view>{}(bytes);
  }
  bool operator==(const EntryDigest& o) const {
    return count == o.count && sum_a == o.sum_a && sum_b == o.sum_b;
  }
};

// What the primary checks need of the table's records, gathered as they
// pass: where the key order breaks (judged once every record is seen,
// since whether byte order may be judged depends on them all), and the
// key of each block's first record.
struct ParadoxTable::PrimaryScan {
  explicit PrimaryScan(std::vector<KeyPart> key_parts) : parts(std::move(key_parts)) {}
  void Add(const uint8_t* rec, int rs, int key_size, bool first_of_block) {
    ++n;
    if (plain) plain = PlainAlphaRecord(parts, rec);
    if (first_of_block)
      first_keys.emplace_back(reinterpret_cast<const char*>(rec), static_cast<size_t>(key_size));
    if (n > 1) {
      const int c = CompareKeys(parts, prev.data(), rec);
      if (c == 0 && repeats.size() < kShown) repeats.push_back(n);
      if (c > 0 && disorder.size() < kShown) disorder.push_back(n);
    }
    prev.assign(rec, rec + rs);
  }
  static constexpr size_t kShown = 20;
  std::vector<KeyPart> parts;
  bool plain = true;
  int64_t n = 0;
  std::vector<uint8_t> prev;
  std::vector<int64_t> repeats, disorder;  // record numbers, the first kShown of each
  std::vector<std::string> first_keys;     // per block with records
};

VerifyReport ParadoxTable::Verify() {
  VerifyReport rep;
  const core::Findings out(rep, path_, Severity::kDamage);
  // One pass over the table, a block at a time: what the checks need of
  // each record is taken as it passes (its blob values read and let go,
  // the primary key order, a digest of each secondary index's entries),
  // so memory stays that of a block, whatever the table's size.
  std::vector<ChainBlock> chain;
  std::vector<std::string> chain_flaws;  // the records still read
  BlockFile blocks(*file_, h_, path_);
  try {
    chain = WalkChain(blocks, h_, path_, &chain_flaws);
  } catch (const Error& e) {
    out.Add(e.what());
    return rep;
  }
  for (auto& t : chain_flaws) out.Add(Severity::kHazard, std::move(t));
  const int rs = h_.record_size;
  uint64_t in_blocks = 0;
  for (const auto& b : chain) in_blocks += static_cast<uint64_t>(b.records);
  if (in_blocks != h_.num_records)
    out.Coded(FindingCode::kRecordCount).Add(CountText(static_cast<uint32_t>(in_blocks)));
  auto mb = OpenMb();
  const core::Findings blob_out = out.For(MbPath());
  if (mb_file_.empty() && HasBlobFields()) blob_out.Add(MissingMbText());
  if (MbInTheClear())
    blob_out.Coded(FindingCode::kBlobInTheClear).Add(Severity::kHazard, ClearMbText());
  core::CappedFindings unreadable(blob_out);
  PrimaryScan primary(LeadingKeyParts(h_, h_.key_fields));
  std::vector<EntryDigest> want(sec_.size());
  std::vector<uint8_t> xrec;
  std::vector<uint8_t> buf;
  size_t n = 0;
  try {
    for (const auto& b : chain) {
      blocks.Read(b.number, &buf);
      for (int k = 0; k < b.records; ++k) {
        const uint8_t* rec = buf.data() + 6 + static_cast<size_t>(k) * rs;
        const auto recno = static_cast<int64_t>(++n);
        Record r = Decode(rec, recno, mb.get());
        for (auto& u : r.unreadable)
          unreadable.At("blob values that cannot be read", blob_out.severity(), r.recno,
                        names_[u.field], std::move(u.text));
        if (h_.file_type == kKeyedDb) primary.Add(rec, rs, KeySize(), k == 0);
        for (size_t i = 0; i < sec_.size(); ++i) {
          const SecondaryIndex& ix = sec_[i];
          xrec.assign(static_cast<size_t>(ix.x.record_size), 0);
          MakeXRecord(ix, h_, rec, recno, 0, 0, xrec.data());
          want[i].Add(xrec.data(), EntryIdentLength(ix));
        }
      }
    }
  } catch (const Error& e) {
    out.Add(e.what());
    return rep;
  }
  unreadable.Finish();
  if (h_.file_type == kKeyedDb) VerifyPrimary(primary, chain, out);
  for (size_t i = 0; i < sec_.size(); ++i) VerifySecondary(sec_[i], want[i], n, out);
  return rep;
}

std::string ParadoxTable::CountText(uint32_t blocks_hold) const {
  return fmt::format("{}: the header counts {} records, the blocks hold {}", path_, h_.num_records,
                     blocks_hold);
}

bool ParadoxTable::MbInTheClear() const {
  const uint32_t key = HeaderKey(h_.raw);
  if (!key || mb_file_.empty()) return false;
  auto f = fs_->Open(JoinPath(dir_, mb_file_), OpenMode::kRead);
  return !BlobFileIsScrambled(*f, key);
}

std::string ParadoxTable::ClearMbText() const {
  return MbPath() +
         ": the table is password-protected but its blob file is stored in the clear, where "
         "the table's own application expects it scrambled";
}

void ParadoxTable::VerifyPrimary(const PrimaryScan& scan, const std::vector<ChainBlock>& chain,
                                 const core::Findings& out) {
  // Under a collation the engine does not know, byte order proves nothing
  // unless the keys hold only characters every collation orders alike.
  const bool judge = ByteOrderIsCollation(h_.key_fields) || scan.plain;
  std::vector<std::pair<int64_t, bool>> found;  // record, repeats (else out of order)
  for (int64_t r : scan.repeats) found.emplace_back(r, true);
  if (judge)
    for (int64_t r : scan.disorder) found.emplace_back(r, false);
  std::sort(found.begin(), found.end());
  if (found.size() > PrimaryScan::kShown) found.resize(PrimaryScan::kShown);
  for (const auto& [r, same] : found)
    (same ? out : out.Coded(FindingCode::kKeyOrder))
        .At(r, std::string(),
            fmt::format(
                "{}: record {}{}", path_, r,
                same ? " repeats the key of the record before it" : " is out of key order"));
  if (px_file_.empty()) {
    // The records are all there; Paradox itself will not open the table.
    out.For(JoinPath(dir_, PxTarget()))
        .Add(Severity::kHazard,
             path_ + ": the primary index (" + core::StemOf(name_) + ".PX) is missing");
    return;
  }
  const std::string px_path = JoinPath(dir_, px_file_);
  const core::Findings px_out = out.For(px_path);
  try {
    auto f = fs_->Open(px_path, OpenMode::kRead);
    Header px = ReadHeader(*f, px_path);
    if (px.file_type != kPrimaryIndex || px.num_fields != h_.key_fields) {
      px_out.Add(px_path + ": is not the primary index of this table's key");
      return;
    }
    std::vector<std::string> tree_flaws;
    auto leaves = ReadTreeLeaves(*f, px, px_path, &tree_flaws);
    for (auto& t : tree_flaws) px_out.Add(std::move(t));
    std::vector<ChainBlock> used;
    for (const auto& b : chain)
      if (b.records > 0) used.push_back(b);
    if (leaves.size() != used.size()) {
      px_out.Add(fmt::format("{}: the index lists {} data blocks, the table has {}", px_path,
                             leaves.size(), used.size()));
      return;
    }
    const int ks = KeySize();
    for (size_t i = 0; i < used.size(); ++i) {
      const TreeEntry& e = leaves[i];
      if (e.child != used[i].number || e.count != used[i].records || i >= scan.first_keys.size() ||
          std::memcmp(e.key.data(), scan.first_keys[i].data(), ks) != 0)
        px_out.Add(fmt::format("{}: entry {} does not match data block {}", px_path, i + 1,
                               used[i].number));
    }
  } catch (const Error& e) {
    px_out.Add(e.what());
  }
}

int ParadoxTable::EntryIdentLength(const SecondaryIndex& ix) const {
  int ident = 0;
  for (int dbf : ix.db_fields) ident += h_.fields[dbf].size;
  if (h_.file_type == kKeyedDb) ident += KeySize();
  return ident;
}

void ParadoxTable::VerifySecondary(const SecondaryIndex& ix, const EntryDigest& want, size_t n,
                                   const core::Findings& table_out) {
  const std::string xp = JoinPath(dir_, ix.x_file);
  const core::Findings out = table_out.For(xp);
  try {
    auto f = fs_->Open(xp, OpenMode::kRead);
    BlockFile blocks(*f, ix.x, xp);
    std::vector<std::string> chain_flaws;
    auto xchain = WalkChain(blocks, ix.x, xp, &chain_flaws);
    for (auto& t : chain_flaws) out.Add(Severity::kHazard, std::move(t));
    std::vector<uint8_t> xdata, buf;
    for (const auto& b : xchain) {
      blocks.Read(b.number, &buf);
      xdata.insert(xdata.end(), buf.begin() + 6,
                   buf.begin() + 6 + static_cast<std::ptrdiff_t>(b.records) * ix.x.record_size);
    }
    const int xrs = ix.x.record_size;
    const size_t xn = xdata.size() / xrs;
    // A non-maintained index is brought up to date only when it is used:
    // lagging behind the table is its normal state.
    if (xn != n)
      out.Add(ix.maintained ? Severity::kDamage : Severity::kNote,
              fmt::format("{}: the index holds {} entries for {} records", xp, xn, n) +
                  (ix.maintained ? ""
                                 : " (it is not maintained: Paradox brings it up to date "
                                   "when it is used)"));
    std::vector<const uint8_t*> xptrs(xn);
    for (size_t i = 0; i < xn; ++i) xptrs[i] = xdata.data() + i * xrs;
    const std::vector<KeyPart> key = KeyOrderOf(ix, xdata);
    const bool judge = ByteOrderIsCollationFor(ix) || PlainAlpha(ix, xptrs);
    for (size_t i = 1; judge && i < xn; ++i)
      if (CompareKeys(key, xdata.data() + (i - 1) * xrs, xdata.data() + i * xrs) > 0) {
        out.Add(fmt::format("{}: entry {} is out of order", xp, i + 1));
        break;
      }
    // Every record once: the entries the records call for and those the
    // index holds are compared as multisets, by digest.
    EntryDigest have;
    const int ident = EntryIdentLength(ix);
    for (size_t i = 0; i < xn; ++i) have.Add(xdata.data() + i * xrs, ident);
    if (ix.maintained && !(want == have))
      out.Add(xp + ": the index entries do not match the table's records");
    if (ix.unique) {
      for (size_t i = 1; i < xn; ++i) {
        std::vector<KeyPart> head(
            ix.x_key.begin(), ix.x_key.begin() + static_cast<std::ptrdiff_t>(ix.db_fields.size()));
        if (CompareKeys(head, xdata.data() + (i - 1) * xrs, xdata.data() + i * xrs) == 0) {
          out.Add(fmt::format("{}: the unique index holds a key twice (entry {})", xp, i + 1));
          break;
        }
      }
    }
    if (ix.y_file.empty()) {
      out.For(JoinPath(dir_, YTarget(ix)))
          .Add(xp + ": its tree file (" + YTarget(ix) + ") is missing");
      return;
    }
    const std::string yp = JoinPath(dir_, ix.y_file);
    auto yf = fs_->Open(yp, OpenMode::kRead);
    Header y = ReadHeader(*yf, yp);
    std::vector<std::string> tree_flaws;
    auto leaves = ReadTreeLeaves(*yf, y, yp, &tree_flaws);
    for (auto& t : tree_flaws) out.For(yp).Add(std::move(t));
    std::vector<ChainBlock> used;
    for (const auto& b : xchain)
      if (b.records > 0) used.push_back(b);
    bool ok = leaves.size() == used.size();
    for (size_t i = 0; ok && i < used.size(); ++i)
      ok = leaves[i].child == used[i].number && leaves[i].count == used[i].records;
    if (!ok) out.For(yp).Add(yp + ": the tree does not match the blocks of " + ix.x_file);
  } catch (const Error& e) {
    out.Add(e.what());
  }
}

std::vector<KeyPart> ParadoxTable::KeyOrderOf(const SecondaryIndex& ix,
                                              const std::vector<uint8_t>& old) const {
  const int xrs = ix.x.record_size;
  const size_t on = old.size() / xrs;
  auto sorted = [&](const std::vector<KeyPart>& parts) {
    for (size_t i = 1; i < on; ++i)
      if (CompareKeys(parts, old.data() + (i - 1) * xrs, old.data() + i * xrs) > 0) return false;
    return true;
  };
  if (on < 2 || sorted(ix.x_key)) return ix.x_key;
  std::vector<KeyPart> ci = ix.x_key;
  for (size_t i = 0; i < ix.db_fields.size() && i < ci.size(); ++i) ci[i].case_insensitive = true;
  return sorted(ci) ? ci : ix.x_key;
}

bool ParadoxTable::PlainAlpha(const SecondaryIndex& ix,
                              const std::vector<const uint8_t*>& xrecs) const {
  return PlainAlpha(ix.x_key, xrecs);
}

bool ParadoxTable::PlainAlpha(const std::vector<KeyPart>& parts,
                              const std::vector<const uint8_t*>& xrecs) {
  for (const uint8_t* r : xrecs)
    if (!PlainAlphaRecord(parts, r)) return false;
  return true;
}

}  // namespace engine::paradox
