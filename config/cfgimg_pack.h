// Packs device-tree blobs into a "CFGL" configuration image, as the loader
// hands it to a protection domain.  Used by the build (the default image) and
// by tests, which also take the entry offsets to break an image on purpose.
//
// Layout (little-endian): a 12-byte header {"CFGL", u8 format A = 2, u8 format
// B = 0, u16 entry count, u32 total size}; the entries back to back, each a
// 32-byte header {u32 0, u32 data offset, u32 data size, u64 chip key, u64
// platform key, u32 name length} and the name zero-padded to a multiple of 8;
// then every entry's data, each starting at a multiple of 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tp::config {

struct PackEntry {
  std::string name;
  std::vector<uint8_t> data;
  uint64_t chip_key;
  uint64_t platform_key;
};

struct PackedImage {
  std::vector<uint8_t> bytes;
  std::vector<size_t> entry_offsets;  // of each entry's 32-byte header
};

// Field offsets, for tests that break an image on purpose.
inline constexpr size_t kCfgImgEntryCountOffset = 6;
inline constexpr size_t kCfgImgTotalSizeOffset = 8;
inline constexpr size_t kCfgImgEntryDataOffset = 4;
inline constexpr size_t kCfgImgEntryDataSize = 8;
inline constexpr size_t kCfgImgEntryNameLength = 28;

// Returns false with *error set when an entry cannot be packed (more than
// 65535 entries, or more than 4 GiB in all).
bool pack_cfgimg(const std::vector<PackEntry>& entries, PackedImage* out, std::string* error);

// The chip key of an identity word and a version word (major in bits 8-15,
// minor in bits 0-7).
constexpr uint64_t cfgimg_chip_key(uint32_t identity, uint32_t version) {
  return uint64_t{identity} << 32 | uint64_t{version & 0xFFFFu} << 16;
}

}  // namespace tp::config
