// Tables of the test service: every element kind, every flag the codec
// honours, a 24-bit offset, a self-referencing type and check functions.
#include "ipc/wex/wex_test_service.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tp::wextest {
namespace {

using namespace tp::wexdesc;

// The first number of each reference is the position of the type's row in kTypes, and the second
// is 0, the position of this file's own table in kRefTables. Reordering either array without
// changing these would make fields resolve to another type.
constexpr TypeRef kPointType{0, 0};
constexpr TypeRef kShapeType{1, 0};
constexpr TypeRef kLabelsType{2, 0};
constexpr TypeRef kCheckedPointType{3, 0};
constexpr TypeRef kNodeType{4, 0};
constexpr TypeRef kEntryType{5, 0};

// The structure size goes in beside the fields because memory and wire differ: a Point carries 3
// bytes of integers but occupies 4 with its padding, and arrays of Points advance by the latter.
constexpr auto kPointFields =
    struct_fields<sizeof(Point),
                  std::array{integer(2, offsetof(Point, x)), integer(1, offsetof(Point, tag))}>();

// The array's limit of 4 and the string's limit of 12 must agree with the members: points has 4
// elements, and label has 13 characters so that a full string still has room for its terminator.
constexpr auto kShapeFields =
    struct_fields<sizeof(Shape),
                  std::array{integer(4, offsetof(Shape, id)),
                             var_array(structure(offsetof(Shape, points), kPointType), 4,
                                       offsetof(Shape, points_len)),
                             structure(offsetof(Shape, origin), kPointType),
                             string(offsetof(Shape, label), 12)}>();

// The second string needs the 16-bit prefix because its limit of 300 does not fit the single byte
// that counts up to 255.
constexpr auto kLabelsFields =
    struct_fields<sizeof(Labels),
                  std::array{string(offsetof(Labels, short_label), 8),
                             string(offsetof(Labels, long_label), 300, Prefix::k16)}>();

// Same structure and fields as kPointFields, but x passes through check function 0. Keeping it a
// separate type leaves the Points inside Shape and Nested unchecked.
constexpr auto kCheckedPointFields =
    struct_fields<sizeof(Point), std::array{integer(2, offsetof(Point, x)).checked(0),
                                            integer(1, offsetof(Point, tag))}>();

// Node: u32 count at 0, up to one Node at 4; 8 bytes, so a chain of nodes
// steps 4 bytes further into the message structure per level.
constexpr uint32_t kNodeSize = 8;
constexpr auto kNodeFields =
    struct_fields<kNodeSize, std::array{var_array(structure(4, kNodeType), 1, 0)}>();

// In contrast to the valid flags of the top-level messages, data_valid is an ordinary one-byte
// integer here. It travels with the entry, and data is present whatever its value.
constexpr auto kEntryFields =
    struct_fields<sizeof(Entry), std::array{string(offsetof(Entry, name), 64),
                                            integer(4, offsetof(Entry, instance)),
                                            integer(1, offsetof(Entry, data_valid)),
                                            integer(4, offsetof(Entry, data))}>();

// Indexed by type index.
constexpr wex_type_row kTypes[] = {
    {sizeof(Point), kPointFields.data()},   {sizeof(Shape), kShapeFields.data()},
    {sizeof(Labels), kLabelsFields.data()}, {sizeof(Point), kCheckedPointFields.data()},
    {kNodeSize, kNodeFields.data()},        {sizeof(Entry), kEntryFields.data()},
};

// The optional entry names two offsets, the flag that tells whether the value is present and the
// value itself. They must belong to the same member pair, or presence would be recorded in another
// field.
constexpr auto kScalarsTlvs =
    tlv_list<sizeof(Scalars),
             std::array{mandatory(0x01, integer(1, offsetof(Scalars, u8))),
                        mandatory(0x02, integer(2, offsetof(Scalars, u16))),
                        mandatory(0x03, integer(4, offsetof(Scalars, u32))),
                        mandatory(0x04, integer(8, offsetof(Scalars, u64))),
                        mandatory(0x05, enum8(offsetof(Scalars, e8))),
                        mandatory(0x06, enum16(offsetof(Scalars, e16))),
                        mandatory(0x07, enum16(offsetof(Scalars, e16u)).unsigned_enum()),
                        optional(0x10, offsetof(Scalars, opt_valid),
                                 integer(4, offsetof(Scalars, opt)))}>();

// The tags 0x06 and 0x07 describe the same pair and pair_len. The first carries just the length
// and the second takes its element count from that field, so 0x06 has to stay ahead of 0x07. The
// 300-element array needs a 16-bit prefix, since one byte ends at 255.
constexpr auto kArraysTlvs = tlv_list<
    sizeof(Arrays),
    std::array{
        mandatory(0x01, fixed_array(integer(2, offsetof(Arrays, fixed16)), 3)),
        mandatory(0x02,
                  var_array(integer(1, offsetof(Arrays, var8)), 10, offsetof(Arrays, var8_len))),
        mandatory(0x03, var_array(integer(2, offsetof(Arrays, var16)), 300,
                                  offsetof(Arrays, var16_len), Prefix::k16)),
        mandatory(0x04, var_array(integer(4, offsetof(Arrays, var32)), 4,
                                  offsetof(Arrays, var32_len), Prefix::k32)),
        mandatory(0x05, var_array(enum8(offsetof(Arrays, enums)), 3, offsetof(Arrays, enums_len))),
        mandatory(0x06, var_array(integer(1, offsetof(Arrays, pair)), 6, offsetof(Arrays, pair_len))
                            .length_only()),
        mandatory(0x07, var_array(integer(1, offsetof(Arrays, pair)), 6, offsetof(Arrays, pair_len))
                            .count_from_field()),
        mandatory(0x08,
                  var_array(integer(1, offsetof(Arrays, tail)), 16, offsetof(Arrays, tail_len))
                      .count_from_tlv()),
        optional(0x10, offsetof(Arrays, wide_valid),
                 zero_terminated_array(integer(2, offsetof(Arrays, wide)), 8))}>();

constexpr auto kStringsTlvs =
    tlv_list<sizeof(Strings),
             std::array{mandatory(0x01, string(offsetof(Strings, top), 8)),
                        optional(0x10, offsetof(Strings, labels_valid),
                                 structure(offsetof(Strings, labels), kLabelsType)),
                        optional(0x11, offsetof(Strings, wide_valid),
                                 string(offsetof(Strings, wide), 300, Prefix::k16))}>();

constexpr auto kNestedTlvs =
    tlv_list<sizeof(Nested),
             std::array{
                 mandatory(0x01, structure(offsetof(Nested, single), kPointType)),
                 mandatory(0x02, fixed_array(structure(offsetof(Nested, pair), kPointType), 2)),
                 mandatory(0x03, var_array(structure(offsetof(Nested, shapes), kShapeType), 3,
                                           offsetof(Nested, shapes_len))),
                 optional(0x10, offsetof(Nested, extra_valid),
                          structure(offsetof(Nested, extra), kShapeType))}>();

// far_valid lies at 70001 and far_value, after alignment, at 70004. Both exceed 65535, the largest
// offset 16 bits can hold, while near_value at 0 keeps a small offset in the same list.
constexpr auto kFarTlvs =
    tlv_list<sizeof(Far), std::array{mandatory(0x01, integer(1, offsetof(Far, near_value))),
                                     optional(0x10, offsetof(Far, far_valid),
                                              integer(4, offsetof(Far, far_value)))}>();

constexpr auto kListTlvs = tlv_list<
    sizeof(List),
    std::array{mandatory(0x02, structure(offsetof(List, resp), kCommonResultType)),
               optional(0x10, offsetof(List, total_valid), integer(2, offsetof(List, total))),
               optional(0x11, offsetof(List, revision_valid), integer(2, offsetof(List, revision))),
               optional(0x12, offsetof(List, entries_valid),
                        var_array(structure(offsetof(List, entries), kEntryType), 32,
                                  offsetof(List, entries_len)))}>();

// Builds the descriptors at compile time, as the result is a template argument of tlv_list. Item
// 3, for example, starts at byte 24 with 8-byte items: its flag is at 24, its value at 28 and its
// id is 0x13. The last of the 32 gets 0x2F.
consteval std::array<Tlv, 32> many_tlvs() {
  std::array<Tlv, 32> tlvs{};
  for (uint32_t i = 0; i < tlvs.size(); ++i) {
    const size_t item = offsetof(Many, items) + i * sizeof(ManyItem);
    tlvs[i] = optional(static_cast<uint8_t>(0x10 + i), item + offsetof(ManyItem, valid),
                       integer(4, item + offsetof(ManyItem, value)));
  }
  return tlvs;
}
constexpr auto kManyTlvs = tlv_list<sizeof(Many), many_tlvs()>();

// The node starts at offset 0 of the storage and each deeper one 4 bytes on, so about a thousand
// levels fit in the 4096 bytes.
constexpr auto kRecursiveTlvs =
    tlv_list<sizeof(Recursive), std::array{mandatory(0x01, structure(0, kNodeType))}>();

// Check 0 is reached in three ways: on a plain integer, on an array and, through the checked Point
// type, on a field inside a structure.
constexpr auto kCheckedTlvs =
    tlv_list<sizeof(Checked),
             std::array{mandatory(0x01, integer(4, offsetof(Checked, value)).checked(0)),
                        optional(0x10, offsetof(Checked, bytes_valid),
                                 fixed_array(integer(1, offsetof(Checked, bytes)), 2).checked(0)),
                        optional(0x11, offsetof(Checked, point_valid),
                                 structure(offsetof(Checked, point), kCheckedPointType))}>();

// The result with id 0x02 is listed ahead of 0x01, so the list order is not the numeric order of
// the ids.
constexpr auto kStatusTlvs =
    tlv_list<sizeof(Status),
             std::array{mandatory(0x02, structure(offsetof(Status, resp), kCommonResultType)),
                        mandatory(0x01, integer(4, offsetof(Status, value)))}>();

// Each value is the index of a row in kMessages, so the two lists must keep the same order. The
// assertion after the array compares just the number of rows and would not notice two rows
// swapped.
enum Layout : uint16_t {
  kLayoutScalars,
  kLayoutArrays,
  kLayoutStrings,
  kLayoutNested,
  kLayoutFar,
  kLayoutList,
  kLayoutMany,
  kLayoutRecursive,
  kLayoutChecked,
  kLayoutStatus,
  kLayoutEmpty,
};

constexpr wex_msg_layout_row kMessages[] = {
    {sizeof(Scalars), kScalarsTlvs.data()},
    {sizeof(Arrays), kArraysTlvs.data()},
    {sizeof(Strings), kStringsTlvs.data()},
    {sizeof(Nested), kNestedTlvs.data()},
    {sizeof(Far), kFarTlvs.data()},
    {sizeof(List), kListTlvs.data()},
    {sizeof(Many), kManyTlvs.data()},
    {sizeof(Recursive), kRecursiveTlvs.data()},
    {sizeof(Checked), kCheckedTlvs.data()},
    {sizeof(Status), kStatusTlvs.data()},
    {1, nullptr},
};
static_assert(std::size(kMessages) == kLayoutEmpty + 1);

// Clamps above 100; rejects 13; refuses 77 with code 5 and 256 with a code
// whose low byte is 0.
int32_t check_value(void* value) {
  // Eight bytes are read, and on clamping written back, whatever the width of the field. The
  // pointer must therefore address a full 64-bit value and not the field itself.
  uint64_t v = 0;
  std::memcpy(&v, value, sizeof v);
  if (v == 13) return -2;
  if (v == 77) return 5;
  // This test has to come before the clamp, which would otherwise turn 256 into 100 and return -1.
  // The low byte of 0x100 is 0, so a caller that narrowed the code to one byte would mistake the
  // refusal for success.
  if (v == 256) return 0x100;
  // The comparison is unsigned: 100 passes unchanged, 101 becomes 100, and a value with its top
  // bit set is clamped as well.
  if (v > 100) {
    v = 100;
    std::memcpy(value, &v, sizeof v);
    return -1;
  }
  return 0;
}

// The argument of checked() is an index into this array, so new functions belong at the end.
constexpr wex_check_fn kCheckFns[] = {check_value};

// kTable points to kRefTables, which in turn holds the address of kTable. Declaring the table
// ahead of its definition lets the two refer to each other.
extern const wex_type_table_object kTable;
constexpr const wex_type_table_object* kRefTables[] = {&kTable, &wex_common_type_table};

constexpr wex_type_table_object kTable = type_table(kTypes, kMessages, kRefTables, kCheckFns);

// Rows must stay in ascending id order because lookups search them by halving. The gaps at 0x06
// and 0x0A are the two ids that exist as responses.
constexpr std::array kRequests{
    msg_row(kScalars, kTable, kLayoutScalars),
    msg_row(kArrays, kTable, kLayoutArrays),
    msg_row(kStrings, kTable, kLayoutStrings),
    msg_row(kNested, kTable, kLayoutNested),
    msg_row(kFar, kTable, kLayoutFar),
    msg_row(kMany, kTable, kLayoutMany),
    // A self-referencing layout has no bounded maximum length; only decode
    // tests use it.
    wex_msg_table_row{kRecursive, kLayoutRecursive, 0},
    msg_row(kChecked, kTable, kLayoutChecked),
    msg_row_without_tlvs(kEmpty, kTable, kLayoutEmpty),
};

constexpr std::array kResponses{
    msg_row(kList, kTable, kLayoutList),
    msg_row(kStatus, kTable, kLayoutStatus),
};

// There are no indications, so that type has a count of 0 and a null table; the count must be
// consulted before the pointer is used. The service maximum is the larger of the request and
// response maxima.
constexpr wex_idl_service_object kService{
    .library_version = 6,
    .idl_major = 1,
    .service_id = kServiceId,
    .max_msg_len = std::max(checked_max_len(kRequests), checked_max_len(kResponses)),
    .msg_counts = {kRequests.size(), kResponses.size(), 0},
    .msg_tables = {kRequests.data(), kResponses.data(), nullptr},
    .type_table = &kTable,
    .idl_minor = 0,
    .parent = nullptr,
};

}  // namespace

const wex_idl_service_object* service() {
  return &kService;
}

// Spaces may stand between pairs but not inside one, and each pair must be complete, because the
// character after a first digit is taken as the second without a test. An empty text gives an
// empty vector.
std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> bytes;
  // Setting bit 0x20 folds upper case into lower case, so F and f both give 15. The pair 4F
  // becomes 4 shifted left by four, or 15, which is 0x4F. Characters that are not hex digits are
  // not detected.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    bytes.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    ++i;
  }
  return bytes;
}

}  // namespace tp::wextest
