// Reader slots: reads bounded by their entry, release, and growth.
#include <gtest/gtest.h>

#include <cstring>

#include "devaccess/cfgimg_test_image.h"

namespace tp::cfgimg_test {
namespace {

using tp::config::PackedImage;

// Checks reader slots on an image with a single entry, "default.dtb", whose data is its 11-byte
// name. Slots are opened through the blob search, as real callers get them, and each call of
// open_slot takes another slot on that same entry.
class CfgImgSlots : public CfgImgTest {
 protected:
  void SetUp() override {
    CfgImgTest::SetUp();
    image_ = pack({{"default.dtb"}});
    ASSERT_EQ(build(image_.bytes), CFGIMG_OK);
  }
  uint32_t open_slot() {
    uint32_t slot = 0;
    uint32_t size = 0;
    EXPECT_EQ(cfgimg_find_best_dtb(cfgimg_chip_key(kChip, kVersion), 0, "default", &slot, &size),
              CFGIMG_OK);
    return slot;
  }
  // A member, because the catalogue is built from the address of these bytes and the tests read
  // them after SetUp returns.
  PackedImage image_;
};

TEST_F(CfgImgSlots, ReadsAreBoundedByTheEntry) {
  const uint32_t slot = open_slot();
  char out[16];
  std::memset(out, '#', sizeof out);
  // Bytes 8 to 10 are the last three of 11, so this read ends exactly at the entry's end.
  EXPECT_EQ(cfgimg_read(slot, 8, 3, out), CFGIMG_OK);
  EXPECT_EQ(std::string(out, 3), "dtb");
  // Refilled because the good read overwrote the marker that the last check looks for.
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(cfgimg_read(slot, 8, 4, out), CFGIMG_BAD_RANGE) << "one byte past the entry";
  EXPECT_EQ(cfgimg_read(slot, 12, 1, out), CFGIMG_BAD_RANGE) << "offset past the entry";
  EXPECT_EQ(cfgimg_read(slot, 0xFFFFFFF0u, 0x20, out), CFGIMG_OVERFLOW);
  EXPECT_EQ(cfgimg_read(slot, 0, 0, out), CFGIMG_BAD_RANGE) << "an empty read";
  EXPECT_EQ(cfgimg_read(slot, 0, 1, nullptr), CFGIMG_NULL_ARG);
  EXPECT_EQ(out[0], '#') << "a refused read copies nothing";
}

TEST_F(CfgImgSlots, ReleasedSlotCannotBeReadOrReleasedAgain) {
  const uint32_t slot = open_slot();
  char out[4];
  ASSERT_EQ(cfgimg_slot_release(slot), CFGIMG_OK);
  EXPECT_EQ(cfgimg_read(slot, 0, 1, out), CFGIMG_BAD_READ_SLOT);
  EXPECT_EQ(cfgimg_slot_release(slot), CFGIMG_BAD_RELEASE_SLOT);
  // Slot 99 lies beyond the table's five slots, unlike the released one, which is in range but
  // free.
  EXPECT_EQ(cfgimg_read(99, 0, 1, out), CFGIMG_BAD_READ_SLOT);
  EXPECT_EQ(cfgimg_slot_release(99), CFGIMG_BAD_RELEASE_SLOT);
}

TEST_F(CfgImgSlots, SixthOpenSlotDoublesTheTable) {
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(open_slot(), i);
  EXPECT_EQ(cfgimg_get_catalogue()->slot_capacity, 5u);
  EXPECT_EQ(open_slot(), 5u);
  EXPECT_EQ(cfgimg_get_catalogue()->slot_capacity, 10u);
  EXPECT_EQ(cfgimg_get_catalogue()->open_slots, 6u);
  char out[11];
  EXPECT_EQ(cfgimg_read(0, 0, 11, out), CFGIMG_OK) << "slots survive the growth";
  // Slot 2 becomes the lowest free one, ahead of the unused slots 6 to 9.
  ASSERT_EQ(cfgimg_slot_release(2), CFGIMG_OK);
  EXPECT_EQ(open_slot(), 2u) << "the first free slot is taken again";
}

}  // namespace
}  // namespace tp::cfgimg_test
