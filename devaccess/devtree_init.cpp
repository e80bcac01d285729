// Start-up of the device tree: the root blob and this domain's own blob are
// picked out of the configuration image and registered.
#include <cstdlib>

#include "devaccess/cfgimg.h"
#include "devaccess/devtree.h"
#include "platform/platform.h"

namespace {

constexpr int kImageUnusable = 12;
constexpr char kRootBlobPrefix[] = "default";

int query_image_address(uint32_t method, uintptr_t* out) {
  return velo_dak_handle_invoke(DAK_GENERIC_HANDLE, method, out);
}

// The chip and platform keys of the running chip.
int make_keys(uint64_t* chip_key, uint64_t* platform_key) {
  const uint32_t chip = velo_chip_id();
  const uint32_t platform = velo_platform_info();
  if (cfgimg_make_chip_key(static_cast<uint16_t>(chip >> 16), static_cast<uint16_t>(chip),
                           velo_chip_version(), chip_key) != CFGIMG_OK) {
    return kImageUnusable;
  }
  if (cfgimg_make_platform_key(
          static_cast<uint8_t>(platform >> 24), static_cast<uint16_t>(platform),
          static_cast<uint8_t>(platform >> 16), 0, platform_key) != CFGIMG_OK) {
    return kImageUnusable;
  }
  return 0;
}

// Loads the blob named |prefix|... and registers it in |slot|.  A blob that
// does not pass validation is freed again.
int load_and_register(uint64_t chip_key, uint64_t platform_key, const char* prefix, uintptr_t image,
                      uint32_t slot) {
  void* blob = nullptr;
  uint32_t size = 0;
  const int loaded = devtree_load_dtb(chip_key, platform_key, prefix, &blob, &size, image);
  if (loaded != 0) {
    // Whoever packed the image needs the key this chip looks for.
    velo_printf("devtree: configuration image at %p refused: no usable blob named '%s...' for "
                "chip key 0x%016llx\n",
                reinterpret_cast<void*>(image), prefix, static_cast<unsigned long long>(chip_key));
    if (slot == FDT_ROOT_BLOB_SLOT) {
      velo_printf("Warning: Root DTB could not be found at %p \n", reinterpret_cast<void*>(image));
    } else {
      velo_printf("Warning: DTB starting with '%s' could not be found at %p \n", prefix,
                  reinterpret_cast<void*>(image));
    }
    return loaded;
  }
  const int registered = fdt_register_blob(blob, size, slot);
  if (registered != 0) {
    velo_printf("Warning: DTB starting with '%s' at %p is not a valid device tree (%d) \n", prefix,
                reinterpret_cast<void*>(image), registered);
    std::free(blob);
  }
  return registered;
}

}  // namespace

int devtree_user_pd_init() {
  velo_process_attr attr{};
  bool have_name = velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_PROCESS_ATTR, &attr) >= 0;
  attr.name[sizeof attr.name - 1] = '\0';
  // An empty name would match every blob's name, the root blob's among them.
  have_name = have_name && attr.name[0] != '\0';
  if (!have_name) {
    velo_printf(
        "Warning: Failed to get this processes attributes, will not be able to retrieve user "
        "pd's DTB \n");
  }

  uintptr_t image = 0;
  if (query_image_address(DAK_METHOD_CFGIMG_PROCESS, &image) < 0) {
    velo_printf(
        "Warning: Failed to copy cfgimg from given pid client_info, device tree will not be "
        "enabled \n");
    return kImageUnusable;
  }
  if (image == 0 || image == UINTPTR_MAX) {
    velo_printf(
        "Warning: Config settings not properly initialized, device tree will not be enabled \n");
    return kImageUnusable;
  }
  uint64_t chip_key = 0;
  uint64_t platform_key = 0;
  if (make_keys(&chip_key, &platform_key) != 0) return kImageUnusable;

  const int root =
      load_and_register(chip_key, platform_key, kRootBlobPrefix, image, FDT_ROOT_BLOB_SLOT);
  if (root != 0 || !have_name) return root;

  uintptr_t own_image = 0;
  if (query_image_address(DAK_METHOD_CFGIMG_DOMAIN, &own_image) < 0 || own_image == 0 ||
      own_image == UINTPTR_MAX) {
    own_image = image;
  }
  return load_and_register(chip_key, platform_key, attr.name, own_image, FDT_OWN_BLOB_SLOT);
}
