// The blob registry: five slots of registered blobs, their validation, and
// node handles into them.
#include <libfdt.h>

#include "devaccess/devtree.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kMinBlobBytes = 40;  // the version-17 header
constexpr uint8_t kKindWithoutOwnBlob = 4;
constexpr uint8_t kKindWithOwnBlob = 5;

// Written by start-up only, before other threads exist; read without a lock.
const void* g_blobs[FDT_BLOB_SLOTS] = {};

}  // namespace

int fdt_validate_blob(const void* blob, uint32_t size) {
  if (blob == nullptr) return FDT_DT_NULL_ARG;
  // Must come before the header check, which reads fields from these first bytes.
  if (size < kMinBlobBytes) return FDT_DT_BAD_SIZE;
  if (fdt_check_header(blob) != 0) return FDT_DT_BAD_HEADER;
  // Summed in 64 bits, as 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass the bound
  // below.
  const uint64_t strings_end = uint64_t{fdt_off_dt_strings(blob)} + fdt_size_dt_strings(blob);
  const uint64_t struct_end = uint64_t{fdt_off_dt_struct(blob)} + fdt_size_dt_struct(blob);
  // The bound is the caller's size, so a buffer longer than the tree's own total size is accepted.
  if (fdt_totalsize(blob) > size || fdt_off_dt_struct(blob) > size ||
      fdt_off_dt_strings(blob) > size || fdt_off_mem_rsvmap(blob) > size || strings_end > size ||
      struct_end > size) {
    return FDT_DT_BAD_SIZE;
  }
  return 0;
}

// Stores the pointer, not a copy, and does not free a blob it replaces. After an error the slot
// keeps its old blob and the caller still owns the new one, as start-up's free relies on.
int fdt_register_blob(const void* blob, uint32_t size, uint32_t slot) {
  if (blob == nullptr) return FDT_DT_NULL_ARG;
  if (slot >= FDT_BLOB_SLOTS) return FDT_DT_BAD_SLOT;
  const int valid = fdt_validate_blob(blob, size);
  if (valid != 0) return valid;
  g_blobs[slot] = blob;
  return 0;
}

int fdt_get_blob_handle(const void** out_blob, uint32_t slot) {
  if (out_blob == nullptr) return FDT_DT_NULL_ARG;
  if (slot >= FDT_BLOB_SLOTS) return FDT_DT_BAD_SLOT;
  if (g_blobs[slot] == nullptr) return FDT_DT_NULL_ARG;
  *out_blob = g_blobs[slot];
  return 0;
}

int fdt_get_node_handle(fdt_node_handle* out, const void* blob, const char* path) {
  if (out == nullptr || path == nullptr) return FDT_DT_NULL_ARG;
  if (blob == nullptr) {
    const int root = fdt_get_blob_handle(&blob, FDT_ROOT_BLOB_SLOT);
    if (root != 0) return root;
  }
  // Set before the lookup, so a failed path leaves the new blob beside the old offset; use the
  // handle only after a 0.
  out->blob = blob;
  const int offset = fdt_path_offset(blob, path);
  if (offset < 0) return offset;
  out->offset = offset;
  return 0;
}

int fdt_get_pd_blob_index(uint32_t logical_slot) {
  velo_process_attr attr{};
  if (velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_PROCESS_ATTR, &attr) < 0) return -1;
  // Also bounds the cast below, which returns the logical slot unchanged for kind 5.
  if (logical_slot > FDT_OWN_BLOB_SLOT) return -1;
  switch (attr.kind) {
    case kKindWithoutOwnBlob:
      // Both logical slots map to the root blob, so a caller asking for its own blob still gets a
      // usable index.
      return FDT_ROOT_BLOB_SLOT;
    case kKindWithOwnBlob:
      return static_cast<int>(logical_slot);
    default:
      return -1;
  }
}
