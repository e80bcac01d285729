// Encoding: maximal messages fill exactly their row's maximum length, and
// the encoder refuses out-of-bounds counts, strings and buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/wex/wex_test_service.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::wextest;
using tp::wexdesc::FieldDesc;

// Checks the encoder from two sides. One suite walks the message tables of two service objects,
// builds for each message the largest structure its descriptors allow, and compares the encoded
// length with the maximum stored in the table. The single tests start from a zeroed structure or a
// valid call, spoil one thing and expect one status. The templated encode() helper serves those
// that need only the status from the test service; the ping tests call the encoder directly
// because most of them also look at the returned length.
const wex_idl_service_object* ping() {
  return wex_ping_get_service_object(1, 7, 6);
}

// Makes the structure at |base| maximal for one field: valid counts at
// their maximum, strings full, every element of structure arrays filled.
// Written from the descriptor language itself, apart from the encoder.
void fill_field(uint8_t* base, const FieldDesc& f, const wex_type_table_object* table) {
  uint8_t* field = base + f.offset;
  const uint32_t count = f.is_array() ? f.max_count : 1;
  // The NUL goes behind the last character, so the buffer must hold one byte more than the count.
  // The encoder relies on the same layout when it searches for the NUL.
  if (f.kind() == tp::wexdesc::kKindString) {
    std::memset(field, 'x', count);
    field[count] = '\0';
    return;
  }
  // The count is a 32-bit value stored |count_distance| bytes before the array. The distance is
  // relative to the field, so this also works inside nested elements.
  if (f.has_count_field()) std::memcpy(field - f.count_distance, &count, sizeof count);
  // Each unit becomes 1, because the encoder stops counting at the first zero unit and zero-filled
  // units would give an empty array. The closing zero unit needs room behind the last element.
  if (f.has(tp::wexdesc::kFlagZeroTerm)) {
    for (uint32_t i = 0; i < count; ++i) std::memcpy(field + 2 * i, "\x01\x00", 2);
    std::memset(field + 2 * count, 0, 2);
  }
  // Integers and enumerations keep their zeros, since their length on the wire does not depend on
  // the value.
  if (f.kind() != tp::wexdesc::kKindStruct) return;
  // The nested type may come from another table, so the recursion below continues with the
  // target's table and not with |table|.
  const tp::wexdesc::TypeTarget target = tp::wexdesc::resolve_type(table, f);
  for (uint32_t i = 0; i < count; ++i) {
    for (const uint8_t* d = target.row->fields; *d != tp::wexdesc::kEndOfStruct;) {
      const FieldDesc nested = tp::wexdesc::parse_field(d);
      // Nothing limits the depth here, so a type that contains itself must not be passed in; the
      // test skips kRecursive for this reason.
      fill_field(field + i * target.row->size, nested, target.table);
      d += nested.length;
    }
  }
}

std::vector<uint8_t> maximal_structure(const wex_idl_service_object* obj, uint32_t type,
                                       uint16_t msg_id) {
  const wex_msg_layout_row* layout = nullptr;
  const wex_type_table_object* table = nullptr;
  EXPECT_EQ(wex_idl_find_msg(obj, type, msg_id, &layout, &table), 0);
  std::vector<uint8_t> s(layout->size, 0);
  for (const uint8_t* d = layout->tlvs; d != nullptr;) {
    const tp::wexdesc::TlvEntry e = tp::wexdesc::parse_entry(d);
    const FieldDesc f = tp::wexdesc::parse_field(e.field);
    // The valid byte lies |valid_distance| bytes before the field. Left at 0, the encoder would
    // omit the TLV and the message would fall short of its maximum.
    if (e.optional) s[f.offset - e.valid_distance] = 1;
    fill_field(s.data(), f, table);
    d = e.last ? nullptr : tp::wexdesc::next_entry(e);
  }
  return s;
}

struct ServiceCase {
  const char* name;
  const wex_idl_service_object* (*object)();
};
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

const ServiceCase kServices[] = {{"Ping", ping}, {"TestService", service}};

