/*
 * Checks the device-tree access functions against a blob built from a fixture: validating it,
 * registering it in a slot, finding a node and reading properties into host byte order. The reader
 * cases pass the fixture's address directly and need no registered slot. Each table case fills a
 * buffer with a known byte, runs one read and compares the result code and the whole buffer. Two
 * registry cases expect slot 0 to be empty when they begin, so nothing may fill it before them in
 * the same process.
 */
#include "devaccess/devtree.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

// Generated from devtree_fixture.dts (dtc at build time).
std::span<const uint8_t> devtree_fixture_blob();

namespace {

uint32_t fixture_size() {
  return static_cast<uint32_t>(devtree_fixture_blob().size());
}
const void* fixture() {
  return devtree_fixture_blob().data();
}

// A writable, 8-byte aligned copy of the fixture at |shift| bytes in.
class BlobCopy {
 public:
  // The division rounds down, so one extra word covers the lost remainder and the second makes
  // room for the shift. A 100-byte blob gets 12 + 2 words, 112 bytes, and a shift of 4 needs 104
  // of them.
  explicit BlobCopy(size_t shift = 0) : words_(fixture_size() / 8 + 2), shift_(shift) {
    std::memcpy(data(), fixture(), fixture_size());
  }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words_.data()) + shift_; }

 private:
  std::vector<uint64_t> words_;
  size_t shift_;
};

// ---- validation and the registry

TEST(DevtreeValidate, ChecksSizeHeaderAndAlignment) {
  EXPECT_EQ(fdt_validate_blob(fixture(), fixture_size()), 0);
  EXPECT_EQ(fdt_validate_blob(nullptr, fixture_size()), FDT_DT_NULL_ARG);
  EXPECT_EQ(fdt_validate_blob(fixture(), 39), FDT_DT_BAD_SIZE);
  EXPECT_EQ(fdt_validate_blob(fixture(), fixture_size() - 1), FDT_DT_BAD_SIZE)
      << "the header's total size must fit in the given size";
  BlobCopy bad_magic;
  bad_magic.data()[0] ^= 0xFF;
  EXPECT_EQ(fdt_validate_blob(bad_magic.data(), fixture_size()), FDT_DT_BAD_HEADER);
  // The bytes are intact here and only the address is off by 4, so the refusal can come from
  // nothing but the alignment.
  BlobCopy unaligned(4);
  EXPECT_EQ(fdt_validate_blob(unaligned.data(), fixture_size()), FDT_DT_BAD_HEADER);
}

TEST(DevtreeRegistry, RegistersValidBlobsInFiveSlots) {
  const void* blob = nullptr;
  EXPECT_EQ(fdt_get_blob_handle(&blob, 0), FDT_DT_NULL_ARG) << "an empty slot";
  // Slots run from 0 to 4, so 5 is the first index out of range. The refused registrations that
  // follow aim at slot 0 and the accepted ones at slot 4, which leaves slot 0 empty for the next
  // case.
  EXPECT_EQ(fdt_register_blob(fixture(), fixture_size(), 5), FDT_DT_BAD_SLOT);
  EXPECT_EQ(fdt_register_blob(nullptr, fixture_size(), 0), FDT_DT_NULL_ARG);
  EXPECT_EQ(fdt_register_blob(fixture(), 39, 0), FDT_DT_BAD_SIZE);
  EXPECT_EQ(fdt_get_blob_handle(&blob, 0), FDT_DT_NULL_ARG) << "a refused blob is not registered";

  ASSERT_EQ(fdt_register_blob(fixture(), fixture_size(), 4), 0);
  ASSERT_EQ(fdt_get_blob_handle(&blob, 4), 0);
  EXPECT_EQ(blob, fixture());
  BlobCopy copy;
  ASSERT_EQ(fdt_register_blob(copy.data(), fixture_size(), 4), 0);
  ASSERT_EQ(fdt_get_blob_handle(&blob, 4), 0);
  // The slot hands back the caller's own address, so the registry holds a pointer and no copy of
  // the bytes: a registered blob must stay alive as long as its slot is used.
  EXPECT_EQ(blob, copy.data()) << "registering again replaces the slot";
  EXPECT_EQ(fdt_get_blob_handle(nullptr, 4), FDT_DT_NULL_ARG);
  EXPECT_EQ(fdt_get_blob_handle(&blob, 5), FDT_DT_BAD_SLOT);
}

