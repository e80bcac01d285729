// Choosing a blob: the chip, version and name rules, and the lists entries
// are sorted into.
#include <gtest/gtest.h>

#include "devaccess/cfgimg_test_image.h"
#include "platform/testing/case_name.h"

namespace tp::cfgimg_test {
namespace {

using tp::config::PackedImage;

// Drives blob selection through a table of small packed images, then checks the sorted lists and
// the key packing directly. Each table case packs its blobs, builds the catalogue, makes a chip
// key from the case's id and version, and compares the search result with the expected one.
// Because an entry's data is its own name, reading the returned slot proves which entry won. The
// list test uses no search and so calls the classification itself.
struct SelectCase {
  const char* name;
  std::vector<Blob> blobs;
  uint32_t chip_id;
  uint32_t chip_version;
  // Null accepts any name, which leaves the choice to the chip key alone.
  const char* prefix;
  int result;
  const char* chosen;  // the entry's name when result is 0
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of a dump of the struct.
void PrintTo(const SelectCase& c, std::ostream* os) {
  *os << c.name;
}

class CfgImgSelect : public CfgImgTest, public ::testing::WithParamInterface<SelectCase> {};

// Several cases pack the blobs in an order that differs from the sorted one. In
// null_prefix_takes_first, version 2.0 is packed second but sorts first, so "yy.dtb" wins. In
// later_minor_skipped, version 1.1 sorts first but is too new for a 1.0 chip, so the walk goes on
// to "default_b.dtb".
TEST_P(CfgImgSelect, ChoosesTheBestBlob) {
  const SelectCase& c = GetParam();
  // The image stays in a local until the slot has been read, because build passes on only the
  // address of its bytes.
  const PackedImage image = pack(c.blobs);
  ASSERT_EQ(build(image.bytes), CFGIMG_OK);
  uint64_t chip_key = 0;
  // The id is cut into halves: 0x00A0000C becomes 0x00A0 and 0x000C.
  ASSERT_EQ(cfgimg_make_chip_key(c.chip_id >> 16, c.chip_id & 0xFFFF, c.chip_version, &chip_key),
            CFGIMG_OK);
  uint32_t slot = 0;
  uint32_t size = 0;
  // The platform key decides nothing: give one no entry carries.
  ASSERT_EQ(cfgimg_find_best_dtb(chip_key, 0x0100000100000000u, c.prefix, &slot, &size), c.result);
  // Without a match no slot was opened, so there is nothing to read and the case's chosen name is
  // ignored.
  if (c.result == CFGIMG_OK) {
    EXPECT_EQ(read_slot(slot, size), c.chosen);
  }
}

// Shares the high half 0x00A0 with kChip but has low half 0, so it also fits 0x00A0000E, a chip
// with no exact entry in the table.
constexpr uint32_t kAnyLowHalf = 0x00A00000u;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, CfgImgSelect, ::testing::Values(
    SelectCase{"own_version_on_later_minor", {{"default.dtb"}},
               kChip, 0x0102, "default", CFGIMG_OK, "default.dtb"},
    SelectCase{"none_on_earlier_chip", {{"default.dtb"}},
               kChip, 0x00FF, "default", CFGIMG_NO_MATCH, ""},
    SelectCase{"latest_version_not_above_ours",
               {{"default_a.dtb", kChip, 0x0100}, {"default_b.dtb", kChip, 0x0200}},
               kChip, 0x0300, "default", CFGIMG_OK, "default_b.dtb"},
    SelectCase{"later_minor_skipped",
               {{"default_a.dtb", kChip, 0x0101}, {"default_b.dtb", kChip, 0x0100}},
               kChip, 0x0100, "default", CFGIMG_OK, "default_b.dtb"},
    SelectCase{"exact_low_half_before_any",
               {{"default_any.dtb", kAnyLowHalf}, {"default_exact.dtb", kChip}},
               kChip, 0x0100, "default", CFGIMG_OK, "default_exact.dtb"},
    SelectCase{"any_low_half_as_fallback",
               {{"default_any.dtb", kAnyLowHalf}, {"default_exact.dtb", kChip}},
               0x00A0000E, 0x0100, "default", CFGIMG_OK, "default_any.dtb"},
    SelectCase{"platform_key_never_chosen", {{"default.dtb", kChip, 0x0100, 1}},
               kChip, 0x0100, "default", CFGIMG_NO_MATCH, ""},
    SelectCase{"overlay_never_chosen", {{"default.dtbo"}},
               kChip, 0x0100, "default", CFGIMG_NO_MATCH, ""},
    SelectCase{"no_chip_never_chosen", {{"default.dtb", 0, 0, 0, CFGIMG_NO_CHIP}},
               0xFFFFFFFF, 0xFFFF, "default", CFGIMG_NO_MATCH, ""},
    SelectCase{"name_picks_among_same_chip", {{"default.dtb"}, {"tidepool.dtb"}},
               kChip, 0x0100, "tidepool", CFGIMG_OK, "tidepool.dtb"},
    SelectCase{"null_prefix_takes_first", {{"zz.dtb", kChip, 0x0100}, {"yy.dtb", kChip, 0x0200}},
               kChip, 0x0200, nullptr, CFGIMG_OK, "yy.dtb"},
    SelectCase{"prefix_longer_than_name", {{"def.dtb"}},
               kChip, 0x0100, "def.dtb-and-then-some", CFGIMG_NO_MATCH, ""},
    SelectCase{"short_names_ignored", {{"a.dtb"}},
               kChip, 0x0100, nullptr, CFGIMG_NO_MATCH, ""},
    SelectCase{"several_chips_and_platforms",
               {{"default.dtb", 0x00B0000C}, {"default.dtb", 0x00A0000D},
                {"default.dtb", kChip, 0x0100, 0x01000001}, {"default_v1.dtb", kChip, 0x0100},
                {"tidepool.dtb", kChip, 0x0100}},
               kChip, 0x0100, "default", CFGIMG_OK, "default_v1.dtb"},
    SelectCase{"empty_image", {}, kChip, 0x0100, "default", CFGIMG_NO_MATCH, ""}),
    tp::testing::CaseName());
// clang-format on

TEST_F(CfgImgTest, ListsSortAndClassifyEntries) {
  // The first three blobs set raw chip keys 5, 1 and 3, out of order, so only sorting can give the
  // expected list. "platform.dtb" and "notes.txt" are there to be left out of every list.
  const PackedImage image = pack({
      {"five.dtb", 0, 0, 0, 5},
      {"one.dtb", 0, 0, 0, 1},
      {"three.dtb", 0, 0, 0, 3},
      {"versioned.dtbo", kChip, kVersion},
      {"unversioned.dtbo", kChip, 0x0000},
      {"platform.dtbo", kChip, kVersion, 7},
      {"platform.dtb", kChip, kVersion, 7},
      {"notes.txt"},
  });
  ASSERT_EQ(build(image.bytes), CFGIMG_OK);
  ASSERT_EQ(cfgimg_classify_entries(), CFGIMG_OK);
  const cfgimg_catalogue* c = cfgimg_get_catalogue();
  // Walks the forward links and checks each back link against the node just left; the head's must
  // be null. It returns the names in list order.
  auto names = [](const cfgimg_list_node* n) {
    std::vector<std::string> out;
    const cfgimg_list_node* prev = nullptr;
    for (; n != nullptr; prev = n, n = n->next) {
      EXPECT_EQ(n->prev, prev) << "back links must match forward links";
      // The stored length bounds the name, so no terminator is relied on.
      out.emplace_back(n->entry->name, n->entry->name_length);
    }
    return out;
  };
  EXPECT_EQ(names(c->lists[CFGIMG_LIST_DTB]),
            (std::vector<std::string>{"five.dtb", "three.dtb", "one.dtb"}));
  EXPECT_EQ(names(c->lists[CFGIMG_LIST_DTBO_VERSIONED]),
            std::vector<std::string>{"versioned.dtbo"});
  // "platform.dtbo" has a version, but its platform key 7 keeps it out of the versioned list. It
  // comes first here because its version bits make its chip key the higher one.
  EXPECT_EQ(names(c->lists[CFGIMG_LIST_DTBO_OTHER]),
            (std::vector<std::string>{"platform.dtbo", "unversioned.dtbo"}));
  // The lists are filled by now, so without the classified flag this call would answer
  // CFGIMG_CLASSIFY_LEFTOVER.
  EXPECT_EQ(cfgimg_classify_entries(), CFGIMG_OK) << "classification runs once";
}

// Packing keys is plain arithmetic, so this test needs neither fixture nor catalogue.
TEST(CfgImgKeys, PackTheirFields) {
  uint64_t key = 0;
  ASSERT_EQ(cfgimg_make_chip_key(0x00A0, 0x000C, 0xFF0102, &key), CFGIMG_OK);
  EXPECT_EQ(key, 0x00A0000C01020000u) << "only the version's low 16 bits count";
  ASSERT_EQ(cfgimg_make_platform_key(0x01, 0x0203, 0x04, 0x05, &key), CFGIMG_OK);
  // Type 01, subtype 04, version 0203 and value 05 all differ, so two swapped fields would show.
  EXPECT_EQ(key, 0x0104020305000000u);
  EXPECT_EQ(cfgimg_make_chip_key(0, 0, 0, nullptr), CFGIMG_NULL_ARG);
  EXPECT_EQ(cfgimg_make_platform_key(0, 0, 0, 0, nullptr), CFGIMG_NULL_ARG);
}

}  // namespace
}  // namespace tp::cfgimg_test
