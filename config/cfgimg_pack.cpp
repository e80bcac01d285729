/*
 * Builds the image in memory in two passes over the entries. The first fixes each data offset and
 * the total length, the second fills a buffer of that length. Both must step through the table by
 * the same entry size, or names would run into data.
 */
#include "config/cfgimg_pack.h"

#include <cstring>

#include "base/byte_order.h"

namespace tp::config {
namespace {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kEntryHeaderBytes = 32;
constexpr size_t kEntryChipKey = 12;
constexpr size_t kEntryPlatformKey = 20;
constexpr uint8_t kFormatA = 2;
constexpr size_t kMaxEntries = 0xFFFF;  // the count field is 16 bits

size_t round_up_8(size_t n) {
  return (n + 7) & ~size_t{7};
}

}  // namespace

bool pack_cfgimg(const std::vector<PackEntry>& entries, PackedImage* out, std::string* error) {
  if (entries.size() > kMaxEntries) {
    *error = "a configuration image holds at most 65535 entries";
    return false;
  }
  size_t table_end = kHeaderBytes;
  for (const PackEntry& e : entries) table_end += kEntryHeaderBytes + round_up_8(e.name.size());
  // One entry with a 3-byte name and 5 data bytes: the table ends at 12 + 32 + 8 = 52, the data
  // starts at 56, and the total is 61 rounded up to 64.
  size_t total = round_up_8(table_end);
  std::vector<size_t> data_offsets;
  for (const PackEntry& e : entries) {
    data_offsets.push_back(total);
    total = round_up_8(total + e.data.size());
  }
  // Every offset and size stored below is bounded by the total, so this check covers their 32-bit
  // casts.
  if (total > UINT32_MAX) {
    *error = "a configuration image holds at most 4 GiB";
    return false;
  }

  // Zeros serve as padding and as the header fields not written below.
  std::vector<uint8_t> bytes(total, 0);
  std::memcpy(bytes.data(), "CFGL", 4);
  bytes[4] = kFormatA;
  store_le16(&bytes[kCfgImgEntryCountOffset], static_cast<uint16_t>(entries.size()));
  store_le32(&bytes[kCfgImgTotalSizeOffset], static_cast<uint32_t>(total));
  std::vector<size_t> entry_offsets;
  size_t at = kHeaderBytes;
  for (size_t i = 0; i < entries.size(); ++i) {
    const PackEntry& e = entries[i];
    uint8_t* header = &bytes[at];
    store_le32(header + kCfgImgEntryDataOffset, static_cast<uint32_t>(data_offsets[i]));
    store_le32(header + kCfgImgEntryDataSize, static_cast<uint32_t>(e.data.size()));
    store_le64(header + kEntryChipKey, e.chip_key);
    store_le64(header + kEntryPlatformKey, e.platform_key);
    store_le32(header + kCfgImgEntryNameLength, static_cast<uint32_t>(e.name.size()));
    std::memcpy(header + kEntryHeaderBytes, e.name.data(), e.name.size());
    // An empty last entry's offset equals the total, one past the buffer's end.
    if (!e.data.empty()) std::memcpy(&bytes[data_offsets[i]], e.data.data(), e.data.size());
    entry_offsets.push_back(at);
    at += kEntryHeaderBytes + round_up_8(e.name.size());
  }
  out->bytes = std::move(bytes);
  out->entry_offsets = std::move(entry_offsets);
  return true;
}

}  // namespace tp::config
