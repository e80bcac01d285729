// libFuzzer target of the configuration-image catalogue.
//
// The input is handed over as the loader maps an image: at least the 12-byte
// header, with the header's total size never beyond the bytes there.  Each
// input goes through the load the device-tree start-up makes, then through
// the catalogue's own entries (build, choose, read through slots, release).
// Built alone with clang by fuzz/cfgimg_run.sh.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/byte_order.h"
#include "devaccess/cfgimg.h"

// The catalogue's refusals go to the kernel's debug output; here that is
// dropped, so the fuzz build needs nothing of the platform.
void velo_printf(const char* /*format*/, ...) {}

namespace {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kTotalSizeOffset = 8;
constexpr uint64_t kChipKeys[] = {0x00A0000C01000000u, 0x00A0000CFFFF0000u, CFGIMG_NO_CHIP, 0};
const char* const kPrefixes[] = {"default", "tidepool", nullptr};

void load_every_way(uintptr_t address) {
  for (uint64_t chip : kChipKeys) {
    for (const char* prefix : kPrefixes) {
      void* blob = nullptr;
      uint32_t size = 0;
      if (devtree_load_dtb(chip, 0, prefix, &blob, &size, address) == 0) std::free(blob);
    }
  }
}

void read_through_slots(uintptr_t address) {
  if (cfgimg_set_base(address) != CFGIMG_OK || cfgimg_build_catalogue() != CFGIMG_OK) {
    cfgimg_free_all();
    return;
  }
  for (uint64_t chip : kChipKeys) {
    uint32_t slot = 0;
    uint32_t size = 0;
    if (cfgimg_find_best_dtb(chip, 0, nullptr, &slot, &size) != CFGIMG_OK) continue;
    std::vector<uint8_t> out(std::min<uint32_t>(size, 1u << 16) + 1);
    cfgimg_read(slot, 0, static_cast<uint32_t>(out.size() - 1), out.data());
    cfgimg_read(slot, size / 2, static_cast<uint32_t>(out.size()), out.data());
    cfgimg_read(slot, size, 1, out.data());
    cfgimg_slot_release(slot);
  }
  cfgimg_free_all();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  image.resize(std::max(size, kHeaderBytes), 0);
  const uint32_t declared = tp::load_le32(&image[kTotalSizeOffset]);
  tp::store_le32(&image[kTotalSizeOffset],
                 static_cast<uint32_t>(std::min<uint64_t>(declared, size)));
  // The mapped image holds exactly its total size, so a read past it is seen.
  image.resize(std::max<size_t>(tp::load_le32(&image[kTotalSizeOffset]), kHeaderBytes));
  image.shrink_to_fit();
  const auto address = reinterpret_cast<uintptr_t>(image.data());
  load_every_way(address);
  read_through_slots(address);
  return 0;
}
