// Salvage of a Paradox table's blob file: see px_memo_salvage.h.  One pass
// over the table's chain reads each blob value's stored bytes; with a
// writer it puts them into the new blob file and the new pointer into the
// record, and writes back the blocks whose records changed (scrambled again
// under the table's key) over a copy of the table file.
#include "paradox/px_memo_salvage.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <new>

#include "core/copy_range.h"
#include "core/salvage_summary.h"
#include "engine/error.h"
#include "paradox/px_blob.h"
#include "paradox/px_scramble.h"

namespace engine::paradox {
namespace {

// What a pass over the records found.
struct BlobPass {
  int64_t records = 0;
  int64_t kept = 0;  // values in the blob file that can be read (the new file holds them)
  std::vector<Finding> lost;
};

Finding LostValue(const BlobSalvageInput& in, int64_t recno, const std::string& field,
                  const std::string& what) {
  // The reader's words name the record and the field, which the finding
  // carries apart.
  const std::string said = fmt::format("Record {}, field {}: ", recno, field);
  std::string why = what.compare(0, said.size(), said) == 0 ? what.substr(said.size()) : what;
  Finding f;
  f.severity = Severity::kDamage;
  f.file = in.mb_path;
  f.record = recno;
  f.field = field;
  f.text = why.find(in.mb_path) == std::string::npos ? in.mb_path + ": " + why : why;
  return f;
}

// One value of a record: true when its field bytes changed (with `out`:
// the value moved into the new blob file, or a lost one cleared).
bool SalvageValue(const BlobSalvageInput& in, size_t field, uint8_t* bytes, int64_t recno,
                  MbWriter* out, BlobPass* pass) {
  const FieldDesc& f = in.h.fields[field];
  const std::string& label = in.names[field];
  std::string stored;
  std::string why;
  try {
    const BlobPlace place = LocateBlob(in.mb, in.mb_path, f, bytes, recno, label);
    if (place.length == 0 || place.in_leader) return false;  // no blob file needed
    stored.resize(place.length);
    if (in.mb->ReadAt(place.offset, stored.data(), place.length) != place.length)
      why = "the blob pointer leads past the end of " + in.mb_path;
  } catch (const Error& e) {
    why = e.what();
  } catch (const std::bad_alloc&) {
    why = "the value is too large to hold";
  }
  if (!why.empty()) {
    pass->lost.push_back(LostValue(in, recno, label, why));
    if (!out) return false;
    std::memset(bytes, 0, static_cast<size_t>(f.size));
    return true;
  }
  ++pass->kept;
  if (!out) return false;
  uint8_t* stub = bytes + f.size - 10;
  out->PutStored(stored, Get16(stub + 8), stub);
  return true;
}

uint64_t BlockOffset(const Header& h, int number) {
  return static_cast<uint64_t>(h.header_size) +
         static_cast<uint64_t>(number - 1) * static_cast<uint64_t>(h.block_size);
}

// Without `out` only reads (a dry run, and the look before the commit);
// with it, writes each block whose records changed into `db_out`.
BlobPass SalvagePass(const BlobSalvageInput& in, MbWriter* out, File* db_out) {
  BlobPass pass;
  BlockFile blocks(in.db, in.h, in.path);
  const std::vector<ChainBlock> chain = WalkChain(blocks, in.h, in.path, nullptr);
  const uint32_t key = HeaderKey(in.h.raw);
  const auto rs = static_cast<size_t>(in.h.record_size);
  std::vector<uint8_t> buf;
  for (const ChainBlock& b : chain) {
    blocks.Read(b.number, &buf);
    bool changed = false;
    for (int k = 0; k < b.records; ++k) {
      uint8_t* rec = buf.data() + 6 + static_cast<size_t>(k) * rs;
      ++pass.records;
      for (size_t i = 0; i < in.h.fields.size(); ++i)
        if (IsBlobType(in.h.fields[i].type))
          changed |= SalvageValue(in, i, rec + in.h.fields[i].offset, pass.records, out, &pass);
    }
    if (!db_out || !changed) continue;
    if (key) ScrambleBlock(key, b.number, buf.data(), buf.size());
    db_out->WriteAt(BlockOffset(in.h, b.number), buf.data(), buf.size());
  }
  return pass;
}

// A staged file read through the File interface, left open by its owner.
class StagedView : public File {
 public:
  explicit StagedView(File& f) : File(f.path()), f_(f) {}
  size_t ReadAt(uint64_t off, void* buf, size_t n) override { return f_.ReadAt(off, buf, n); }
  void WriteAt(uint64_t, const void*, size_t) override { ReadOnly(); }
  uint64_t Size() override { return f_.Size(); }
  void Truncate(uint64_t) override { ReadOnly(); }
  void Sync() override { ReadOnly(); }
  bool TryLock(LockMode) override { return true; }
  uint64_t Identity() override { return f_.Identity(); }

