// Little- and big-endian integers in file bytes: the one set of readers and
// writers every format of the engine uses.
//
// Contract:
//  - LeN / BeN read an N-bit unsigned integer from the N/8 bytes at p, as
//    the files store it (little-endian: lowest byte first).  Le16 gives its
//    value as a uint32_t, so arithmetic on it never turns negative.
//  - PutLeN / PutBeN store the low N bits of v in the N/8 bytes at p.
//  - The std::string forms read or store at byte `off` of s, which must
//    already hold those bytes (nothing grows).
//  - No alignment is needed and nothing is checked: callers hold the bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine::core {

inline uint32_t Le16(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}
inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint64_t Be64(const uint8_t* p) {
  return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4);
}

inline void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline uint8_t* BytesAt(std::string& s, size_t off) {
  return reinterpret_cast<uint8_t*>(s.data()) + off;
}
inline const uint8_t* BytesAt(const std::string& s, size_t off) {
  return reinterpret_cast<const uint8_t*>(s.data()) + off;
}
inline uint32_t Le16(const std::string& s, size_t off) { return Le16(BytesAt(s, off)); }
inline uint32_t Le32(const std::string& s, size_t off) { return Le32(BytesAt(s, off)); }
inline void PutLe16(std::string& s, size_t off, uint32_t v) { PutLe16(BytesAt(s, off), v); }
inline void PutLe32(std::string& s, size_t off, uint32_t v) { PutLe32(BytesAt(s, off), v); }
inline void PutBe32(std::string& s, size_t off, uint32_t v) { PutBe32(BytesAt(s, off), v); }

}  // namespace engine::core
