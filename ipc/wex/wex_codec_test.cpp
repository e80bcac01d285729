// Byte-exact goldens of the codec, one or more per element kind, each also a
// round trip: the structure encodes to exactly the golden bytes and the
// golden bytes decode back to exactly the structure.
//
// Every golden was worked out by hand from the layout (TLV header {type,
// u16 length}, little-endian values, prefixes as each descriptor says), not
// produced by the code under test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/wex/wex_test_service.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::wextest;

// Returns the raw bytes of a zeroed T after fill has set some members. Both golden tests treat the
// result as a memory image, so padding and unused array tails count too; fill must leave them
// zero. T has to be plain data, as it is copied byte by byte.
template <typename T, typename Fill>
std::vector<uint8_t> build(Fill fill) {
  auto s = std::make_unique<T>();  // value-initialised: padding is zero too
  fill(*s);
  const auto* p = reinterpret_cast<const uint8_t*>(s.get());
  return std::vector<uint8_t>(p, p + sizeof(T));
}

// Member by member: assigning a whole Point would copy indeterminate padding
// over the zeroed structure.
void set_point(Point& p, uint16_t x, uint8_t tag) {
  p.x = x;
  p.tag = tag;
}

// Has the signature of GoldenCase::object, so a row holds the function and the object is fetched
// when its test runs.
const wex_idl_service_object* ping() {
  return wex_ping_get_service_object(1, 7, 6);
}

