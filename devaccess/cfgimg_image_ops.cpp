// The image operations over the configuration image the kernel mapped into the
// process, and the heap blocks the catalogue takes through them.
//
// The mapping is taken to hold the number of bytes its header gives: that is
// the extent the loader maps, and the one figure the process has.  Every read
// is bounded by it.
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "devaccess/cfgimg.h"

namespace {

constexpr uint32_t kTotalSizeOffset = 8;  // u32 in the image header

struct MappedImage {
  const uint8_t* base;
  uint32_t size;      // the header's total size, once opened
  uint32_t segments;  // 1 once opened
  bool opened;
};

// Created by cfgimg_set_base, freed by close.  Start-up only: no lock.
MappedImage* g_mapped = nullptr;

int mapped_open() {
  if (g_mapped == nullptr) return CFGIMG_OPEN_FAILED;
  g_mapped->size = tp::load_le32(g_mapped->base + kTotalSizeOffset);
  g_mapped->segments = 1;
  g_mapped->opened = true;
  return CFGIMG_OK;
}

bool is_open() {
  return g_mapped != nullptr && g_mapped->opened;
}

int mapped_segment_count(uint32_t* out_count) {
  if (out_count == nullptr) return CFGIMG_NULL_ARG;
  if (!is_open()) return CFGIMG_NO_STATE;
  *out_count = g_mapped->segments;
  return CFGIMG_OK;
}

int mapped_segment_info(uint32_t index, uint32_t* out_size, uint32_t* out_offset) {
  if (out_size == nullptr || out_offset == nullptr) return CFGIMG_NULL_ARG;
  if (!is_open()) return CFGIMG_NO_STATE;
  if (index != 0) return CFGIMG_NO_SEGMENT;
  *out_size = g_mapped->size;
  *out_offset = 0;
  return CFGIMG_OK;
}

// The flag selects a read mode of other media; a mapped image has one.
int mapped_read(uint32_t offset, uint32_t length, void* destination, uint32_t /*flag*/) {
  if (!is_open()) return CFGIMG_NO_STATE;
  if (destination == nullptr) return CFGIMG_NULL_ARG;
  if (length == 0 || uint64_t{offset} + length > g_mapped->size) return CFGIMG_BAD_RANGE;
  std::memcpy(destination, g_mapped->base + offset, length);
  return CFGIMG_OK;
}

int mapped_close() {
  if (g_mapped == nullptr) return CFGIMG_NO_STATE;
  const bool was_open = g_mapped->opened;
  std::free(g_mapped);
  g_mapped = nullptr;
  return was_open ? CFGIMG_OK : CFGIMG_NO_STATE;
}

int mapped_finish() {
  return is_open() ? CFGIMG_OK : CFGIMG_NO_STATE;
}

int heap_allocate(uint32_t size, void** out) {
  if (out == nullptr) return CFGIMG_NULL_ARG;
  *out = std::malloc(size == 0 ? 1 : size);
  return *out != nullptr ? CFGIMG_OK : CFGIMG_OPS_NO_MEMORY;
}

int heap_allocate_aligned(uint32_t size, uint32_t alignment, void** out) {
  if (out == nullptr) return CFGIMG_NULL_ARG;
  *out = nullptr;
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return CFGIMG_NULL_ARG;
  return posix_memalign(out, alignment, size == 0 ? 1 : size) == 0 ? CFGIMG_OK
                                                                   : CFGIMG_OPS_NO_MEMORY;
}

int heap_free(void** pointer) {
  if (pointer == nullptr) return CFGIMG_NULL_ARG;
  std::free(*pointer);
  *pointer = nullptr;
  return CFGIMG_OK;
}

constexpr cfgimg_image_ops kMemoryOps = {
    mapped_open,   mapped_segment_count, mapped_segment_info,   mapped_read, mapped_close,
    mapped_finish, heap_allocate,        heap_allocate_aligned, heap_free,
};

}  // namespace

const cfgimg_image_ops* cfgimg_memory_ops() {
  return &kMemoryOps;
}

int cfgimg_set_base(uintptr_t address) {
  if (g_mapped != nullptr) return CFGIMG_OK;
  if (address == 0) return CFGIMG_NO_BASE;
  void* state = nullptr;
  if (cfgimg_alloc(sizeof(MappedImage), &state) != CFGIMG_OK) return CFGIMG_NO_MEMORY;
  g_mapped = static_cast<MappedImage*>(state);
  *g_mapped = MappedImage{reinterpret_cast<const uint8_t*>(address), 0, 0, false};
  return CFGIMG_OK;
}

int cfgimg_alloc(uint32_t size, void** out) {
  if (out == nullptr) return CFGIMG_NULL_ARG;
  return cfgimg_memory_ops()->allocate(size, out) == CFGIMG_OK ? CFGIMG_OK : CFGIMG_NO_MEMORY;
}

int cfgimg_free(void** pointer) {
  if (pointer == nullptr) return CFGIMG_NULL_ARG;
  return cfgimg_memory_ops()->free(pointer) == CFGIMG_OK ? CFGIMG_OK : CFGIMG_FREE_FAILED;
}
