// Remains of removed records in a Paradox table file; see px_salvage.h.
#include "paradox/px_salvage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "core/calendar.h"
#include "core/journal_identity.h"
#include "core/names.h"
#include "engine/error.h"
#include "paradox/px_blob.h"
#include "paradox/px_index.h"

namespace engine::paradox {
namespace {

// Finds records that were removed from a Paradox table but whose bytes still lie in its blocks,
// and puts chosen ones back. ScanRemains first indexes the live records along the block chain,
// then looks at each slot past a block's used part, drops blanks, copies and fragments, and
// describes what is left with its doubts. FindRemains runs that same scan to turn ids into
// remains. RequireRecallable throws when a chosen remain clashes with a live record or another
// chosen one. WriteWithRemains makes no such check of its own, so the clash check has to come
// before it.
constexpr int64_t kLastDay = 3652059;  // 9999-12-31
constexpr int kPlausibleFirstYear = 1800, kPlausibleLastYear = 2199;

// Equal hashes stand for equal bytes throughout the scan, with no byte comparison afterwards. The
// values are good only within one run of the program, so they must not be stored or put into an
// id.
uint64_t Hash(const uint8_t* p, size_t n) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(p), n));
}

// The vector must already be sorted ascending, which IndexLiveRecords sees to before it returns.
template <typename T>
bool Holds(const std::vector<T>& sorted, const T& v) {
  return std::binary_search(sorted.begin(), sorted.end(), v);
}

// The record number paired with `key` in a sorted vector of (key, recno),
// or 0.
template <typename K>
int64_t RecordOf(const std::vector<std::pair<K, int64_t>>& sorted, K key) {
  // Record numbers start at 1, so (key, 0) sorts before every real pair of that key. The search
  // therefore lands on the lowest record number holding it, and 0 stays free to mean "none".
  auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(key, int64_t{0}));
  return it != sorted.end() && it->first == key ? it->second : 0;
}

// What the live records hold that a remain may repeat, and where each
// block's used part ends.
struct LiveIndex {
  // Sorted, and covering the whole record: a slot whose hash is found here is a copy of a live
  // record and is not listed.
  std::vector<uint64_t> records;                                       // hashes of their bytes
  std::vector<std::pair<uint64_t, int64_t>> keys;                      // key hash, record
  std::map<size_t, std::vector<std::pair<int64_t, int64_t>>> autoinc;  // field: value, record
  std::vector<std::pair<uint32_t, int64_t>> blobs;  // blob place in the .MB, record
  // Stays 0 for a block outside the chain, so the scan looks at all of that block's slots.
  std::vector<int> used;       // by block number: records in use (chain blocks)
  std::vector<bool> in_chain;  // by block number
  // Turns a slot into a record number: with first = 101, slot 3 of the block is record 104. It is
  // 0 for blocks outside the chain.
  std::vector<int64_t> first;  // by block number: its first record's number
};

// The result is used as a length from the start of the record, so it relies on the key fields
// being the leading ones, laid end to end. Key fields of 4 and 10 bytes give 14.
int KeyBytes(const Header& h) {
  int n = 0;
  for (int i = 0; i < h.key_fields && i < static_cast<int>(h.fields.size()); ++i)
    n += h.fields[i].size;
  return n;
}

// Where a blob field's value lies in the blob file (the pointer's offset
// and slot), or 0 when it lies in the record or nowhere.
uint32_t BlobPlaceOf(const FieldDesc& f, const uint8_t* field) {
  // The field's last 10 bytes are the pointer: four for offset and slot, four for the length, two
  // for the modification number. What comes before them is the leader.
  const uint8_t* stub = field + f.size - 10;
  // A value no longer than the leader is held there whole, and its pointer says nothing. In a
  // 20-byte field a length of 10 gives 0, while a length of 11 gives the pointer.
  if (Get32(stub + 4) <= static_cast<uint32_t>(f.size - 10)) return 0;
  return Get32(stub);
}

