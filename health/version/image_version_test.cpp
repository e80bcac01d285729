// The version table entry and its write into shared-memory item 469.
#include "health/version/image_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "devaccess/devaccess.h"
#include "health/err_coredump.h"
#include "health/tms_test_support.h"
#include "ipc/ipc.h"
#include "platform/rootdomain/smem.h"

// Compares the entry builder with byte-exact goldens, then runs the start-up path from a device
// tree blob to the bytes in a simulated shared-memory item. The fixture registers the
// shared-memory driver and makes health logging ready, so that a test can check the item's
// contents, the driver's call counts and the messages sent. The blobs declared here differ in the
// image index they give. The last test covers the separate copy of the OEM identifier line.
std::span<const uint8_t> version_tbl_none_blob();
std::span<const uint8_t> version_tbl_idx5_blob();
std::span<const uint8_t> version_tbl_idx105_blob();
std::span<const uint8_t> version_tbl_idx32_blob();

namespace {

using tp::tms::testing::Message;
using Entry = std::vector<uint8_t>;

// The goldens and the item contents are vectors, so the array is converted to compare with them
// directly.
Entry as_vector(const image_version_entry_type& entry) { return {entry.begin(), entry.end()}; }

TEST(ImageVersionEntry, ShortValuesAreZeroFilledBehindTheirFields) {
  // "11:" fills bytes 0 to 2, "V1.2=rc" bytes 3 to 9, "VAR" 75 to 77, the second colon 95 and
  // "OEM3" 96 to 99; all other bytes stay zero.
  const Entry golden = {
      0x31, 0x31, 0x3a, 0x56, 0x31, 0x2e, 0x32, 0x3d, 0x72, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x56, 0x41, 0x52, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3a,
      0x4f, 0x45, 0x4d, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  // Only the first '=' separates name and value.
  EXPECT_EQ(as_vector(image_version_entry(11, "RB_IMAGE_VERSION_STRING=V1.2=rc",
                                          "IMAGE_VARIANT_STRING=VAR", "OEM_IMAGE_VERSION_STRING=OEM3")),
            golden);
}

TEST(ImageVersionEntry, LongValuesAreCutToTheirWidthsAndALineWithoutEqualsIsTakenWhole) {
  // Index 5 gives the digits "05". The variant line has no '=' and 27 characters, of which 19 are
  // kept at 75 to 93 with a zero at 94. Of the 40 OEM digits 31 are kept at 96 to 126, and 127 is
  // the terminator.
  const Entry golden = {
      0x30, 0x35, 0x3a, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d,
      0x6e, 0x6f, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x61, 0x62, 0x63,
      0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x71, 0x72, 0x73,
      0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
      0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x71, 0x72, 0x73, 0x00, 0x4e, 0x4f, 0x20, 0x45, 0x51,
      0x55, 0x41, 0x4c, 0x53, 0x20, 0x53, 0x49, 0x47, 0x4e, 0x20, 0x49, 0x4e, 0x20, 0x54, 0x00, 0x3a,
      0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
      0x36, 0x37, 0x38, 0x39, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30, 0x00,
  };
  // An 80-character version: 71 kept, the terminator at 74.
  const char* version =
      "RB_IMAGE_VERSION_STRING="
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzab";
  EXPECT_EQ(as_vector(image_version_entry(5, version, "NO EQUALS SIGN IN THIS LINE",
                                          "OEM_IMAGE_VERSION_STRING="
                                          "0123456789012345678901234567890123456789")),
            golden);
}

// The start-up path over the simulated "/dev/smem", with the health lines on.
class VersionTable : public tp::tms::testing::HealthRingTest {
 protected:
  void SetUp() override {
    HealthRingTest::SetUp();
    tp::sim::register_driver(tp::sim::kSmemPath, &smem_);
    tms_init();
  }
  void TearDown() override {
    // The simulator was given a pointer to a member of this fixture, so it has to be withdrawn
    // before the fixture is destroyed.
    tp::sim::unregister_driver(&smem_);
    HealthRingTest::TearDown();
  }

  static void use_blob(std::span<const uint8_t> blob) {
    // ASSERT leaves only this helper; the calling test goes on after a failure.
    ASSERT_EQ(fdt_register_blob(blob.data(), static_cast<uint32_t>(blob.size()), FDT_OWN_BLOB_SLOT),
              0);
  }
  // Uses the same builder and identity lines as the code under test. Tests based on it therefore
  // prove the index and the place of an entry, while the goldens prove its layout.
  static Entry entry_of(uint32_t index) {
    return as_vector(image_version_entry(index, err_image_identity_lines[0],
                                         err_image_identity_lines[1], err_image_identity_lines[2]));
  }
  // Fills item 469 with a pattern, as other images' entries would.
  int fill_item(uint8_t pattern) {
    // Key, item, size and flags are those image_version_write uses, so both reach the same item.
    const int handle = smem_user_alloc(VERSION_TBL_SMEM_KEY, VERSION_TBL_SMEM_ITEM,
                                       VERSION_TBL_SMEM_SIZE, VERSION_TBL_SMEM_FLAGS);
    const std::vector<uint8_t> bytes(VERSION_TBL_SMEM_SIZE, pattern);
    EXPECT_EQ(smem_user_write(handle, 0, VERSION_TBL_SMEM_SIZE, bytes.data()), 0);
    return handle;
  }
  std::vector<uint8_t> item() {
    // An item that does not exist gives an empty vector, which makes a comparison fail instead of
    // throwing.
    return smem_.item(VERSION_TBL_SMEM_KEY, VERSION_TBL_SMEM_ITEM).value_or(std::vector<uint8_t>{});
  }

  // GoogleTest builds a new fixture for each test, so no item or call count carries over from
  // another test.
  tp::sim::SmemDriver smem_;
};

TEST_F(VersionTable, EachImageIndexWritesItsOwnEntryAndNothingElse) {
  struct Case {
    const char* what;
    std::span<const uint8_t> (*blob)();
    uint32_t index;
    const char* digits;
    std::vector<Message> messages;
  };
  // Without the node, the lookup failure and the default notice come before the success message;
  // the other rows expect success alone. 0x105 is 261, and the cast to 8 bits in version_init
  // leaves 5, so this row passes the range check and writes entry 5.
  const Case cases[] = {
      {"no version_tbl node: the default", version_tbl_none_blob, 11, "11:",
       {{0xF800E400, {uint32_t(-1)}}, {0xF800E410, {}}, {0xF800C188, {0}}}},
      {"image_idx 5", version_tbl_idx5_blob, 5, "05:", {{0xF800C188, {0}}}},
      {"image_idx 0x105: its low 8 bits", version_tbl_idx105_blob, 5, "05:", {{0xF800C188, {0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_blob(c.blob());
    // The pattern is laid down anew for each row. The last two rows both write entry 5, so without
    // it the third would pass on bytes left by the second.
    fill_item(0xA5);
    // messages() returns everything drained since the test began, so the count before the call
    // marks where this row's messages start.
    const size_t messages_before = messages().size();
    version_init();

    std::vector<uint8_t> expected(VERSION_TBL_SMEM_SIZE, 0xA5);
    const Entry entry = entry_of(c.index);
    // The digits are also checked against a literal, because entry_of shares the builder with the
    // code under test.
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 3), c.digits);
    // Entry 11 covers bytes 1408 to 1535 and entry 5 bytes 640 to 767. Comparing all 4096 bytes
    // shows that the neighbours keep their pattern.
    std::copy(entry.begin(), entry.end(), expected.begin() + c.index * VERSION_TBL_ENTRY_SIZE);
    EXPECT_EQ(item(), expected);
    const std::vector<Message> all = messages();
    EXPECT_EQ(std::vector<Message>(all.begin() + messages_before, all.end()), c.messages);
  }
}

TEST_F(VersionTable, AnIndexAboveTheTableOpensTheItemAndWritesNothing) {
  use_blob(version_tbl_idx32_blob());
  // Reading the index applies no limit; the range check belongs to image_version_write.
  EXPECT_EQ(version_tbl_get_index(), 32u);
  // Entry 32 would start at 32 x 128 = 4096, the first byte behind the item.
  EXPECT_EQ(image_version_write(32), IMAGE_VERSION_BAD_INDEX);
  EXPECT_EQ(smem_.calls(tp::sim::kSmemMethodAlloc), 1u);
  EXPECT_EQ(smem_.calls(tp::sim::kSmemMethodWrite), 0u);
  EXPECT_EQ(item(), std::vector<uint8_t>(VERSION_TBL_SMEM_SIZE, 0));
}

TEST_F(VersionTable, SharedMemoryFailuresGiveThreeWithTheirLine) {
  tp::sim::fail_open(tp::sim::kSmemPath, -7);
  EXPECT_EQ(image_version_write(11), IMAGE_VERSION_SMEM_FAILED);
  // The open failure must be used up by the first call, since the second has to get as far as the
  // write to fail there.
  tp::sim::fail_method(tp::sim::kSmemPath, tp::sim::kSmemMethodWrite, -4);
  EXPECT_EQ(image_version_write(11), IMAGE_VERSION_SMEM_FAILED);
  EXPECT_EQ(messages(), (std::vector<Message>{{0xF800C178, {uint32_t(-7)}},
                                              {0xF800C180, {uint32_t(-4)}}}));
  const auto lines = tp::tms::testing::records_on(TMS_RUNTIME_LOG_NAME);
  ASSERT_EQ(lines.size(), 2u);
  // records_on gives the printf format and not the expanded text; the values are in the record's
  // argument words.
  EXPECT_EQ(lines[0].text, "%s:%d:smem_create failed  with fd %d");
  EXPECT_EQ(lines[1].text, "%s:%d:smem_write failure = %d");
}

TEST(OemImageUuid, TheCopyHoldsTheIdentifierLineZeroFilled) {
  // The buffer starts non-zero, so the zeros found behind the text must come from the call.
  std::memset(oem_image_uuid, 0xA5, sizeof oem_image_uuid);
  oem_image_uuid_init();
  const std::string line = err_image_identity_lines[3];
  // Strictly shorter than the buffer, so the line is copied uncut and at least its terminator is
  // left for the zero check.
  ASSERT_LT(line.size(), sizeof oem_image_uuid);
  EXPECT_EQ(std::string(oem_image_uuid), line);
  EXPECT_TRUE(std::all_of(oem_image_uuid + line.size(), std::end(oem_image_uuid),
                          [](char c) { return c == 0; }));
}

}  // namespace