class CodecMaximalMessages : public testing::TestWithParam<ServiceCase> {};

TEST_P(CodecMaximalMessages, EncodeToExactlyTheirRowMaximum) {
  const wex_idl_service_object* obj = GetParam().object();
  uint32_t largest = 0;
  for (uint32_t type = 0; type < WEX_IDL_TYPE_COUNT; ++type) {
    for (uint32_t i = 0; i < obj->msg_counts[type]; ++i) {
      const wex_msg_table_row& row = obj->msg_tables[type][i];
      if (obj == service() && row.msg_id == kRecursive) continue;  // unbounded by design
      SCOPED_TRACE("type " + std::to_string(type) + " message " + std::to_string(row.msg_id));
      const std::vector<uint8_t> s = maximal_structure(obj, type, row.msg_id);
      // The extra byte keeps data() usable when the maximum is 0. It is not offered to the
      // encoder, which is given exactly max_len.
      std::vector<uint8_t> out(row.max_len + 1u);
      uint32_t len = 0;
      ASSERT_EQ(wex_idl_encode_msg(obj, type, row.msg_id, s.data(), static_cast<uint32_t>(s.size()),
                                   out.data(), row.max_len, &len),
                0);
      EXPECT_EQ(len, row.max_len) << "a maximal message fills its maximum length exactly";
      largest = std::max(largest, len);
      // With a maximum of 0 the subtraction below would wrap to a huge buffer length.
      if (row.max_len > 0) {
        // The code is left open because it depends on where the room runs out: a missing TLV
        // header gives WEX_IDL_ERR_STRUCT_LEN, a value that does not fit gives
        // WEX_IDL_ERR_MALFORMED.
        EXPECT_NE(
            wex_idl_encode_msg(obj, type, row.msg_id, s.data(), static_cast<uint32_t>(s.size()),
                               out.data(), row.max_len - 1u, &len),
            0)
            << "one byte less must not be enough";
      }
    }
  }
  // The service object's own maximum must equal the largest row seen, with the skipped recursive
  // message not counted.
  EXPECT_EQ(largest, obj->max_msg_len);
}

INSTANTIATE_TEST_SUITE_P(Tables, CodecMaximalMessages, testing::ValuesIn(kServices),
                         tp::testing::CaseName());

// Encodes |s| as a message of the test service and returns only the status. The structure is
// passed on as untyped bytes, so T must be the type that belongs to |msg_id|.
template <typename T>
int32_t encode(uint16_t msg_id, const T& s, uint32_t buf_len, uint32_t type = WEX_IDL_REQUEST) {
  std::vector<uint8_t> out(buf_len + 1u);
  uint32_t len = 0;
  return wex_idl_encode_msg(service(), type, msg_id, &s, sizeof s, out.data(), buf_len, &len);
}

TEST(CodecEncode, CountFieldAboveMaximumIsRefused) {
  // make_unique zeroes the structure, so the count set next is the only thing wrong with it.
  auto s = std::make_unique<Arrays>();
  s->var8_len = 11;
  EXPECT_EQ(encode(kArrays, *s, 4096), WEX_IDL_ERR_TOO_LONG);
}

TEST(CodecEncode, StringWithoutNulWithinItsMaximumIsRefused) {
  auto s = std::make_unique<Strings>();
  std::memset(s->top, 'a', sizeof s->top);  // 9 characters, no NUL
  EXPECT_EQ(encode(kStrings, *s, 4096), WEX_IDL_ERR_TOO_LONG);
}

TEST(CodecEncode, ZeroTerminatedArrayWithoutItsZeroIsRefused) {
  auto s = std::make_unique<Arrays>();
  // Without the valid byte the encoder would skip this optional array and not notice the missing
  // zero.
  s->wide_valid = 1;
  for (uint16_t& unit : s->wide) unit = 0x41;
  EXPECT_EQ(encode(kArrays, *s, 4096), WEX_IDL_ERR_TOO_LONG);
}