// Walks the chain once, numbering records in chain order from 1, and gathers what the later checks
// look up. The per-block vectors have one entry more than there are blocks because block numbers
// start at 1.
LiveIndex IndexLiveRecords(BlockFile& blocks, const RemainsInput& in,
                           const std::vector<ChainBlock>& chain) {
  LiveIndex live;
  const Header& h = in.h;
  const size_t rs = static_cast<size_t>(h.record_size);
  const int nblocks = blocks.block_count();
  live.used.assign(static_cast<size_t>(nblocks) + 1, 0);
  live.in_chain.assign(static_cast<size_t>(nblocks) + 1, false);
  live.first.assign(static_cast<size_t>(nblocks) + 1, 0);
  const int key = h.file_type == kKeyedDb ? KeyBytes(h) : 0;
  std::vector<uint8_t> buf;
  int64_t recno = 0;
  for (const auto& b : chain) {
    live.used[static_cast<size_t>(b.number)] = b.records;
    live.in_chain[static_cast<size_t>(b.number)] = true;
    live.first[static_cast<size_t>(b.number)] = recno + 1;
    blocks.Read(b.number, &buf);
    for (int i = 0; i < b.records; ++i) {
      // The records of a block begin after its 6-byte header.
      const uint8_t* rec = buf.data() + 6 + static_cast<size_t>(i) * rs;
      ++recno;
      live.records.push_back(Hash(rec, rs));
      if (key > 0) live.keys.emplace_back(Hash(rec, static_cast<size_t>(key)), recno);
      for (size_t f = 0; f < h.fields.size(); ++f) {
        const FieldDesc& fd = h.fields[f];
        const uint8_t* p = rec + fd.offset;
        // Blank values are left out, so that several live records without a number do not count as
        // holders of one.
        if (fd.type == kAutoInc && !IsBlank(p, fd.size))
          live.autoinc[f].emplace_back(DecodeInt(p, fd.size), recno);
        if (IsBlobType(fd.type))
          if (const uint32_t place = BlobPlaceOf(fd, p)) live.blobs.emplace_back(place, recno);
      }
    }
  }
  // Holds and RecordOf search by halves, so each list must be in order before the index is used.
  // Sorting pairs also puts the lowest record first among equal keys.
  std::sort(live.records.begin(), live.records.end());
  std::sort(live.keys.begin(), live.keys.end());
  std::sort(live.blobs.begin(), live.blobs.end());
  for (auto& [f, v] : live.autoinc) std::sort(v.begin(), v.end());
  return live;
}

// What the checks make of one slot.
struct Judged {
  // Set when the bytes cannot be a record at all. The slot is then only counted, and whatever else
  // was noted about it is dropped.
  bool fragment = false;
  bool judged = false;  // some field a check could judge
  // One strong doubt is enough to make a remain doubtful, while a single soft one only lowers it
  // from sure to likely. Sureness does the weighing.
  std::vector<std::string> soft, strong;
  // Indexes of blob fields whose value cannot be had back. Describe blanks them in the decoded
  // record, and WriteWithRemains clears their bytes.
  std::vector<size_t> lost_blobs;
};

std::string Year(int y) { return std::to_string(y); }

bool Plausible(int year) { return year >= kPlausibleFirstYear && year <= kPlausibleLastYear; }