TEST(DevtreeRegistry, NodeHandlesFindPaths) {
  fdt_node_handle node{};
  EXPECT_EQ(fdt_get_node_handle(&node, nullptr, "/readers"), FDT_DT_NULL_ARG)
      << "a null blob means slot 0, empty so far";
  ASSERT_EQ(fdt_register_blob(fixture(), fixture_size(), 0), 0);
  ASSERT_EQ(fdt_get_node_handle(&node, nullptr, "/readers"), 0);
  EXPECT_EQ(node.blob, fixture());
  EXPECT_EQ(node.offset, fdt_path_offset(fixture(), "/readers"));
  EXPECT_EQ(fdt_get_node_handle(&node, fixture(), "/nowhere"), -FDT_ERR_NOTFOUND);
  EXPECT_EQ(fdt_get_node_handle(&node, fixture(), nullptr), FDT_DT_NULL_ARG);
  EXPECT_EQ(fdt_get_node_handle(nullptr, fixture(), "/readers"), FDT_DT_NULL_ARG);
}

struct KindCase {
  uint8_t kind;
  int root;  // fdt_get_pd_blob_index(0)
  int own;   // fdt_get_pd_blob_index(1)
};

// Kind 5 gets index 0 for the root and 1 for itself, kind 4 gets 0 for both, and the two other
// kinds tried get -1. An argument of 2 gives -1 under every kind tried.
TEST(DevtreeRegistry, BlobIndexFollowsTheProcessKind) {
  for (const KindCase& c :
       {KindCase{5, 0, 1}, KindCase{4, 0, 0}, KindCase{0, -1, -1}, KindCase{6, -1, -1}}) {
    tp::sim::set_process_attr("tidepool", c.kind);
    EXPECT_EQ(fdt_get_pd_blob_index(0), c.root) << "kind " << int{c.kind};
    EXPECT_EQ(fdt_get_pd_blob_index(1), c.own) << "kind " << int{c.kind};
    EXPECT_EQ(fdt_get_pd_blob_index(2), -1) << "kind " << int{c.kind};
  }
}

// Host-order bytes of values of one width.
template <typename T>
std::vector<uint8_t> host(std::initializer_list<T> values) {
  // The copy keeps the machine's own byte order, so the tables can state plain values. Device-tree
  // cells are big-endian, so on a little-endian machine a reader that skipped the conversion would
  // fail the comparison.
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

constexpr uint8_t kFill = 0xA5;

// The output holds |expected| first; the bytes past it keep the fill.
void expect_output(const uint8_t* out, size_t size, std::vector<uint8_t> expected) {
  // The vector comes by value, so padding it leaves the table untouched. For {0x7F} and 24 bytes
  // it becomes 0x7F and 23 fill bytes; an empty one becomes all fill, which shows that a refused
  // read wrote nothing. It must not be longer than size, or resize would cut it.
  expected.resize(size, kFill);
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), expected);
}

// ---- typed readers against the fixture

enum class Reader { kU8, kU16, kU32, kU64, kBoolean, kArray };

struct ReaderCase {
  const char* name;
  Reader reader;
  const char* property;
  uint32_t array_bytes;  // kArray only
  int result;
  std::vector<uint8_t> expected;  // the output bytes (host order) on success
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture's "/readers" node.
class DevtreeNode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fdt_get_node_handle(&node_, fixture(), "/readers"), 0); }
  fdt_node_handle node_{};
};

class DevtreeReaders : public DevtreeNode, public ::testing::WithParamInterface<ReaderCase> {};

