// Test images of the catalogue's tests: entries packed with the image packer
// of config/, and a fixture that captures the kernel's debug output.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/cfgimg_pack.h"
#include "devaccess/cfgimg.h"
#include "platform/sim/kernel.h"

namespace tp::cfgimg_test {

using tp::config::cfgimg_chip_key;

inline constexpr uint32_t kChip = 0x00A0000Cu;
inline constexpr uint32_t kVersion = 0x0100u;

// One entry of a test image.  Its data is its own name, so a read shows which
// entry was chosen.
struct Blob {
  std::string name;
  uint32_t identity = kChip;
  uint32_t version = kVersion;
  uint64_t platform_key = 0;
  uint64_t chip_key_override = 0;  // non-zero: used as the chip key as it is
};

inline tp::config::PackedImage pack(const std::vector<Blob>& blobs) {
  std::vector<tp::config::PackEntry> entries;
  for (const Blob& b : blobs) {
    const uint64_t chip =
        b.chip_key_override != 0 ? b.chip_key_override : cfgimg_chip_key(b.identity, b.version);
    entries.push_back(
        {b.name, std::vector<uint8_t>(b.name.begin(), b.name.end()), chip, b.platform_key});
  }
  tp::config::PackedImage image;
  std::string error;
  EXPECT_TRUE(tp::config::pack_cfgimg(entries, &image, &error)) << error;
  return image;
}

inline uintptr_t address_of(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<uintptr_t>(bytes.data());
}

// Captures the kernel's debug output; frees the catalogue at the end.
class CfgImgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tp::sim::set_debug_sink(
        [](void* self, const char* text) { static_cast<CfgImgTest*>(self)->printed_ += text; },
        this);
  }
  void TearDown() override {
    cfgimg_free_all();
    tp::sim::set_debug_sink(nullptr, nullptr);
  }

  int build(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(cfgimg_set_base(address_of(bytes)), CFGIMG_OK);
    return cfgimg_build_catalogue();
  }

  // The data of the entry a reader slot is open on, read through the slot.
  static std::string read_slot(uint32_t slot, uint32_t size) {
    std::string data(size, '\0');
    EXPECT_EQ(cfgimg_read(slot, 0, size, data.data()), CFGIMG_OK);
    return data;
  }

  std::string printed_;
};

}  // namespace tp::cfgimg_test