// An alpha value: NUL-padded text in the table's code page.
void CheckAlpha(const RemainsInput& in, const FieldDesc& f, const std::string& name,
                const uint8_t* p, Judged* j) {
  // Anything but NUL after the first NUL rules the slot out: the bytes "AB", NUL, "C" in a 4-byte
  // field are a fragment.
  const auto* z = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(f.size)));
  const size_t n = z ? static_cast<size_t>(z - p) : static_cast<size_t>(f.size);
  for (size_t i = n; i < static_cast<size_t>(f.size); ++i)
    if (p[i] != 0) {
      j->fragment = true;
      return;
    }
  const std::string_view text(reinterpret_cast<const char*>(p), n);
  // At most one doubt is raised per field, the first that applies. A doubted field does not set
  // `judged`, so it does not count as evidence for the record. The text has at least one character
  // here, since blank fields are skipped by the caller and a leading NUL with something after it
  // has already returned.
  bool controls = false;
  for (unsigned char c : text) controls = controls || c < 0x20 || c == 0x7F;
  if (controls)
    j->soft.push_back("the text of " + name + " holds control characters");
  else if (in.codec.CountUndecodable(text) > 0)
    j->soft.push_back("the text of " + name + " holds bytes that " + in.codec.charset() +
                      " does not define");
  else if (text.back() == ' ')
    j->soft.push_back("the text of " + name + " ends in blanks");
  else
    j->judged = true;
}

// A day number (1 = 0001-01-01) that a date or timestamp holds: past
// 9999-12-31 no value; outside kPlausibleFirstYear..kPlausibleLastYear a
// doubt.
void CheckDay(const char* what, const std::string& name, int64_t day, Judged* j) {
  // This must come before the calendar conversion, which is thus given only days from 0001-01-01
  // to 9999-12-31.
  if (day < 1 || day > kLastDay) {
    j->fragment = true;
    return;
  }
  int y = 0, m = 0, d = 0;
  core::CivilFromDayNumber(day, &y, &m, &d);
  if (!Plausible(y))
    j->soft.push_back(std::string("the ") + what + " in " + name + " lies in the year " + Year(y));
  else
    j->judged = true;
}

void CheckDate(const std::string& name, const uint8_t* p, Judged* j) {
  CheckDay("date", name, DecodeInt(p, 4), j);
}

void CheckTimestamp(const std::string& name, const uint8_t* p, Judged* j) {
  const double ms = DecodeDouble(p);
  // The value counts milliseconds with day 1 starting at 86400000, so 129600000 is noon of day 1.
  // The upper bound is exclusive and lets in the whole of the last day. Testing for finite and in
  // range first also keeps the cast to an integer below well defined.
  if (!std::isfinite(ms) || ms < 86400000.0 || ms >= (kLastDay + 1) * 86400000.0) {
    j->fragment = true;
    return;
  }
  CheckDay("timestamp", name, static_cast<int64_t>(ms / 86400000.0), j);
}

// Nearly any eight bytes decode to some finite number, so a believable one proves little and
// `judged` is left alone. Zero passes without a doubt, while 3e-7 or 2e15 raises one.
void CheckNumber(const std::string& name, const uint8_t* p, Judged* j) {
  const double v = DecodeDouble(p);
  if (!std::isfinite(v)) {
    j->fragment = true;
    return;
  }
  const double a = std::fabs(v);
  if (a >= 1e15 || (a > 0 && a < 1e-6)) {
    char b[40];
    std::snprintf(b, sizeof b, "%.6g", v);
    j->soft.push_back("the number in " + name + " is " + b);
  }
}

// The top bit is not tested: in a field of scale 2 both 0x42 and 0xC2 pass, and 0x43 makes a
// fragment.
void CheckBcd(const FieldDesc& f, const uint8_t* p, Judged* j) {
  // A blank value is all zero; any other carries its sign, bit 6 and the
  // field's scale in its first byte.
  if (p[0] == 0 || (p[0] & 0x40) == 0 || (p[0] & 0x3F) != (f.size_byte & 0x3F))
    j->fragment = true;
  else
    j->judged = true;
}