// One row feeds both directions. object, type and msg_id select the layout; structure must build
// the C structure of that same message, because the codec is handed nothing but its bytes and
// size. wire is spaced hex text that hex() turns into bytes.
struct GoldenCase {
  const char* name;
  const wex_idl_service_object* (*object)();
  uint32_t type;
  uint16_t msg_id;
  std::vector<uint8_t> (*structure)();
  const char* wire;
};
// gtest finds this by argument-dependent lookup and prints the case name instead of a byte dump of
// the row.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// To read a wire string, split it at the TLV headers: "02 02 00 C3 B2" is type 2, length 0x0002,
// value 0xB2C3. Types from 0x10 up are optional and take no bytes when their valid member is 0.
const GoldenCase kGoldens[] = {
    {"IntegersOfEachWidthAndEnums", service, WEX_IDL_REQUEST, kScalars,
     [] {
       return build<Scalars>([](Scalars& s) {
         s.u8 = 0xA1;
         s.u16 = 0xB2C3;
         s.u32 = 0x11223344;
         s.u64 = 0x0102030405060708;
         s.e8 = -2;
         // e16 and e16u both travel as FF FF, so the wire cannot tell them apart; the descriptor's
         // flag decides what the decoder writes back.
         s.e16 = -1;      // 0xFFFF sign-extends to all 32 bits
         s.e16u = 65535;  // and zero-extends with the unsigned flag
         s.opt_valid = 1;
         s.opt = 0xDEADBEEF;
       });
     },
     "01 01 00 A1  02 02 00 C3 B2  03 04 00 44 33 22 11  04 08 00 08 07 06 05 04 03 02 01"
     "  05 01 00 FE  06 02 00 FF FF  07 02 00 FF FF  10 04 00 EF BE AD DE"},
    {"OptionalWithValidZeroIsLeftOut", service, WEX_IDL_REQUEST, kScalars,
     [] { return build<Scalars>([](Scalars&) {}); },
     "01 01 00 00  02 02 00 00 00  03 04 00 00 00 00 00  04 08 00 00 00 00 00 00 00 00 00"
     "  05 01 00 00  06 02 00 00 00  07 02 00 00 00"},
    {"ArraysFixedVariableAndPrefixWidths", service, WEX_IDL_REQUEST, kArrays,
     [] {
       return build<Arrays>([](Arrays& s) {
         s.fixed16[0] = 1;
         s.fixed16[1] = 2;
         s.fixed16[2] = 0x0303;
         // Lengths count elements, not bytes. var16_len = 2 gives prefix 02 00 and a TLV length of
         // 6: 2 prefix bytes plus 2 elements of 2 bytes.
         s.var8_len = 3;
         s.var8[0] = 0x0A;
         s.var8[1] = 0x0B;
         s.var8[2] = 0x0C;
         s.var16_len = 2;
         s.var16[0] = 0x1234;
         s.var16[1] = 0xFFFF;
         s.var32_len = 1;
         s.var32[0] = 0x01020304;
         s.enums_len = 2;
         s.enums[0] = -1;
         s.enums[1] = 5;
         // The count travels alone in TLV 06 and the elements in TLV 07 without a prefix, so the
         // decoder must have stored pair_len before it reaches TLV 07.
         s.pair_len = 2;
         s.pair[0] = 7;
         s.pair[1] = 8;
         // No count is sent: the decoder regains 3 from the TLV length 03 00.
         s.tail_len = 3;
         std::memset(s.tail, 9, 3);
         // wide has no count member. The zero unit that build() left in wide[2] ends it, giving
         // prefix 02 and a TLV length of 1 + 2 * 2 = 5.
         s.wide_valid = 1;
         s.wide[0] = 0x41;
         s.wide[1] = 0x42;
       });
     },
     // fixed: no prefix | 1-byte prefix | 2-byte prefix | 4-byte prefix (count, 00 00) |
     // enum8 elements | length only | elements by the count field | count from the
     // TLV's bytes | zero-terminated units with a 1-byte prefix
     "01 06 00 01 00 02 00 03 03  02 04 00 03 0A 0B 0C  03 06 00 02 00 34 12 FF FF"
     "  04 08 00 01 00 00 00 04 03 02 01  05 03 00 02 FF 05  06 01 00 02  07 02 00 07 08"
     "  08 03 00 09 09 09  10 05 00 02 41 00 42 00"},
    {"ArraysWithCountZero", service, WEX_IDL_REQUEST, kArrays,
     [] { return build<Arrays>([](Arrays&) {}); },
     "01 06 00 00 00 00 00 00 00  02 01 00 00  03 02 00 00 00  04 04 00 00 00 00 00"
     "  05 01 00 00  06 01 00 00  07 00 00  08 00 00"},
    {"StringsTopLevelAtMaximumAndNested", service, WEX_IDL_REQUEST, kStrings,
     [] {
       return build<Strings>([](Strings& s) {
         std::memcpy(s.top, "abcdefgh", 8);  // exactly the maximum: NUL in the last byte
         // Inside a structure each string needs a prefix, since the TLV length covers the whole
         // structure: (1 + 2) + (2 + 3) = 8 bytes here.
         s.labels_valid = 1;
         std::memcpy(s.labels.short_label, "hi", 2);
         std::memcpy(s.labels.long_label, "xyz", 3);
         s.wide_valid = 1;
         s.wide[0] = 'W';
       });
     },
     // top level: no prefix, no terminator | nested: 1-byte and 2-byte prefixes
     "01 08 00 61 62 63 64 65 66 67 68  10 08 00 02 68 69 03 00 78 79 7A  11 01 00 57"},
    {"NestedStructuresAndStructureArrays", service, WEX_IDL_REQUEST, kNested,
     [] {
       return build<Nested>([](Nested& s) {
         set_point(s.single, 0x0102, 3);
         set_point(s.pair[0], 4, 5);
         set_point(s.pair[1], 6, 7);
         // The shape TLV is 0x12 = 18 bytes: count 1, id 4, points 1 + 2 * 3, origin 3, label 1 +
         // 2. A Point takes 3 bytes on the wire whatever its padding in memory.
         s.shapes_len = 1;
         Shape& shape = s.shapes[0];
         shape.id = 0x0A;
         shape.points_len = 2;
         set_point(shape.points[0], 1, 2);
         set_point(shape.points[1], 3, 4);
         set_point(shape.origin, 5, 6);
         std::memcpy(shape.label, "ok", 2);
       });
     },
     // Point = x u16, tag u8; a Shape = id, 1-byte count and Points, origin, prefixed label
     "01 03 00 02 01 03  02 06 00 04 00 05 06 00 07"
     "  03 12 00 01  0A 00 00 00  02 01 00 02 03 00 04  05 00 06  02 6F 6B"},
    {"FieldAtTwentyFourBitOffset", service, WEX_IDL_REQUEST, kFar,
     [] {
       // The offset lives in the descriptor alone, so the far field looks like any other TLV on
       // the wire.
       return build<Far>([](Far& s) {
         s.near_value = 1;
         s.far_valid = 1;
         s.far_value = 0x0A0B0C0D;
       });
     },
     "01 01 00 01  10 04 00 0D 0C 0B 0A"},
    {"ListOfEntriesInAResponse", service, WEX_IDL_RESPONSE, kList,
     [] {
       return build<List>([](List& s) {
         s.total_valid = 1;
         s.total = 2;
         s.revision_valid = 1;
         s.revision = 7;
         s.entries_valid = 1;
         s.entries_len = 2;
         std::memcpy(s.entries[0].name, "a/b", 3);
         // data_valid and data stay zero in this entry yet are still sent, as 00 and 00 00 00 00:
         // optional handling exists for TLVs, not for structure members. The entries take 13 and
         // 11 bytes, which with the count byte make 0x19 = 25.
         s.entries[0].instance = 1;
         std::memcpy(s.entries[1].name, "c", 1);
         s.entries[1].instance = 2;
         s.entries[1].data_valid = 1;
         s.entries[1].data = 0x11223344;
       });
     },
     "02 04 00 00 00 00 00  10 02 00 02 00  11 02 00 07 00"
     "  12 19 00 02  03 61 2F 62 01 00 00 00 00 00 00 00 00  01 63 02 00 00 00 01 44 33 22 11"},
    {"ManyOptionalTlvsFirstAndLast", service, WEX_IDL_REQUEST, kMany,
     [] {
       return build<Many>([](Many& s) {
         s.items[0].valid = 1;
         s.items[0].value = 1;
         // Item 31 has type 0x10 + 31 = 0x2F. The 30 items between stay invalid and add no bytes.
         s.items[31].valid = 1;
         s.items[31].value = 0xFFFFFFFF;
       });
     },
     "10 04 00 01 00 00 00  2F 04 00 FF FF FF FF"},
    {"PingWithoutName", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING,
     [] {
       // ping is a fixed array of 4 bytes, so neither a terminator nor a prefix is sent.
       return build<wex_ping_ping_req>(
           [](wex_ping_ping_req& s) { std::memcpy(s.ping, "ping", 4); });
     },
     "01 04 00 70 69 6E 67"},
    {"PingWithName", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING,
     [] {
       return build<wex_ping_ping_req>([](wex_ping_ping_req& s) {
         std::memcpy(s.ping, "ping", 4);
         s.client_name_valid = 1;
         s.client_name.name_len = 2;
         std::memcpy(s.client_name.name, "ab", 2);
       });
     },
     "01 04 00 70 69 6E 67  10 03 00 02 61 62"},
    {"PongResponse", ping, WEX_IDL_RESPONSE, WEX_PING_MSG_PING,
     [] {
       return build<wex_ping_ping_resp>([](wex_ping_ping_resp& s) {
         s.pong_valid = 1;
         std::memcpy(s.pong, "pong", 4);
       });
     },
     "02 04 00 00 00 00 00  10 04 00 70 6F 6E 67"},
    {"EchoRequestWithSixteenBitCount", ping, WEX_IDL_REQUEST, WEX_PING_MSG_DATA,
     [] {
       return build<wex_ping_data_req>([](wex_ping_data_req& s) {
         // The 16-bit prefix makes the TLV length 2 + 3 = 5, even for a count that would fit one
         // byte.
         s.data_len = 3;
         std::memcpy(s.data, "xyz", 3);
       });
     },
     "01 05 00 03 00 78 79 7A"},
    {"SupportedMessagesResponseInTheCommonTable", ping, WEX_IDL_RESPONSE, WEX_MSG_SUPPORTED_MSGS,
     [] {
       return build<wex_supported_msgs_resp>([](wex_supported_msgs_resp& s) {
         // Assigning the whole structure is fine here: two 32-bit members fill its 8 bytes and
         // leave no padding. Each is sent as 2 bytes, 01 00 and 03 00.
         s.resp = {1, 3};
         s.msgs_valid = 1;
         s.msgs_len = 2;
         s.msgs[0] = 0x01;
         // Bit 7 of byte 1 stands for message id 1 * 8 + 7 = 15.
         s.msgs[1] = 0x80;
       });
     },
     "02 04 00 01 00 03 00  10 04 00 02 00 01 80"},
    {"SupportedFieldsRequest", ping, WEX_IDL_REQUEST, WEX_MSG_SUPPORTED_FIELDS,
     [] {
       return build<wex_supported_fields_req>(
           [](wex_supported_fields_req& s) { s.msg_id = WEX_PING_MSG_PING; });
     },
     "01 02 00 20 00"},
    {"StatusResponseWithResultFirst", service, WEX_IDL_RESPONSE, kStatus,
     [] { return build<Status>([](Status& s) { s.value = 9; }); },
     "02 04 00 00 00 00 00  01 04 00 09 00 00 00"},
};

class CodecGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(CodecGolden, EncodesToTheGoldenBytes) {
  const GoldenCase& c = GetParam();
  const std::vector<uint8_t> structure = c.structure();
  const std::vector<uint8_t> expected = hex(c.wire);
  // The 64 spare bytes let an encoding that is too long succeed and show up in the comparison, and
  // 0xEE exposes bytes that were counted in len but not written.
  std::vector<uint8_t> out(expected.size() + 64, 0xEE);
  uint32_t len = 0;
  ASSERT_EQ(wex_idl_encode_msg(c.object(), c.type, c.msg_id, structure.data(),
                               static_cast<uint32_t>(structure.size()), out.data(),
                               static_cast<uint32_t>(out.size()), &len),
            0);
  out.resize(len);
  EXPECT_EQ(out, expected) << "encoding must match the hand-made golden";
}

TEST_P(CodecGolden, GoldenBytesDecodeToTheStructure) {
  const GoldenCase& c = GetParam();
  const std::vector<uint8_t> expected = c.structure();
  const std::vector<uint8_t> wire = hex(c.wire);
  std::vector<uint8_t> decoded(expected.size(), 0x5A);  // stale bytes must be cleared
  ASSERT_EQ(wex_idl_decode_msg(c.object(), c.type, c.msg_id, wire.data(),
                               static_cast<uint32_t>(wire.size()), decoded.data(),
                               static_cast<uint32_t>(decoded.size())),
            0);
  // Compares every byte, padding included, and stops at the first difference, so a failure names
  // one offset instead of printing two large buffers.
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(decoded[i], expected[i]) << "decoded structure differs at offset " << i;
  }
}

