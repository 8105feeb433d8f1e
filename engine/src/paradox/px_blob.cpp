// Paradox .MB blob file: reading behind a blob pointer, and writing.
#include "paradox/px_blob.h"

#include <fmt/format.h>

#include <cstring>

#include "engine/error.h"

namespace engine::paradox {
namespace {

constexpr int kSmallLimit = 2048;  // larger values get a block of their own
constexpr int kSubDataStart = 0x150;
constexpr int kSubSlots = 64;

bool IsObjectType(uint8_t t) { return t == kOle || t == kGraphic; }

std::string StripObjectPrefix(uint8_t type, std::string v) {
  if (!IsObjectType(type) || v.size() < 8) return v;
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  if (p[0] == 1 && p[1] == 0 && p[2] == 0 && (p[3] == 1 || p[3] == 2) &&
      Get32(p + 4) == v.size() - 8)
    return v.substr(8);
  return v;
}

}  // namespace

BlobPlace LocateBlob(File* mb, const std::string& mb_path, const FieldDesc& f, const uint8_t* field,
                     int64_t recno, const std::string& label) {
  const int leader = f.size - 10;
  const uint8_t* stub = field + leader;
  const uint32_t where = Get32(stub);
  const uint32_t length = Get32(stub + 4);
  auto fail = [&](const std::string& what) {
    return Error(ErrorKind::kCorrupt,
                 fmt::format("Record {}, field {}: the blob pointer {}", recno, label, what));
  };
  BlobPlace place;
  place.length = length;
  if (where == 0 && length == 0) return place;
  if (length <= static_cast<uint32_t>(leader)) {
    place.in_leader = true;
    return place;
  }
  if (!mb) throw fail("leads to a blob file that does not exist");
  const uint64_t block = where & 0xFFFFFF00u;
  const int index = static_cast<int>(where & 0xFF);
  const uint64_t size = mb->Size();
  if (block == 0 || block + kMbBlock > size + kMbBlock - 1 || block >= size)
    throw fail(fmt::format("leads past the end of {} (offset {})", mb_path, block));
  uint8_t head[12] = {0};
  mb->ReadAt(block, head, sizeof head);
  if (index == 0xFF) {
    const uint64_t units = Get16(head + 1);
    if (head[0] != 2)
      throw fail(fmt::format("leads to a block of type {} in {} where a single blob should be",
                             static_cast<int>(head[0]), mb_path));
    if (Get32(head + 3) != length)
      throw fail("and the blob block in " + mb_path + " disagree on the length");
    if (static_cast<uint64_t>(length) + 9 > units * kMbBlock || block + 9 + length > size)
      throw fail("leads to a blob that runs past its block in " + mb_path);
    place.offset = block + 9;
    return place;
  }
  if (index >= kSubSlots) throw fail(fmt::format("names slot {}, beyond the 64 slots", index));
  if (head[0] != 3)
    throw fail(fmt::format("leads to a block of type {} in {} where a suballocated block should be",
                           static_cast<int>(head[0]), mb_path));
  uint8_t slot[5];
  if (mb->ReadAt(block + 12 + uint64_t{5} * index, slot, 5) != 5)
    throw fail("leads past the end of " + mb_path);
  const uint64_t data = static_cast<uint64_t>(slot[0]) * 16;
  const int chunks = slot[1];
  const int last = slot[4];
  if (data == 0 || chunks == 0 || last == 0 || last > 16)
    throw fail("names an empty slot in " + mb_path);
  const uint64_t len = static_cast<uint64_t>(chunks - 1) * 16 + last;
  if (len != length) throw fail("and its slot in " + mb_path + " disagree on the length");
  if (data + len > kMbBlock || block + data + len > size)
    throw fail("leads to a slot that runs past its block in " + mb_path);
  place.offset = block + data;
  return place;
}

std::string ReadBlobValue(File* mb, const std::string& mb_path, const FieldDesc& f,
                          const uint8_t* field, int64_t recno, const std::string& label) {
  const BlobPlace place = LocateBlob(mb, mb_path, f, field, recno, label);
  if (place.length == 0) return std::string();
  if (place.in_leader) return std::string(reinterpret_cast<const char*>(field), place.length);
  std::string out(place.length, '\0');
  if (mb->ReadAt(place.offset, out.data(), place.length) != place.length)
    throw Error(ErrorKind::kCorrupt,
                fmt::format("Record {}, field {}: the blob pointer leads past the end of {}", recno,
                            label, mb_path));
  return StripObjectPrefix(f.type, std::move(out));
}

std::vector<uint8_t> EmptyMbHeader() {
  std::vector<uint8_t> h(kMbBlock, 0);
  h[0x00] = 0;
  Put16(&h[0x01], 1);
  Put16(&h[0x03], 1);
  const uint8_t k05[6] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
  std::memcpy(&h[0x05], k05, 6);
  Put16(&h[0x0B], 0x1000);
  Put16(&h[0x0D], 0x1000);
  h[0x10] = 0x10;
  Put16(&h[0x11], 0x40);
  Put16(&h[0x13], 0x0800);
  h[0x29] = 0xA1;
  h[0x2A] = 0x02;
  return h;
}

MbWriter::MbWriter() : data_(EmptyMbHeader()) {}

void MbWriter::Put(const FieldDesc& f, const std::string& value_in, uint8_t* out) {
  std::memset(out, 0, f.size);
  if (value_in.empty()) return;
  const int leader = f.size - 10;
  std::string value = value_in;
  if (IsObjectType(f.type)) {
    std::string prefix(8, '\0');
    prefix[0] = 1;
    prefix[3] = f.type == kGraphic ? 1 : 2;
    Put32(reinterpret_cast<uint8_t*>(prefix.data()) + 4, static_cast<uint32_t>(value_in.size()));
    value = prefix + value_in;
  }
  // The leader always holds the first bytes of the value itself.
  std::memcpy(out, value_in.data(), std::min<size_t>(leader, value_in.size()));
  uint8_t* stub = out + leader;
  if (!IsObjectType(f.type) && value.size() <= static_cast<size_t>(leader)) {
    Put32(stub + 4, static_cast<uint32_t>(value.size()));
    return;
  }
  PutStored(value, 1, stub);
}

void MbWriter::PutStored(const std::string& value, uint16_t mod, uint8_t* stub) {
  if (value.empty()) return;
  if (value.size() > 0xFFFFFFF0u) throw Error(ErrorKind::kInvalid, "Blob too large");
  used_ = true;
  if (value.size() > static_cast<size_t>(kSmallLimit)) {
    size_t units = (value.size() + 9 + kMbBlock - 1) / kMbBlock;
    size_t off = data_.size();
    if (off > 0xFFFFFF00u || units > 0xFFFF)
      throw Error(ErrorKind::kInvalid, "Blob file too large");
    data_.resize(off + units * kMbBlock, 0);
    data_[off] = 2;
    Put16(&data_[off + 1], static_cast<uint16_t>(units));
    Put32(&data_[off + 3], static_cast<uint32_t>(value.size()));
    Put16(&data_[off + 7], mod);
    std::memcpy(&data_[off + 9], value.data(), value.size());
    Put32(stub, static_cast<uint32_t>(off) | 0xFF);
  } else {
    const int chunks = static_cast<int>((value.size() + 15) / 16);
    if (sub_block_ == 0 || sub_next_slot_ < 0 ||
        kSubDataStart + (sub_next_chunk_ + chunks) * 16 > kMbBlock) {
      sub_block_ = data_.size();
      if (sub_block_ > 0xFFFFFF00u) throw Error(ErrorKind::kInvalid, "Blob file too large");
      data_.resize(sub_block_ + kMbBlock, 0);
      data_[sub_block_] = 3;
      Put16(&data_[sub_block_ + 1], 1);
      sub_next_slot_ = kSubSlots - 1;
      sub_next_chunk_ = 0;
    }
    const int slot = sub_next_slot_--;
    const size_t data_off = kSubDataStart + static_cast<size_t>(sub_next_chunk_) * 16;
    sub_next_chunk_ += chunks;
    std::memcpy(&data_[sub_block_ + data_off], value.data(), value.size());
    uint8_t* s = &data_[sub_block_ + 12 + size_t{5} * slot];
    s[0] = static_cast<uint8_t>(data_off / 16);
    s[1] = static_cast<uint8_t>(chunks);
    Put16(s + 2, mod);
    s[4] = static_cast<uint8_t>(value.size() - static_cast<size_t>(chunks - 1) * 16);
    Put32(stub, static_cast<uint32_t>(sub_block_) | static_cast<uint32_t>(slot));
  }
  Put32(stub + 4, static_cast<uint32_t>(value.size()));
  Put16(stub + 8, mod);
}

}  // namespace engine::paradox