void CheckAutoInc(const RemainsInput& in, const LiveIndex& live, size_t field,
                  const std::string& name, const uint8_t* p, Judged* j) {
  // Values are issued from 1 up, so anything lower is no value. With the header's counter at 50, a
  // value of 51 is a strong doubt, and so is 7 when a live record holds it. A counter of 0 is not
  // compared.
  const int64_t v = DecodeInt(p, in.h.fields[field].size);
  if (v < 1) {
    j->fragment = true;
    return;
  }
  auto it = live.autoinc.find(field);
  const int64_t holder = it == live.autoinc.end() ? 0 : RecordOf(it->second, v);
  if (holder > 0)
    j->strong.push_back("its " + name + " value " + std::to_string(v) + " is held by record " +
                        std::to_string(holder));
  else if (in.h.autoinc > 0 && v > static_cast<int64_t>(in.h.autoinc))
    j->strong.push_back("its " + name + " value " + std::to_string(v) +
                        " is above the last one the table issued (" + std::to_string(in.h.autoinc) +
                        ")");
  else
    j->judged = true;
}

void CheckBlob(const RemainsInput& in, const LiveIndex& live, size_t field, const std::string& name,
               const uint8_t* p, Judged* j) {
  const FieldDesc& f = in.h.fields[field];
  const uint8_t* stub = p + f.size - 10;
  const uint32_t length = Get32(stub + 4);
  // The pointer's low byte is its slot number: below 0x40 for a slot in a shared block, 0xFF for a
  // value that has its block to itself. The test applies only when the value is longer than the
  // leader, since otherwise the pointer is not used.
  if (length > static_cast<uint32_t>(f.size - 10) && (stub[0] >= 0x40 && stub[0] != 0xFF)) {
    j->fragment = true;  // a slot number no blob block has
    return;
  }
  try {
    // Called only for the error it throws when the pointer leads nowhere. That is a soft doubt and
    // no fragment, because the other fields can still be recalled with this one empty.
    LocateBlob(in.mb, in.mb_path, f, p, 0, name);
  } catch (const Error& e) {
    std::string why = e.what();
    // The reader is given record number 0, as a remain has none, so its words about "Record 0" are
    // cut off before the reason is shown.
    const std::string prefix = "Record 0, field " + name + ": ";
    if (why.rfind(prefix, 0) == 0) why = why.substr(prefix.size());
    j->soft.push_back("its " + name + " value cannot be read (" + why +
                      "): a recall leaves it empty");
    j->lost_blobs.push_back(field);
    return;
  }
  // A place that a live record also points to belongs to that record. Putting the pointer back
  // would leave two records sharing one stored value, so the field is given up instead.
  if (const uint32_t place = BlobPlaceOf(f, p)) {
    if (const int64_t holder = RecordOf(live.blobs, place)) {
      j->soft.push_back("its " + name + " value lies where record " + std::to_string(holder) +
                        "'s does: a recall leaves it empty");
      j->lost_blobs.push_back(field);
      return;
    }
  }
  j->judged = true;
}

// Checks each field of the slot `rec`.  Kept whole: one switch over the
// field types, each case a line or two.
Judged CheckFields(const RemainsInput& in, const LiveIndex& live, const uint8_t* rec) {
  Judged j;
  // Both are counted before blank fields are skipped, so one blank alpha field is enough to keep
  // `full` below `alpha` and the doubt after the loop from being raised.
  int alpha = 0, full = 0;
  for (size_t i = 0; i < in.h.fields.size() && !j.fragment; ++i) {
    const FieldDesc& f = in.h.fields[i];
    const uint8_t* p = rec + f.offset;
    const std::string& name = in.names[i];
    if (f.type == kAlpha) {
      ++alpha;
      full += p[f.size - 1] != 0;
    }
    if (IsBlank(p, f.size)) continue;
    switch (f.type) {
      case kAlpha:
        CheckAlpha(in, f, name, p, &j);
        break;
      case kDate:
        CheckDate(name, p, &j);
        break;
      // A time is milliseconds since midnight, 0 to 86399999. `judged` may be set along with
      // `fragment` here, as the fragment flag decides first.
      case kTime: {
        const int64_t ms = DecodeInt(p, 4);
        j.fragment = ms < 0 || ms >= 86400000;
        j.judged = true;
        break;
      }
      case kTimestamp:
        CheckTimestamp(name, p, &j);
        break;
      case kMoney:
      case kNumber:
        CheckNumber(name, p, &j);
        break;
      case kLogical:
        j.fragment = p[0] != 0x80 && p[0] != 0x81;
        j.judged = true;
        break;
      case kBcd:
        CheckBcd(f, p, &j);
        break;
      case kAutoInc:
        CheckAutoInc(in, live, i, name, p, &j);
        break;
      // Short, long and bytes values leave `judged` unset, so a record made up of these alone ends
      // up doubtful.
      default:
        if (IsBlobType(f.type)) CheckBlob(in, live, i, name, p, &j);
        break;  // short, long and bytes values: any bytes are one
    }
  }
  // A single filled alpha field is common in real records, so at least two are needed, with every
  // one of them filled.
  if (!j.fragment && alpha >= 2 && full == alpha)
    j.soft.push_back("every alpha field is filled to its width, as text laid across the record is");
  return j;
}