// gtest rejects duplicate parameter names and names with characters other than letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, CodecGolden, testing::ValuesIn(kGoldens),
                         tp::testing::CaseName());

TEST(CodecResultTlv, IsSevenBytesOfResultAndError) {
  uint8_t out[8] = {};
  // The call returns a status, not a length; the 7 bytes are a 3-byte TLV header and two 2-byte
  // values.
  ASSERT_EQ(wex_idl_encode_result_tlv(1, 0x5E, out, sizeof out), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), hex("02 04 00 01 00 5E 00"));
  EXPECT_EQ(wex_idl_result_tlv_len(), 7u);
}

TEST(CodecResultTlv, RefusesAMissingOrShortBuffer) {
  // One byte less than the 7 needed. The null case below passes a sufficient size, so the pointer
  // alone must cause the refusal.
  uint8_t out[6] = {};
  EXPECT_EQ(wex_idl_encode_result_tlv(0, 0, out, sizeof out), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_encode_result_tlv(0, 0, nullptr, 7), WEX_IDL_ERR_BAD_ARG);
}

TEST(CodecHeader, StoresAndParsesSevenLittleEndianBytes) {
  uint8_t out[WEX_HEADER_LEN] = {};
  // The two bytes of each 16-bit field differ, so a swapped byte order would change the result.
  wex_header_store(out, {WEX_CONTROL_RESPONSE, 0x0102, 0x0021, 0x0304});
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), hex("02 02 01 21 00 04 03"));

  wex_msg_header parsed{};
  ASSERT_TRUE(wex_header_parse(out, sizeof out, &parsed));
  EXPECT_EQ(parsed.control, WEX_CONTROL_RESPONSE);
  EXPECT_EQ(parsed.txn_id, 0x0102);
  EXPECT_EQ(parsed.msg_id, 0x0021);
  EXPECT_EQ(parsed.payload_len, 0x0304);
}

TEST(CodecHeader, ShortMessageHasNoHeader) {
  const std::vector<uint8_t> six = hex("00 01 00 20 00 00");
  wex_msg_header parsed{};
  EXPECT_FALSE(wex_header_parse(six.data(), six.size(), &parsed));
  EXPECT_FALSE(wex_header_parse(nullptr, 7, &parsed));
}

TEST(CodecHeader, ControlBytesMapToTypeIndices) {
  for (uint32_t type = 0; type < WEX_IDL_TYPE_COUNT; ++type) {
    // Starts away from the expected index, so a call that returns true without storing anything
    // fails the comparison.
    uint32_t back = 99;
    ASSERT_TRUE(wex_type_for_control(wex_control_for_type(type), &back));
    EXPECT_EQ(back, type);
  }
  uint32_t unused = 0;
  // Values between or beyond the known controls must be refused; WEX_CONTROL_RESPONSE is 2, so 1
  // is a gap below it.
  EXPECT_FALSE(wex_type_for_control(1, &unused));
  EXPECT_FALSE(wex_type_for_control(6, &unused));
}

}  // namespace