// Reads |c| into |bytes|; an array read is told no more room than they have.
int run_reader(const fdt_node_handle* node, const ReaderCase& c, std::span<uint8_t> bytes) {
  uint8_t* out = bytes.data();
  switch (c.reader) {
    case Reader::kU8:
      return fdt_get_uint8_prop(node, c.property, out);
    case Reader::kU16:
      return fdt_get_uint16_prop(node, c.property, reinterpret_cast<uint16_t*>(out));
    case Reader::kU32:
      return fdt_get_uint32_prop(node, c.property, reinterpret_cast<uint32_t*>(out));
    case Reader::kU64:
      return fdt_get_uint64_prop(node, c.property, reinterpret_cast<uint64_t*>(out));
    case Reader::kBoolean:
      return fdt_get_boolean_prop(node, c.property, reinterpret_cast<uint32_t*>(out));
    case Reader::kArray:
      return fdt_get_uint32_array_prop(node, c.property, reinterpret_cast<uint32_t*>(out),
                                       std::min<uint32_t>(c.array_bytes, bytes.size()));
  }
  return 0;
}

TEST_P(DevtreeReaders, ReadsOrRefuses) {
  const ReaderCase& c = GetParam();
  // The alignment is for the uint64_t reader, which writes through a cast pointer. The longest
  // expected output is 12 bytes, so each case leaves at least 12 fill bytes to reveal a write too
  // far.
  alignas(8) uint8_t out[24];
  std::memset(out, kFill, sizeof out);
  ASSERT_EQ(run_reader(&node_, c, out), c.result);
  expect_output(out, sizeof out, c.expected);
}

// A scalar reader takes the front of a longer property and refuses a shorter one. The cell 0x102
// is stored as 00 00 01 02, so its first two bytes give 0. An array read turns its room into whole
// cells: 6 bytes make 6 / 4 = 1 cell, while 12 bytes need three and fail on the two of "pair".
INSTANTIATE_TEST_SUITE_P(
    Table, DevtreeReaders,
    ::testing::Values(
        ReaderCase{"u8", Reader::kU8, "u8", 0, 0, {0x7F}},
        ReaderCase{"u16", Reader::kU16, "u16", 0, 0, host<uint16_t>({0xBEEF})},
        ReaderCase{"u32", Reader::kU32, "u32", 0, 0, host<uint32_t>({0x102})},
        ReaderCase{"u64_two_cells_high_first", Reader::kU64, "u64", 0, 0,
                   host<uint64_t>({0x100000002u})},
        ReaderCase{"boolean_cell", Reader::kBoolean, "u32", 0, 0, host<uint32_t>({0x102})},
        ReaderCase{"u16_of_a_cell_is_its_high_half", Reader::kU16, "u32", 0, 0,
                   host<uint16_t>({0})},
        ReaderCase{"u8_of_three_bytes_is_the_first", Reader::kU8, "three-bytes", 0, 0, {0x01}},
        ReaderCase{"boolean_empty", Reader::kBoolean, "empty", 0, FDT_DT_TOO_FEW, {}},
        ReaderCase{"boolean_missing", Reader::kBoolean, "absent", 0, FDT_DT_NO_PROPERTY, {}},
        ReaderCase{"u32_missing", Reader::kU32, "absent", 0, FDT_DT_NO_PROPERTY, {}},
        ReaderCase{"u32_of_three_bytes", Reader::kU32, "three-bytes", 0, FDT_DT_TOO_FEW, {}},
        ReaderCase{"u64_of_one_cell", Reader::kU64, "u32", 0, FDT_DT_TOO_FEW, {}},
        ReaderCase{"array_12_of_8", Reader::kArray, "pair", 12, FDT_DT_TOO_FEW, {}},
        ReaderCase{"array_12_of_16", Reader::kArray, "quad", 12, 0,
                   host<uint32_t>({0x11, 0x22, 0x33})},
        ReaderCase{"array_8_of_8", Reader::kArray, "pair", 8, 0, host<uint32_t>({0x11, 0x22})},
        ReaderCase{"array_nothing", Reader::kArray, "pair", 0, 0, {}},
        ReaderCase{"array_partial_cell", Reader::kArray, "pair", 6, 0, host<uint32_t>({0x11})}),
    tp::testing::CaseName());