// The live record of the slot's block the remain agrees with on more than
// half of its fields (those either holds a value in), if any: a doubt.
void CheckEarlierVersion(const RemainsInput& in, const LiveIndex& live, int block,
                         const std::vector<uint8_t>& buf, const uint8_t* rec, Judged* j) {
  const size_t rs = static_cast<size_t>(in.h.record_size);
  const int used = live.used[static_cast<size_t>(block)];
  // The best match is the record with the most agreeing fields, and on a tie the earlier slot
  // stays. best_at remains -1 when no record passes the half.
  int best = 0, best_of = 0, best_at = -1;
  for (int k = 0; k < used; ++k) {
    const uint8_t* other = buf.data() + 6 + static_cast<size_t>(k) * rs;
    int agree = 0, counted = 0;
    for (const FieldDesc& f : in.h.fields) {
      const bool blank = IsBlank(rec + f.offset, f.size);
      // A field blank on both sides says nothing and is not counted; one blank only in the remain
      // counts as a difference. With 8 fields, 2 of them blank in both, 6 count and at least 4
      // must agree.
      if (blank && IsBlank(other + f.offset, f.size)) continue;
      ++counted;
      agree += !blank && std::memcmp(rec + f.offset, other + f.offset, f.size) == 0;
    }
    if (2 * agree > counted && agree > best) {
      best = agree;
      best_of = counted;
      best_at = k;
    }
  }
  if (best_at >= 0)
    j->strong.push_back("it agrees with record " +
                        std::to_string(live.first[static_cast<size_t>(block)] + best_at) + " on " +
                        std::to_string(best) + " of " + std::to_string(best_of) +
                        " fields: an earlier version of it?");
}

// Compares keys by the hash of their exact bytes and only raises a doubt. The refusal at recall is
// made by RequireRecallable, which uses CompareKeys.
void CheckKey(const RemainsInput& in, const LiveIndex& live, const uint8_t* rec, Judged* j) {
  if (in.h.file_type != kKeyedDb) return;
  const int key = KeyBytes(in.h);
  if (key <= 0) return;
  if (const int64_t holder = RecordOf(live.keys, Hash(rec, static_cast<size_t>(key))))
    j->strong.push_back("its key is held by record " + std::to_string(holder));
}

std::string Sureness(const Judged& j) {
  // With something judged and no strong doubt, no soft doubt gives "sure", one gives "likely" and
  // two give "doubtful".
  if (!j.strong.empty() || !j.judged || j.soft.size() >= 2) return "doubtful";
  return j.soft.empty() ? "sure" : "likely";
}

// The checksum ties the id to the bytes as well as the place, so an id noted earlier stops
// matching once the slot holds something else.
std::string RemainId(int block, int slot, const uint8_t* rec, size_t n) {
  return std::to_string(block) + ":" + std::to_string(slot) + ":" +
         core::Hex32(core::Crc32(rec, n));
}

// A slot that may be listed, found by the first pass.
struct Candidate {
  // Blocks are numbered from 1 and slots from 0. Only the place is kept, not the bytes, so the
  // first pass stays small even over a large table.
  int block = 0, slot = 0;
  uint64_t hash = 0;
  // Counts the slot itself, then each later slot with the same bytes.
  int copies = 1;
};