 private:
  [[noreturn]] void ReadOnly() const {
    throw Error(ErrorKind::kInvalid, path() + ": opened for reading only");
  }
  File& f_;
};

// The staged pair as a reader finds it: the chain and its records as they
// were, and every pointer leading to a value of the new blob file.
void CheckStaged(const BlobSalvageInput& in, File& db_out, File& mb_out, const BlobPass& done) {
  const std::string bad = in.path + ": the salvaged table and blob files do not check out: ";
  std::unique_ptr<File> mb = std::make_unique<StagedView>(mb_out);
  if (const uint32_t key = HeaderKey(in.h.raw)) mb = UnscrambledReader(std::move(mb), key);
  try {
    const Header h = ReadHeader(db_out, in.path);
    BlockFile blocks(db_out, h, in.path);
    int64_t records = 0, held = 0;
    std::vector<uint8_t> buf;
    for (const ChainBlock& b : WalkChain(blocks, h, in.path, nullptr)) {
      blocks.Read(b.number, &buf);
      for (int k = 0; k < b.records; ++k) {
        const uint8_t* rec = buf.data() + 6 + static_cast<size_t>(k) * h.record_size;
        ++records;
        for (size_t i = 0; i < h.fields.size(); ++i) {
          if (!IsBlobType(h.fields[i].type)) continue;
          const uint8_t* p = rec + h.fields[i].offset;
          const BlobPlace place = LocateBlob(mb.get(), in.mb_path, h.fields[i], p, records, "");
          held += place.length > 0 && !place.in_leader;
        }
      }
    }
    if (records != done.records || held != done.kept)
      throw Error(ErrorKind::kIO,
                  fmt::format("{} records holding {} values in the blob file", records, held));
  } catch (const Error& e) {
    throw Error(ErrorKind::kIO, bad + e.what());
  }
}

std::string Summary(const BlobSalvageInput& in, const BlobPass& p) {
  return core::SalvageSummary(in.mb_path, p.kept, p.lost.size());
}

}  // namespace

RepairReport SalvageBlobFile(const BlobSalvageInput& in, bool dry_run,
                             const SalvageCommit& commit) {
  RepairReport report;
  const BlobPass look = SalvagePass(in, nullptr, nullptr);
  report.lost = look.lost;
  if (look.lost.empty() && in.mb) return report;  // nothing to mend
  if (dry_run) {
    report.mended.push_back(Summary(in, look));
    return report;
  }
  BlobPass done;
  const uint64_t room = in.db.Size() + (in.mb ? in.mb->Size() : 0);
  commit(room, [&](core::Commit& c) {
    File& db_out = c.Stage(in.name);
    core::CopyRange(in.db, 0, in.db.Size(), db_out, 0,
                    in.path + ": the file changed while it was repaired");
    MbWriter writer;
    done = SalvagePass(in, &writer, &db_out);
    std::vector<uint8_t> mb = writer.bytes();
    if (const uint32_t key = HeaderKey(in.h.raw)) ScrambleBlob(key, mb.data(), mb.size());
    File& mb_out = c.Stage(in.mb_name);
    mb_out.WriteAt(0, mb.data(), mb.size());
    CheckStaged(in, db_out, mb_out, done);
  });
  report.mended.push_back(Summary(in, done));
  report.lost = done.lost;
  return report;
}

}  // namespace engine::paradox
