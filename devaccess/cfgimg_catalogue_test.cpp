// Building the catalogue: the hand-worked layout, and malformed images that
// must be refused as a whole without a read outside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/byte_order.h"
#include "devaccess/cfgimg_test_image.h"
#include "platform/testing/case_name.h"

namespace tp::cfgimg_test {
namespace {

using tp::config::PackedImage;

// One entry "ab.dtb" (6 bytes, padded to 8) with the data D0 0D, for chip
// 0x00A0000C version 1.0: header 12 + entry 32 + name 8 = 52, data at 56,
// total 64.
// clang-format off
constexpr uint8_t kGolden[64] = {
    'C', 'F', 'G', 'L', 0x02, 0x00, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00,  // header
    0x00, 0x00, 0x00, 0x00,                                              // unused
    0x38, 0x00, 0x00, 0x00,                                              // data offset 56
    0x02, 0x00, 0x00, 0x00,                                              // data size 2
    0x00, 0x00, 0x00, 0x01, 0x0C, 0x00, 0xA0, 0x00,                      // chip key
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                      // platform key
    0x06, 0x00, 0x00, 0x00,                                              // name length
    'a', 'b', '.', 'd', 't', 'b', 0x00, 0x00,                            // name, padding
    0x00, 0x00, 0x00, 0x00,                                              // up to offset 56
    0xD0, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};                     // data, padding
// clang-format on

TEST_F(CfgImgTest, PackerWritesTheHandWorkedLayout) {
  PackedImage image;
  std::string error;
  ASSERT_TRUE(tp::config::pack_cfgimg(
      {{"ab.dtb", {0xD0, 0x0D}, cfgimg_chip_key(kChip, kVersion), 0}}, &image, &error));
  EXPECT_EQ(image.bytes, std::vector<uint8_t>(std::begin(kGolden), std::end(kGolden)));
}

TEST_F(CfgImgTest, HandWorkedImageGivesItsBlob) {
  const std::vector<uint8_t> bytes(std::begin(kGolden), std::end(kGolden));
  void* blob = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(
      devtree_load_dtb(cfgimg_chip_key(kChip, kVersion), 0, "ab", &blob, &size, address_of(bytes)),
      CFGIMG_OK);
  ASSERT_EQ(size, 2u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(blob) % 8, 0u) << "blobs are 8-byte aligned";
  EXPECT_EQ(std::memcmp(blob, "\xD0\x0D", 2), 0);
  EXPECT_EQ(cfgimg_get_catalogue(), nullptr) << "the catalogue is freed after a load";
  std::free(blob);
}

// ---- malformed images

struct MalformedCase {
  const char* name;
  std::function<void(PackedImage&)> damage;  // of the image {default.dtb, tidepool.dtb}
  int result;
  const char* printed;  // expected in the debug output ("" for nothing)
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class CfgImgMalformed : public CfgImgTest, public ::testing::WithParamInterface<MalformedCase> {};

// The image's bytes are exactly what its header gives (at least the header),
// as the loader maps it, so a read past them is caught by the address
// sanitizer.
TEST_P(CfgImgMalformed, IsRefusedWithoutReadingOutside) {
  const MalformedCase& c = GetParam();
  PackedImage image = pack({{"default.dtb"}, {"tidepool.dtb"}});
  c.damage(image);
  EXPECT_EQ(build(image.bytes), c.result);
  EXPECT_EQ(cfgimg_get_catalogue(), nullptr) << "a refused image leaves no catalogue";
  EXPECT_NE(printed_.find(c.printed), std::string::npos) << printed_;

  cfgimg_free_all();
  void* blob = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(devtree_load_dtb(cfgimg_chip_key(kChip, kVersion), 0, "default", &blob, &size,
                             address_of(image.bytes)),
            12);
  EXPECT_EQ(blob, nullptr);
}

// Writes |value| into field |field| of entry |entry|.
void set_field(PackedImage& image, size_t entry, size_t field, uint32_t value) {
  tp::store_le32(&image.bytes[image.entry_offsets[entry] + field], value);
}

void set_count(PackedImage& image, uint16_t count) {
  tp::store_le16(&image.bytes[tp::config::kCfgImgEntryCountOffset], count);
}

// Cuts the image at |size| bytes and says so in its header.
void truncate_to(PackedImage& image, size_t size) {
  tp::store_le32(&image.bytes[tp::config::kCfgImgTotalSizeOffset], static_cast<uint32_t>(size));
  image.bytes.resize(std::max<size_t>(size, 12));
}

using tp::config::kCfgImgEntryDataOffset;
using tp::config::kCfgImgEntryDataSize;
using tp::config::kCfgImgEntryNameLength;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, CfgImgMalformed, ::testing::Values(
    MalformedCase{"truncated_in_the_data",
        [](PackedImage& im) { truncate_to(im, im.bytes.size() - 9); },
        CFGIMG_BAD_RANGE, "entry 1 of 2: data runs past the end"},
    MalformedCase{"truncated_in_the_entry_table",
        [](PackedImage& im) { truncate_to(im, im.entry_offsets[1] + 40); },
        CFGIMG_BAD_RANGE, "entry 0 of 2: data runs past the end"},
    MalformedCase{"entry_header_cut_short",  // entry 0's data inside the header: entry 1 fails
        [](PackedImage& im) {
          set_field(im, 0, kCfgImgEntryDataOffset, 0);
          set_field(im, 0, kCfgImgEntryDataSize, 4);
          truncate_to(im, im.entry_offsets[1] + 20);
        },
        CFGIMG_BAD_RANGE, "entry 1 of 2: header runs past the end"},
    MalformedCase{"name_length_past_the_end",
        [](PackedImage& im) { set_field(im, 1, kCfgImgEntryNameLength, 0xFFFFFFF0u); },
        CFGIMG_BAD_RANGE, "entry 1 of 2: name runs past the end"},
    MalformedCase{"data_offset_past_the_end",
        [](PackedImage& im) { set_field(im, 0, kCfgImgEntryDataOffset, 0xFFFFFFFFu); },
        CFGIMG_BAD_RANGE, "entry 0 of 2: data runs past the end"},
    MalformedCase{"data_size_past_the_end",
        [](PackedImage& im) {
          set_field(im, 0, kCfgImgEntryDataSize, static_cast<uint32_t>(im.bytes.size()));
        },
        CFGIMG_BAD_RANGE, "entry 0 of 2: data runs past the end"},
    MalformedCase{"count_larger_than_the_image", [](PackedImage& im) { set_count(im, 0xFFFF); },
        CFGIMG_BAD_RANGE, "65535 entries cannot fit"},
    MalformedCase{"count_one_too_many", [](PackedImage& im) { set_count(im, 3); },
        CFGIMG_BAD_RANGE, "entry 2 of 3"},
    MalformedCase{"no_magic", [](PackedImage& im) { im.bytes[0] = 'X'; }, CFGIMG_NO_SEGMENT, ""},
    MalformedCase{"shorter_than_a_header", [](PackedImage& im) { truncate_to(im, 11); },
        CFGIMG_NO_SEGMENT, ""},
    MalformedCase{"total_size_zero", [](PackedImage& im) { truncate_to(im, 0); },
        CFGIMG_NO_SEGMENT, ""}),
    tp::testing::CaseName());
// clang-format on

TEST_F(CfgImgTest, UnknownHeaderFormatHasNoEntries) {
  PackedImage image = pack({{"default.dtb"}});
  image.bytes[4] = 3;  // format A other than 2 ...
  image.bytes[5] = 1;  // ... and format B other than 0
  ASSERT_EQ(build(image.bytes), CFGIMG_OK);
  EXPECT_EQ(cfgimg_get_catalogue()->entry_count, 0u);
  uint32_t slot = 0;
  uint32_t size = 0;
  EXPECT_EQ(cfgimg_find_best_dtb(cfgimg_chip_key(kChip, kVersion), 0, nullptr, &slot, &size),
            CFGIMG_NO_MATCH);
}

TEST_F(CfgImgTest, NoBaseAddressIsRefused) {
  EXPECT_EQ(cfgimg_set_base(0), CFGIMG_NO_BASE);
  EXPECT_EQ(cfgimg_build_catalogue(), CFGIMG_OPEN_FAILED);
}

TEST_F(CfgImgTest, FailedLoadLeavesNoStateForTheNextImage) {
  const std::vector<uint8_t> junk(64, 0x55);
  const PackedImage good = pack({{"default.dtb"}});
  void* blob = nullptr;
  uint32_t size = 0;
  const uint64_t chip = cfgimg_chip_key(kChip, kVersion);
  ASSERT_EQ(devtree_load_dtb(chip, 0, "default", &blob, &size, address_of(junk)), 12);
  ASSERT_EQ(devtree_load_dtb(chip, 0, "default", &blob, &size, address_of(good.bytes)), CFGIMG_OK)
      << "the second load must read its own image, not the first one's";
  EXPECT_EQ(std::string(static_cast<char*>(blob), size), "default.dtb");
  std::free(blob);
}

}  // namespace
}  // namespace tp::cfgimg_test