TEST(CodecEncode, CheckFunctionRefusalFailsTheEncode) {
  Checked s{};
  // The encoder fails on any non-zero verdict, whereas the decoder accepts a message with the same
  // 13.
  s.value = 13;
  EXPECT_EQ(encode(kChecked, s, 64), WEX_IDL_ERR_CHECK_REFUSED);
}

TEST(CodecEncode, BufferTooShortForAValue) {
  wex_ping_ping_req req{};
  std::memcpy(req.ping, "ping", 4);
  // The TLV needs seven bytes, three for the header and four for the value. With six, the header
  // fits and the value does not.
  std::vector<uint8_t> out(6);
  uint32_t len = 99;
  EXPECT_EQ(wex_idl_encode_msg(ping(), 0, WEX_PING_MSG_PING, &req, sizeof req, out.data(), 6, &len),
            WEX_IDL_ERR_MALFORMED);
  EXPECT_EQ(len, 99u) << "a failed encode leaves the length untouched";
}

TEST(CodecEncode, NoRoomForATlvHeader) {
  wex_ping_ping_req req{};
  // Two bytes cannot hold the three-byte header, and that is checked before the field is looked
  // at, hence a different code from the test above.
  uint8_t out[2];
  uint32_t len = 0;
  EXPECT_EQ(wex_idl_encode_msg(ping(), 0, WEX_PING_MSG_PING, &req, sizeof req, out, 2, &len),
            WEX_IDL_ERR_STRUCT_LEN);
}

TEST(CodecEncode, AbsentOrEmptyBufferEncodesNothing) {
  wex_ping_ping_req req{};
  uint8_t out[16];
  uint32_t len = 99;
  // A null buffer is accepted only together with length 0. The reported 0 is not the size the
  // message would need, so this call cannot be used to ask for it.
  EXPECT_EQ(wex_idl_encode_msg(ping(), 0, WEX_PING_MSG_PING, &req, sizeof req, nullptr, 0, &len),
            0);
  EXPECT_EQ(len, 0u);
  // Set back to 99 so that the second call must write the 0 itself.
  len = 99;
  EXPECT_EQ(wex_idl_encode_msg(ping(), 0, WEX_PING_MSG_PING, &req, sizeof req, out, 0, &len), 0);
  EXPECT_EQ(len, 0u);
}

TEST(CodecEncode, MessageWithoutTlvsEncodesNothing) {
  uint8_t one = 0;
  uint8_t out[16];
  uint32_t len = 99;
  EXPECT_EQ(wex_idl_encode_msg(ping(), 0, WEX_MSG_SUPPORTED_MSGS, &one, 1, out, 16, &len), 0);
  EXPECT_EQ(len, 0u);
}

TEST(CodecEncode, ArgumentErrors) {
  wex_ping_ping_req req{};
  uint8_t out[64];
  uint32_t len = 0;
  const uint32_t size = sizeof req;
  EXPECT_EQ(wex_idl_encode_msg(nullptr, 0, 0x20, &req, size, out, 64, &len), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_encode_msg(ping(), 3, 0x20, &req, size, out, 64, &len), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_encode_msg(ping(), 0, 0x20, nullptr, size, out, 64, &len), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_encode_msg(ping(), 0, 0x20, &req, size, nullptr, 64, &len),
            WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_encode_msg(ping(), 0, 0x20, &req, size, out, 64, nullptr), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_encode_msg(ping(), 0, 0x99, &req, size, out, 64, &len),
            WEX_IDL_ERR_UNKNOWN_MSG);
  // The structure size is checked after the message lookup, because the required size comes from
  // the message's layout row.
  EXPECT_EQ(wex_idl_encode_msg(ping(), 0, 0x20, &req, size - 1, out, 64, &len),
            WEX_IDL_ERR_STRUCT_LEN);
  wex_idl_service_object old = *ping();
  old.library_version = 0;
  EXPECT_EQ(wex_idl_encode_msg(&old, 0, 0x20, &req, size, out, 64, &len), WEX_IDL_ERR_LIB_VERSION);
}

}  // namespace
