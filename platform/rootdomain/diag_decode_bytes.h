// Little-endian field loads and text helpers shared by the decoder's files.
// Callers check the bounds before they load.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tp::sim::diag::bytes {

inline uint16_t le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

inline uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline uint64_t le64(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint64_t>(le32(b, at)) | static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

// True when every byte of b[from, to) is zero.
inline bool all_zero(std::span<const uint8_t> b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// |text| with its control characters escaped ("\n", "\x01", ...): a text
// from the domain printed inside quotes stays on its line.
std::string escaped(std::string_view text);

// "01 02 ff", at most max_bytes of them, then "..." when there were more.
std::string hex(std::span<const uint8_t> b, size_t max_bytes = 32);

}  // namespace tp::sim::diag::bytes