// `buf` must hold the candidate's block. The field checks are run again because the first pass
// kept nothing of them but the verdict that this is no fragment.
FoundRemain Describe(const RemainsInput& in, const LiveIndex& live, const Candidate& c,
                     const std::vector<uint8_t>& buf) {
  const size_t rs = static_cast<size_t>(in.h.record_size);
  const uint8_t* rec = buf.data() + 6 + static_cast<size_t>(c.slot) * rs;
  Judged j = CheckFields(in, live, rec);
  CheckKey(in, live, rec, &j);
  if (live.in_chain[static_cast<size_t>(c.block)])
    CheckEarlierVersion(in, live, c.block, buf, rec, &j);
  if (!j.judged)
    j.strong.insert(j.strong.begin(),
                    "nothing in it is text, a date or another value a check can judge");
  FoundRemain out;
  // The bytes are kept as found, with the pointers of lost blobs still in them; WriteWithRemains
  // clears those before it writes.
  out.bytes.assign(rec, rec + rs);
  out.lost_blobs = j.lost_blobs;
  Remain& r = out.remain;
  r.block = c.block;
  r.slot = c.slot;
  r.in_chain = live.in_chain[static_cast<size_t>(c.block)];
  r.copies = c.copies;
  r.id = RemainId(c.block, c.slot, rec, rs);
  r.sureness = Sureness(j);
  r.doubts = j.strong;
  r.doubts.insert(r.doubts.end(), j.soft.begin(), j.soft.end());
  r.record = in.decode(rec);
  // A remain has no place among the live records, so it carries no record number.
  r.record.recno = 0;
  for (size_t f : j.lost_blobs) r.record.values[f] = Value();
  // The doubts already tell of the lost blobs, so their entries are taken out of the unreadable
  // list. Those of other fields stay.
  std::erase_if(r.record.unreadable, [&](const UnreadableValue& u) {
    return std::find(j.lost_blobs.begin(), j.lost_blobs.end(), u.field) != j.lost_blobs.end();
  });
  return out;
}

}  // namespace

// Two passes: the first sorts the slots into copies, fragments and candidates, the second hands
// each candidate to `fn`. When `fn` returns false the scan ends, and `remains` then counts only
// those handed over so far.
SalvageSummary ScanRemains(const RemainsInput& in,
                           const std::function<bool(const FoundRemain&)>& fn) {
  SalvageSummary sum;
  BlockFile blocks(in.db, in.h, in.path);
  const std::vector<ChainBlock> chain = WalkChain(blocks, in.h, in.path, nullptr);
  const LiveIndex live = IndexLiveRecords(blocks, in, chain);
  const size_t rs = static_cast<size_t>(in.h.record_size);
  const int cap = in.h.capacity();
  // First pass: which slots hold remains, each distinct one once.
  std::vector<Candidate> found;
  std::map<uint64_t, size_t> seen;  // hash -> index into found
  std::vector<uint8_t> buf;
  for (int b = 1; b <= blocks.block_count(); ++b) {
    ++sum.blocks;
    blocks.Read(b, &buf);
    // In a chain block using 5 of 12 slots this looks at slots 5 to 11; in a block outside the
    // chain it looks at all 12.
    for (int s = live.used[static_cast<size_t>(b)]; s < cap; ++s) {
      const uint8_t* rec = buf.data() + 6 + static_cast<size_t>(s) * rs;
      if (IsBlank(rec, static_cast<int>(rs))) continue;
      ++sum.filled;
      const uint64_t h = Hash(rec, rs);
      // Copies of live records are sorted out before the field checks, so they count as copies and
      // not as fragments.
      if (Holds(live.records, h)) {
        ++sum.copies;
        continue;
      }
      // Only accepted candidates are in `seen`, so a repeated fragment is checked and counted each
      // time it turns up.
      if (auto it = seen.find(h); it != seen.end()) {
        ++found[it->second].copies;
        continue;
      }
      if (CheckFields(in, live, rec).fragment) {
        ++sum.fragments;
        continue;
      }
      // Past the limit the scan goes on, so the counts of filled slots, copies and fragments still
      // cover the whole file.
      if (static_cast<int64_t>(found.size()) >= kMaxRemains) {
        sum.cut = true;
        continue;
      }
      // The size before the push is the index the new candidate will get.
      seen[h] = found.size();
      found.push_back({b, s, h, 1});
    }
  }
  // Second pass: each described, with its doubts, in block order.
  int loaded = 0;
  for (const Candidate& c : found) {
    // Candidates were found in block order, so each block is read at most once in this pass.
    if (c.block != loaded) {
      blocks.Read(c.block, &buf);
      loaded = c.block;
    }
    ++sum.remains;
    if (!fn(Describe(in, live, c, buf))) break;
  }
  return sum;
}