// ---- the generic reader's bounds

struct ElementsCase {
  const char* name;
  const char* property;
  uint32_t out_bytes;
  // Counted in elements, not bytes: start 1 with 2-byte elements skips two bytes.
  uint32_t start;
  uint32_t count;
  uint32_t element_size;
  int result;
  std::vector<uint8_t> expected;
};

void PrintTo(const ElementsCase& c, std::ostream* os) {
  *os << c.name;
}

class DevtreeElements : public DevtreeNode, public ::testing::WithParamInterface<ElementsCase> {};

TEST_P(DevtreeElements, BoundsAndConverts) {
  const ElementsCase& c = GetParam();
  alignas(8) uint8_t out[16];
  std::memset(out, kFill, sizeof out);
  ASSERT_EQ(
      fdt_get_prop_elements(&node_, c.property, out, c.out_bytes, c.start, c.count, c.element_size),
      c.result);
  expect_output(out, sizeof out, c.expected);
}

// "u16-list" has three elements, so start 3 passes the start check but leaves nothing to read, and
// 4 is refused outright. The output's size is a demand of its own beside the count: 6 bytes from
// start 1 ask for three elements where two are left, and fail although the count is 1.
INSTANTIATE_TEST_SUITE_P(
    Table, DevtreeElements,
    ::testing::Values(
        ElementsCase{"from_start_element", "u16-list", 4, 1, 2, 2, 0, host<uint16_t>({2, 3})},
        ElementsCase{"start_past_the_end", "u16-list", 2, 4, 0, 2, FDT_DT_BAD_START, {}},
        ElementsCase{"start_at_the_end", "u16-list", 2, 3, 0, 2, FDT_DT_TOO_FEW, {}},
        ElementsCase{"count_past_the_end", "u16-list", 8, 1, 3, 2, FDT_DT_TOO_FEW, {}},
        ElementsCase{"out_smaller_than_count", "u16-list", 2, 0, 2, 2, FDT_DT_OUT_TOO_SMALL, {}},
        ElementsCase{"out_larger_than_left", "u16-list", 6, 1, 1, 2, FDT_DT_TOO_FEW, {}},
        ElementsCase{"bytes_as_they_are", "three-bytes", 3, 0, 3, 1, 0, {1, 2, 3}},
        ElementsCase{"element_size_three", "three-bytes", 3, 0, 0, 3, FDT_DT_BAD_ELEMENT, {}},
        ElementsCase{"element_size_zero", "u32", 4, 0, 0, 0, FDT_DT_BAD_ELEMENT, {}},
        ElementsCase{"eight_byte_elements", "quad", 16, 0, 2, 8, 0,
                     host<uint64_t>({0x0000001100000022u, 0x0000003300000044u})}),
    tp::testing::CaseName());

TEST_F(DevtreeNode, RefusesNullsAndBadNodes) {
  uint32_t value = 0;
  EXPECT_EQ(fdt_get_uint32_prop(nullptr, "u32", &value), FDT_DT_NULL_ARG);
  EXPECT_EQ(fdt_get_uint32_prop(&node_, nullptr, &value), FDT_DT_NULL_ARG);
  EXPECT_EQ(fdt_get_uint32_prop(&node_, "u32", nullptr), FDT_DT_NULL_ARG);
  const fdt_node_handle no_blob{nullptr, node_.offset};
  EXPECT_EQ(fdt_get_uint32_prop(&no_blob, "u32", &value), FDT_DT_NULL_ARG);
  // Structure tokens lie on 4-byte boundaries, so libfdt rejects offset 3 as no possible node.
  const fdt_node_handle bad_offset{node_.blob, 3};
  EXPECT_EQ(fdt_get_uint32_prop(&bad_offset, "u32", &value), -FDT_ERR_BADOFFSET)
      << "the parser's own codes pass through";
}

}  // namespace
