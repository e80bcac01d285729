// Start-up of the device tree from configuration images packed around the
// fixture blob.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "config/cfgimg_pack.h"
#include "devaccess/devtree.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

// Generated from devtree_fixture.dts (dtc at build time).
std::span<const uint8_t> devtree_fixture_blob();

namespace {

// The two words give the chip key 0x00a0000c01000000 that the later-chip case expects in the
// output: 0x00A0 and 0x000C are the halves of this word, and 0x0100 comes from kVersion. Changing
// either constant means changing that text too.
constexpr uint32_t kChip = 0x00A0000Cu;
constexpr uint32_t kVersion = 0x0100u;

struct Entry {
  const char* name;
  bool device_tree;  // the fixture blob, or bytes that are not a device tree
  // Packed into the entry's chip key, so a case can offer blobs this chip must pass over. On a
  // 0x0100 chip the table expects 0x0200 to be refused, and 0x0001 to win over an earlier 0x0000.
  uint32_t version = kVersion;
};

// What the simulated kernel reports as the process image's address: the packed bytes, or one of
// the two values start-up treats as not initialised.
enum class Address { kPacked, kZero, kAllOnes };

struct InitCase {
  const char* name;
  // Also the prefix start-up searches for, so "tidepool" finds "tidepool.dtb". An empty name makes
  // it stop after the root blob.
  const char* process_name;
  std::vector<Entry> process_image;
  std::vector<Entry> domain_image;  // empty: method 175 answers 0
  Address address;
  bool corrupt;  // the first entry's name runs past the image
  // Independent of the two flags below: with no own blob the result is 12, yet the root blob stays
  // registered.
  int result;
  bool root;
  bool own;
  // A substring of the debug output; an empty string demands complete silence.
  const char* printed;
};

// GoogleTest finds this by argument-dependent lookup and names the case in failure messages
// instead of dumping the struct's bytes.
void PrintTo(const InitCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<uint8_t> pack(const std::vector<Entry>& entries, bool corrupt) {
  const std::span<const uint8_t> fixture = devtree_fixture_blob();
  std::vector<tp::config::PackEntry> packed;
  for (const Entry& e : entries) {
    std::vector<uint8_t> data(fixture.begin(), fixture.end());
    // Keeps the fixture's length, so the blob gets past the size check and fails on its header:
    // -9, not -3.
    if (!e.device_tree) data.assign(data.size(), 0x5A);
    packed.push_back({e.name, std::move(data), tp::config::cfgimg_chip_key(kChip, e.version), 0});
  }
  tp::config::PackedImage image;
  std::string error;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return one.
  EXPECT_TRUE(tp::config::pack_cfgimg(packed, &image, &error)) << error;
  if (corrupt) {
    // Overwrites the first entry's name length after packing, since the packer would not write
    // such a value itself. Needs at least one entry.
    tp::store_le32(&image.bytes[image.entry_offsets[0] + tp::config::kCfgImgEntryNameLength],
                   0x7FFFFFFF);
  }
  return image.bytes;
}

// Checks that |slot| holds a registered copy of the fixture.
void expect_fixture_in(uint32_t slot) {
  const void* blob = nullptr;
  // ASSERT leaves only this helper; the calling test carries on with its remaining checks.
  ASSERT_EQ(fdt_get_blob_handle(&blob, slot), 0) << "slot " << slot;
  fdt_node_handle node{};
  ASSERT_EQ(fdt_get_node_handle(&node, blob, "/readers"), 0);
  uint32_t value = 0;
  EXPECT_EQ(fdt_get_uint32_prop(&node, "u32", &value), 0);
  // The cell's bytes are 00 00 01 02, so a reader that skipped the byte-order conversion on a
  // little-endian host would return 0x02010000 and fail here.
  EXPECT_EQ(value, 0x102u);
}

class DevtreeInit : public ::testing::TestWithParam<InitCase> {
 protected:
  void SetUp() override {
    tp::sim::set_chip_words(kChip, kVersion, 0x01000001);
    // The sink is a plain function with a context pointer, so the lambda captures nothing and gets
    // the fixture through self. Appending keeps the text of several prints together.
    tp::sim::set_debug_sink(
        [](void* self, const char* text) { static_cast<DevtreeInit*>(self)->printed_ += text; },
        this);
  }
  // The fixture object dies after each case; a sink left installed would write into a destroyed
  // string.
  void TearDown() override { tp::sim::set_debug_sink(nullptr, nullptr); }
  std::string printed_;
};

TEST_P(DevtreeInit, RegistersTheBlobsItFinds) {
  const InitCase& c = GetParam();
  // Both images stay in named locals because the kernel is given only their addresses, which
  // start-up reads later in this test.
  const std::vector<uint8_t> process_image = pack(c.process_image, c.corrupt);
  const std::vector<uint8_t> domain_image = pack(c.domain_image, false);
  uintptr_t process_address = reinterpret_cast<uintptr_t>(process_image.data());
  if (c.address == Address::kZero) process_address = 0;
  if (c.address == Address::kAllOnes) process_address = UINTPTR_MAX;
  // Zero sends start-up back to the process image for the own blob, which is how one image can
  // supply both.
  const uintptr_t domain_address =
      c.domain_image.empty() ? 0 : reinterpret_cast<uintptr_t>(domain_image.data());
  tp::sim::set_process_attr(c.process_name, 5);
  tp::sim::set_config_images(process_address, domain_address);

  EXPECT_EQ(devtree_user_pd_init(), c.result);
  EXPECT_NE(printed_.find(c.printed), std::string::npos) << printed_;
  // Searching for an empty string succeeds in any output, so the check above proves nothing for a
  // silent case and this one is needed.
  if (c.printed[0] == '\0') {
    EXPECT_EQ(printed_, "") << "a clean start prints nothing";
  }
  const void* blob = nullptr;
  if (c.root) {
    expect_fixture_in(FDT_ROOT_BLOB_SLOT);
  } else {
    // An empty slot answers with the null-argument code. Registration has no undo, so a blob put
    // there earlier in the same process would still be found.
    EXPECT_EQ(fdt_get_blob_handle(&blob, FDT_ROOT_BLOB_SLOT), FDT_DT_NULL_ARG);
  }
  if (c.own) {
    expect_fixture_in(FDT_OWN_BLOB_SLOT);
  } else {
    EXPECT_EQ(fdt_get_blob_handle(&blob, FDT_OWN_BLOB_SLOT), FDT_DT_NULL_ARG);
  }
}

// Neither entry names a version, so both carry kVersion and match the chip exactly.
const std::vector<Entry> kBoth = {{"default.dtb", true}, {"tidepool.dtb", true}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, DevtreeInit, ::testing::Values(
    //        name, process name, process image, domain image, address, corrupt,
    //        result, root registered, own registered, printed
    InitCase{"both_from_one_image", "tidepool", kBoth, {}, Address::kPacked, false,
             0, true, true, ""},
    InitCase{"own_from_the_domain_image", "tidepool", {{"default.dtb", true}},
             {{"tidepool.dtb", true}}, Address::kPacked, false,
             0, true, true, ""},
    InitCase{"decoys_for_other_versions", "tidepool",
             {{"default_next.dtb", false, 0x0200}, {"default.dtb", true},
              {"tidepool_old.dtb", false, 0x0000}, {"tidepool.dtb", true, 0x0001}},
             {}, Address::kPacked, false,
             0, true, true, ""},
    InitCase{"no_image", "tidepool", kBoth, {}, Address::kZero, false,
             12, false, false,
             "Warning: Config settings not properly initialized, device tree will not be "
             "enabled \n"},
    InitCase{"image_all_ones", "tidepool", kBoth, {}, Address::kAllOnes, false,
             12, false, false, "Config settings not properly initialized"},
    InitCase{"no_root_blob", "tidepool", {{"tidepool.dtb", true}}, {}, Address::kPacked, false,
             12, false, false, "Warning: Root DTB could not be found at 0x"},
    InitCase{"image_for_a_later_chip", "tidepool",
             {{"default.dtb", true, 0x0200}, {"tidepool.dtb", true, 0x0200}}, {},
             Address::kPacked, false, 12, false, false,
             "refused: no usable blob named 'default...' for chip key 0x00a0000c01000000\n"},
    InitCase{"no_own_blob", "tidepool", {{"default.dtb", true}, {"other.dtb", true}}, {},
             Address::kPacked, false,
             12, true, false, "Warning: DTB starting with 'tidepool' could not be found at 0x"},
    InitCase{"root_not_a_device_tree", "tidepool",
             {{"default.dtb", false}, {"tidepool.dtb", true}}, {}, Address::kPacked, false,
             FDT_DT_BAD_HEADER, false, false, "is not a valid device tree (-9)"},
    InitCase{"corrupt_image", "tidepool", kBoth, {}, Address::kPacked, true,
             12, false, false, "cfgimg: image refused: entry 0 of 2: name runs past the end"},
    InitCase{"nameless_process", "", kBoth, {}, Address::kPacked, false,
             0, true, false, "Warning: Failed to get this processes attributes"}),
    tp::testing::CaseName());
// clang-format on

}  // namespace
