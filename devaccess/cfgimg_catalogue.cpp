// Building and freeing the catalogue: the CFGL segment is copied into the heap
// and its entries are parsed into a checked table.
//
// CFGL layout (little-endian):
//   header  0 "CFGL" | 4 u8 format A | 5 u8 format B | 6 u16 entries | 8 u32 total size
//   entry   0 u32 (unused) | 4 u32 data offset | 8 u32 data size | 12 u64 chip key
//           20 u64 platform key | 28 u32 name length | 32 name, zero-padded to a
//           multiple of 8
// Entries follow the header back to back.  Each entry's header and name, and
// each entry's data, must lie within the total size, or the image is refused.
#include <cstring>

#include "base/byte_order.h"
#include "devaccess/cfgimg_internal.h"
#include "platform/platform.h"

namespace {

constexpr char kMagic[4] = {'C', 'F', 'G', 'L'};
constexpr uint32_t kFormatAOffset = 4;
constexpr uint32_t kFormatBOffset = 5;
constexpr uint32_t kEntryCountOffset = 6;
constexpr uint32_t kHeaderBytes = 12;
constexpr uint8_t kIndexedFormatA = 2;

constexpr uint32_t kEntryDataOffset = 4;
constexpr uint32_t kEntryDataSize = 8;
constexpr uint32_t kEntryChipKey = 12;
constexpr uint32_t kEntryPlatformKey = 20;
constexpr uint32_t kEntryNameLength = 28;
constexpr uint32_t kEntryHeaderBytes = 32;

// Start-up only: no lock.
cfgimg_catalogue* g_catalogue = nullptr;

uint64_t round_up_8(uint64_t n) {
  return (n + 7) & ~uint64_t{7};
}

int refuse(uint32_t entry, uint32_t count, uint32_t image_size, const char* what) {
  velo_printf("cfgimg: image refused: entry %u of %u: %s past the end of the %u-byte image\n",
              entry, count, what, image_size);
  return CFGIMG_BAD_RANGE;
}

// Parses every entry header into c->entries, checking each against the size.
int index_entries(cfgimg_catalogue* c) {
  const uint8_t* image = c->image;
  if (image[kFormatAOffset] != kIndexedFormatA && image[kFormatBOffset] != 0) return CFGIMG_OK;
  const uint32_t count = tp::load_le16(image + kEntryCountOffset);
  if (count == 0) return CFGIMG_OK;
  if (uint64_t{count} * kEntryHeaderBytes > c->image_size - kHeaderBytes) {
    velo_printf("cfgimg: image refused: %u entries cannot fit in its %u bytes\n", count,
                c->image_size);
    return CFGIMG_BAD_RANGE;
  }
  void* table = nullptr;
  if (cfgimg_alloc(count * static_cast<uint32_t>(sizeof(cfgimg_entry)), &table) != CFGIMG_OK) {
    return CFGIMG_NULL_ARG;
  }
  c->entries = static_cast<cfgimg_entry*>(table);
  uint64_t at = kHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + kEntryHeaderBytes > c->image_size)
      return refuse(i, count, c->image_size, "header runs");
    const uint8_t* header = image + at;
    const uint32_t name_length = tp::load_le32(header + kEntryNameLength);
    if (at + kEntryHeaderBytes + name_length > c->image_size) {
      return refuse(i, count, c->image_size, "name runs");
    }
    cfgimg_entry& e = c->entries[i];
    e.data_offset = tp::load_le32(header + kEntryDataOffset);
    e.data_size = tp::load_le32(header + kEntryDataSize);
    e.chip_key = tp::load_le64(header + kEntryChipKey);
    e.platform_key = tp::load_le64(header + kEntryPlatformKey);
    e.name = reinterpret_cast<const char*>(header + kEntryHeaderBytes);
    e.name_length = name_length;
    if (uint64_t{e.data_offset} + e.data_size > c->image_size) {
      return refuse(i, count, c->image_size, "data runs");
    }
    c->entry_count = i + 1;
    at += kEntryHeaderBytes + round_up_8(name_length);
  }
  return CFGIMG_OK;
}

// Frees what the catalogue holds and the catalogue itself; the image state
// stays.
void free_catalogue() {
  cfgimg_catalogue* c = g_catalogue;
  if (c == nullptr) return;
  for (cfgimg_list_node*& head : c->lists) {
    while (head != nullptr) {
      void* node = head;
      head = head->next;
      cfgimg_free(&node);
    }
  }
  void* blocks[] = {c->image, c->entries, c->slots, c};
  for (void*& block : blocks) cfgimg_free(&block);
  g_catalogue = nullptr;
}

}  // namespace

namespace tp::cfgimg {
cfgimg_catalogue* catalogue() {
  return g_catalogue;
}
}  // namespace tp::cfgimg

const cfgimg_catalogue* cfgimg_get_catalogue() {
  return g_catalogue;
}

int cfgimg_load() {
  cfgimg_catalogue* c = g_catalogue;
  if (c == nullptr) return CFGIMG_NO_STATE;
  const cfgimg_image_ops& ops = tp::cfgimg::image_ops();
  if (ops.open() != CFGIMG_OK) return CFGIMG_OPEN_FAILED;
  uint32_t segments = 0;
  if (ops.segment_count(&segments) != CFGIMG_OK) segments = 0;
  for (uint32_t i = 0; i < segments; ++i) {
    uint32_t size = 0;
    uint32_t offset = 0;
    char magic[sizeof kMagic];
    // A segment too short for the header cannot be a CFGL segment.
    if (ops.segment_info(i, &size, &offset) != CFGIMG_OK || size < kHeaderBytes) continue;
    if (ops.read(offset, sizeof magic, magic, 0) != CFGIMG_OK) continue;
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) continue;
    void* copy = nullptr;
    if (cfgimg_alloc(size, &copy) != CFGIMG_OK) {
      ops.finish();
      return CFGIMG_NO_MEMORY;
    }
    const int read = ops.read(offset, size, copy, 0);
    if (read != CFGIMG_OK) {
      cfgimg_free(&copy);
      ops.finish();
      return read;
    }
    c->image = static_cast<uint8_t*>(copy);
    c->image_size = size;
    c->segment_offset = offset;
    return ops.finish();
  }
  ops.finish();
  return CFGIMG_NO_SEGMENT;
}

int cfgimg_build_catalogue() {
  if (g_catalogue != nullptr) return CFGIMG_OK;
  void* raw = nullptr;
  if (cfgimg_alloc(sizeof(cfgimg_catalogue), &raw) != CFGIMG_OK) return CFGIMG_NO_MEMORY;
  std::memset(raw, 0, sizeof(cfgimg_catalogue));
  g_catalogue = static_cast<cfgimg_catalogue*>(raw);
  int result = cfgimg_load();
  if (result == CFGIMG_OK) result = index_entries(g_catalogue);
  if (result == CFGIMG_OK) result = cfgimg_slots_grow();
  if (result != CFGIMG_OK) free_catalogue();
  return result;
}

int cfgimg_free_all() {
  const bool had_catalogue = g_catalogue != nullptr;
  free_catalogue();
  const int closed = tp::cfgimg::image_ops().close();
  return had_catalogue || closed == CFGIMG_OK ? CFGIMG_OK : CFGIMG_NO_STATE;
}