// The result follows the order of `ids`. Any id that is malformed, repeated, stale or unknown
// throws, so the caller gets either all of the remains or none.
std::vector<FoundRemain> FindRemains(const RemainsInput& in, const std::vector<std::string>& ids,
                                     int64_t* others) {
  std::map<std::string, size_t> wanted;  // "BLOCK:SLOT" -> index into ids
  for (size_t i = 0; i < ids.size(); ++i) {
    unsigned block = 0, slot = 0;
    char crc[16] = {0};
    int used = 0;
    // The field width stops the checksum at 8 digits, the length test refuses fewer, and `used`
    // must reach the end of the string so that nothing may follow. "12:3:0A1B" fails for its short
    // checksum.
    if (std::sscanf(ids[i].c_str(), "%u:%u:%8[0-9a-fA-F]%n", &block, &slot, crc, &used) != 3 ||
        static_cast<size_t>(used) != ids[i].size() || std::strlen(crc) != 8)
      throw Error(ErrorKind::kInvalid,
                  in.path + ": \"" + ids[i] +
                      "\" is not a remain's id (BLOCK:SLOT:CRC); nothing was changed",
                  Remedy::kDumpListsRemainIds);
    // The checksum is not part of this key, so two ids for the same slot are refused even when
    // their checksums differ.
    if (!wanted.emplace(std::to_string(block) + ":" + std::to_string(slot), i).second)
      throw Error(ErrorKind::kInvalid,
                  in.path + ": the remain " + ids[i] + " is named twice; nothing was changed");
  }
  std::vector<FoundRemain> out(ids.size());
  std::vector<bool> got(ids.size(), false);
  // The callback returns true for each remain, wanted or not, so the scan runs to its end.
  // `sum.remains` is then the full count from which `others` is worked out.
  const SalvageSummary sum = ScanRemains(in, [&](const FoundRemain& f) {
    auto it = wanted.find(std::to_string(f.remain.block) + ":" + std::to_string(f.remain.slot));
    if (it == wanted.end()) return true;
    if (core::UpperAscii(f.remain.id) != core::UpperAscii(ids[it->second]))
      throw Error(ErrorKind::kInvalid, in.path + ": block " + std::to_string(f.remain.block) +
                                           ", slot " + std::to_string(f.remain.slot) +
                                           " no longer holds the remain " + ids[it->second] +
                                           " (it holds " + f.remain.id + "); nothing was changed");
    out[it->second] = f;
    got[it->second] = true;
    return true;
  });
  // An id is left over when its slot is not listed: it may be blank, in use, a fragment, or a copy
  // listed under an earlier slot.
  for (size_t i = 0; i < ids.size(); ++i)
    if (!got[i])
      throw Error(ErrorKind::kInvalid,
                  in.path + ": there is no remain " + ids[i] + "; nothing was changed",
                  Remedy::kDumpListsRemains);
  *others = sum.remains - static_cast<int64_t>(ids.size());
  return out;
}

