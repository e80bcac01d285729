// Slot words of the shared ring, for the ring's own files (diagbuf_mpd_*).
//
// A slot's first four bytes, header word and length, are only ever accessed
// as one 32-bit atomic: the root domain loads them while writers publish, so
// both fields must change together (diagbuf_mpd.h has the protocol).
#pragma once

#include <atomic>
#include <cstdint>

#include "diagnostics/ring/diagbuf_mpd_hdr.h"

namespace tp::diagbuf {

inline constexpr uint32_t kSlotHeaderBytes = 4;
inline constexpr uint8_t kTrailer0 = 0xDE;
inline constexpr uint8_t kTrailer1 = 0xAD;
inline constexpr uint8_t kHeaderLengthUnset = 0xFF;
// Trailer and header-length byte behind the payload.
inline constexpr uint32_t kTrailerBytes = 3;

// twin: the header-word fields and slot_bytes of platform/rootdomain/diag_decode.h;
// diagnostics/lsm/diag_device_contract_test.cpp.
inline constexpr uint32_t kStatusMask = 0xF;
inline constexpr uint32_t kChainShift = 4;
inline constexpr uint32_t kVersionShift = 6;
inline constexpr uint32_t kPadShift = 8;
inline constexpr uint32_t kPadMask = 0x7u << kPadShift;
inline constexpr uint32_t kStreamShift = 11;
inline constexpr uint32_t kStreamMask = 0x1Fu << kStreamShift;
// Stream bits the allocator sets: stream 1 and its flag (mask value 0x10).
inline constexpr uint32_t kAllocatorStreams = 0x11;
inline constexpr uint32_t kStreamFlag = 0x10u << kStreamShift;
inline constexpr uint32_t kChainPlain = 0;
inline constexpr uint32_t kChainHeader = 1;
inline constexpr uint32_t kChainBody = 2;

// Bytes a slot with an n-byte payload takes: header, payload, trailer,
// header-length byte, padding to 4.
constexpr uint32_t slot_bytes(uint32_t n) {
  return (n + 10) & ~3u;
}
// The same less the 4-byte header: what a hole of that slot's size records.
constexpr uint32_t slot_body_bytes(uint32_t n) {
  return (n + 6) & ~3u;
}
// Padding bytes behind the header-length byte.
constexpr uint32_t slot_padding(uint32_t n) {
  return slot_bytes(n) - n - 7;
}

constexpr uint32_t word_status(uint32_t word) {
  return word & kStatusMask;
}
constexpr uint32_t word_chain(uint32_t word) {
  return (word >> kChainShift) & 0x3;
}
constexpr uint32_t word_version(uint32_t word) {
  return (word >> kVersionShift) & 0x3;
}
constexpr uint32_t word_length(uint32_t word) {
  return word >> 16;
}
constexpr uint32_t with_length(uint32_t word, uint32_t length) {
  return (word & 0xFFFFu) | (length << 16);
}
constexpr uint32_t with_status(uint32_t word, uint32_t status) {
  return (word & ~kStatusMask) | status;
}
constexpr uint32_t with_padding(uint32_t word, uint32_t padding) {
  return (word & ~kPadMask) | (padding << kPadShift);
}

// The first word of the slot at |slot| (4-aligned).
inline std::atomic_ref<uint32_t> slot_word(uint8_t* slot) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(slot));
}

// A field of the shared header, accessed atomically: the root domain and the
// domain's other threads change it.
template <typename T>
std::atomic_ref<T> field(T& value) {
  return std::atomic_ref<T>(value);
}

}  // namespace tp::diagbuf
