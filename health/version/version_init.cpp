// The image version table entry of this domain, and the OEM identity copy.
#include <cstring>

#include "base/fatal.h"
#include "devaccess/devaccess.h"
#include "health/debugtools_path.h"
#include "health/err_coredump.h"
#include "health/tms_log.h"
#include "health/version/image_version.h"
#include "ipc/ipc.h"
#include "platform/velo.h"

// Puts this domain's identity lines where others can read them. version_init takes the index from
// the device tree, falls back to the default when none can be read, and passes it to
// image_version_write, which builds the entry and stores it in shared memory. Failures are logged
// and end the step without stopping the domain. The OEM identifier copy is independent of that
// path.
ERR_FATAL_SOURCE("version_init")

char oem_image_uuid[OEM_IMAGE_UUID_SIZE];

namespace {

constexpr tp::tms::Log kLog = tp::tms::Log::kRuntime;

// The values are positions in err_image_identity_lines, so the order here must follow that array.
enum IdentityLine : size_t { kVersionLine, kVariantLine, kOemVersionLine, kOemUuidLine };

}  // namespace

uint32_t version_tbl_get_index() {
  // The path is a heap string owned by this function; each exit after this point must have freed
  // it.
  char* path = tms_debugtools_path("version_tbl");
  if (path == nullptr) {
    TMS_LINE(kLog, 0xF800E3F0, "ERR:allocation failed");
    return VERSION_TBL_NO_INDEX;
  }
  TMS_TEXT_LINE(kLog, "IMAGE_VER_DT_NODE path %s", path);
  const void* blob = nullptr;
  int result = fdt_get_blob_handle(&blob, FDT_OWN_BLOB_SLOT);
  if (result != 0) {
    TMS_LINE(kLog, 0xF800E3F8, "ERR:failed fdt_get_blob_handle ret_value %d", result);
    brimheap_free(path);
    return VERSION_TBL_NO_INDEX;
  }
  fdt_node_handle node{};
  result = fdt_get_node_handle(&node, blob, path);
  // Freed before the result is checked, so that success and failure both release it.
  brimheap_free(path);
  if (result != 0) {
    TMS_LINE(kLog, 0xF800E400, "ERR:failed fdt_get_node_handle ret_value %d ", result);
    return VERSION_TBL_NO_INDEX;
  }
  // VERSION_TBL_NO_INDEX doubles as the failure mark, so a property holding 0xFFFF is also treated
  // as having no index.
  uint32_t index = VERSION_TBL_NO_INDEX;
  result = fdt_get_boolean_prop(&node, "image_idx", &index);
  if (result != 0) {
    TMS_LINE(kLog, 0xF800E408, "ERR:failed fdt_get_boolean_prop ret_value %d ", result);
  }
  return index;
}

void version_init() {
  uint32_t index = version_tbl_get_index();
  if (index == VERSION_TBL_NO_INDEX) {
    index = VERSION_TBL_DEFAULT_INDEX;
    TMS_LINE(kLog, 0xF800E410, "ERR:Using default index");
  }
  (void)image_version_write(static_cast<uint8_t>(index));
}

uint32_t image_version_write(uint8_t index) {
  const int handle = smem_user_alloc(VERSION_TBL_SMEM_KEY, VERSION_TBL_SMEM_ITEM,
                                     VERSION_TBL_SMEM_SIZE, VERSION_TBL_SMEM_FLAGS);
  // Zero counts as a failure too; only positive handles are used.
  if (handle <= 0) {
    TMS_LINE(kLog, 0xF800C178, "smem_create failed  with fd %d", handle);
    return IMAGE_VERSION_SMEM_FAILED;
  }
  // Index 31 is the last that fits: its entry starts at 3968 and ends exactly at 4096.
  if (index > VERSION_TBL_MAX_INDEX) return IMAGE_VERSION_BAD_INDEX;
  const image_version_entry_type entry =
      image_version_entry(index, err_image_identity_lines[kVersionLine],
                          err_image_identity_lines[kVariantLine],
                          err_image_identity_lines[kOemVersionLine]);
  const int result =
      smem_user_write(handle, index * VERSION_TBL_ENTRY_SIZE, VERSION_TBL_ENTRY_SIZE, entry.data());
  if (result != 0) {
    TMS_LINE(kLog, 0xF800C180, "smem_write failure = %d", result);
    return IMAGE_VERSION_SMEM_FAILED;
  }
  TMS_LINE(kLog, 0xF800C188, "smem_write success = %d", result);
  return IMAGE_VERSION_WRITTEN;
}

void oem_image_uuid_init() {
  // strlcpy writes one terminator and leaves the rest alone, so clearing first is what makes the
  // tail zero. A line of 128 characters or more is cut to 127.
  std::memset(oem_image_uuid, 0, sizeof oem_image_uuid);
  strlcpy(oem_image_uuid, err_image_identity_lines[kOemUuidLine], sizeof oem_image_uuid);
}