void RequireRecallable(const RemainsInput& in, const std::vector<FoundRemain>& chosen) {
  const Header& h = in.h;
  const std::vector<KeyPart> key = h.file_type == kKeyedDb && h.key_fields > 0
                                       ? LeadingKeyParts(h, h.key_fields)
                                       : std::vector<KeyPart>();
  std::vector<size_t> autoinc;
  for (size_t f = 0; f < h.fields.size(); ++f)
    if (h.fields[f].type == kAutoInc) autoinc.push_back(f);
  // Without a key or an autoincrement field nothing has to be unique, and the read through the
  // table is spared.
  if (key.empty() && autoinc.empty()) return;
  auto refuse = [&](const FoundRemain& c, const std::string& what, const std::string& holder) {
    throw Error(ErrorKind::kInvalid, in.path + ": the remain " + c.remain.id +
                                         " cannot be put back: " + what + " is held by " + holder +
                                         "; nothing was changed");
  };
  // `a` holds what `b` holds: the key, or an autoincrement value.
  auto clash = [&](const uint8_t* a, const uint8_t* b, std::string* what) {
    if (!key.empty() && CompareKeys(key, a, b) == 0) {
      *what = "its key";
      return true;
    }
    // A blank number clashes with nothing. Testing `a` alone is enough, since equal bytes make `b`
    // blank or filled alike.
    for (size_t f : autoinc) {
      const FieldDesc& fd = h.fields[f];
      if (!IsBlank(a + fd.offset, fd.size) &&
          std::memcmp(a + fd.offset, b + fd.offset, fd.size) == 0) {
        *what =
            "its " + in.names[f] + " value " + std::to_string(DecodeInt(a + fd.offset, fd.size));
        return true;
      }
    }
    return false;
  };
  std::string what;
  // Each pair is compared once, and the one named later is refused.
  for (size_t i = 0; i < chosen.size(); ++i)
    for (size_t k = 0; k < i; ++k)
      if (clash(chosen[i].bytes.data(), chosen[k].bytes.data(), &what))
        refuse(chosen[i], what, "the remain " + chosen[k].remain.id + ", named too");
  DataFileReader table(in.db, h, in.path);
  int64_t recno = 0;
  while (const uint8_t* rec = table.Next()) {
    ++recno;
    for (const FoundRemain& c : chosen)
      if (clash(c.bytes.data(), rec, &what)) refuse(c, what, "record " + std::to_string(recno));
  }
}

// Copies the live records in table order and adds the remains after them in the order given,
// whatever their keys are. It changes `chosen`: the bytes of lost blob fields are cleared in
// place.
void WriteWithRemains(const RemainsInput& in, std::vector<FoundRemain>* chosen, File& out,
                      std::vector<std::string>* notes) {
  const Header& h = in.h;
  DataFileWriter writer(out, h.raw, h.record_size, h.block_size);
  DataFileReader table(in.db, h, in.path);
  int blk = 0, pos = 0;
  while (const uint8_t* rec = table.Next()) writer.Add(rec, &blk, &pos);
  for (FoundRemain& c : *chosen) {
    // This has to happen before the record is added, or the new table would hold a pointer that
    // leads nowhere or into a live record's value.
    for (size_t f : c.lost_blobs) {
      std::memset(c.bytes.data() + h.fields[f].offset, 0, static_cast<size_t>(h.fields[f].size));
      notes->push_back(in.path + ": the remain " + c.remain.id + " is put back without its " +
                       in.names[f] + " value, which cannot be read or belongs to a live record");
    }
    writer.Add(c.bytes.data(), &blk, &pos);
  }
  writer.Finish();
  // With 100 live records and 2 remains the writer must have counted 102. Otherwise the error
  // stops the new file from being taken for complete.
  if (writer.records() != table.records() + chosen->size())
    throw Error(ErrorKind::kIO, in.path + ": the new table file does not check out");
}

}  // namespace engine::paradox
