// Little-endian loads and stores, and addresses in 32-bit words.
//
// Records that another party reads (the root domain, a peer, a host tool)
// keep their exact byte layout on every host: fields are written byte by byte
// at any alignment, never by casting a packed struct onto the bytes.
#pragma once

#include <cstdint>

namespace tp {

inline void store_le16(void* dst, uint16_t value) {
  auto* p = static_cast<uint8_t*>(dst);
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void store_le32(void* dst, uint32_t value) {
  auto* p = static_cast<uint8_t*>(dst);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void store_le64(void* dst, uint64_t value) {
  auto* p = static_cast<uint8_t*>(dst);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t load_le16(const void* src) {
  const auto* p = static_cast<const uint8_t*>(src);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t load_le32(const void* src) {
  const auto* p = static_cast<const uint8_t*>(src);
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

inline uint64_t load_le64(const void* src) {
  const auto* p = static_cast<const uint8_t*>(src);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The 32-bit word that identifies an address in a record made for a 32-bit
// reader (crash-record parameters, message and log arguments): its low 32
// bits.  Such a word is never turned back into a pointer.
inline uint32_t address_word(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

}  // namespace tp
