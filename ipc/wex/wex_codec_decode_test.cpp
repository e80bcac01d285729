// Decoding of malformed and unusual payloads: every case is refused with the
// codec's code (or accepted where peers rely on it), and a refused decode
// leaves the structure zeroed.  Payloads sit in exactly sized heap buffers,
// so a read one byte too far shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/wex/wex_test_service.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::wextest;

// Drives wex_idl_decode_msg with payloads written as hex text and compares the status and the
// decoded bytes. The decode() helper asks the service object for the structure size, prepares the
// buffers and makes the call; table-driven suites and single tests sit on top of it. Tests that
// look at fields copy the returned bytes into the message's C type. The tests share only the
// service objects and constant tables, so they can run in any order. ArgumentErrors bypasses the
// helper, because the helper can only build valid arguments.
const wex_idl_service_object* ping() {
  return wex_ping_get_service_object(1, 7, 6);
}

// Decodes |wire| into a zero-filled structure of the message's exact size.
int32_t decode(const wex_idl_service_object* obj, uint32_t type, uint16_t msg_id,
               const std::vector<uint8_t>& wire, std::vector<uint8_t>* structure = nullptr) {
  uint32_t size = 0;
  // EXPECT and not ASSERT: a failed ASSERT executes a plain return, which does not compile in a
  // function that returns a value.
  EXPECT_EQ(wex_idl_get_msg_struct_len(obj, type, msg_id, &size), 0);
  std::vector<uint8_t> local(size, 0xA5);
  // A caller that wants only the status leaves out |structure| and gets the local buffer. The
  // assign below resizes the caller's vector, so an empty one may be passed.
  std::vector<uint8_t>& out = structure != nullptr ? *structure : local;
  // The fill is 0xA5 and not zero, so a zero byte found after the call was written by the decoder.
  // With a zero fill, the check that a refused decode clears the structure would pass even if the
  // decoder wrote nothing.
  out.assign(size, 0xA5);
  // An exactly sized copy: no slack behind the payload.
  std::unique_ptr<uint8_t[]> payload(new uint8_t[std::max<size_t>(wire.size(), 1)]);
  std::copy(wire.begin(), wire.end(), payload.get());
  // An empty payload goes in as a null pointer with length 0, so the EmptyPayload cases also cover
  // that combination. The one-byte minimum allocation above is not passed on then.
  return wex_idl_decode_msg(obj, type, msg_id, wire.empty() ? nullptr : payload.get(),
                            static_cast<uint32_t>(wire.size()), out.data(), size);
}

// One payload with the status it must give. |object| is a function pointer that the test body
// calls, so building the static table does not fetch a service object. |wire| is hex text, turned
// into bytes by hex().
struct MalformedCase {
  const char* name;
  const wex_idl_service_object* (*object)();
  uint32_t type;
  uint16_t msg_id;
  const char* wire;
  int32_t expected;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the case type. Without it a failing case would be printed as raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// Each payload is a run of TLVs: one type byte, a 16-bit little-endian length, then the value.
// TlvPastTheEnd states length 5 with four bytes left, while TlvBytesLeftUnused has all five bytes
// but the field takes only four. CountAboveMaximum carries a count of 11 and really has eleven
// elements behind it, so only the maximum can refuse it. NestingAtTheLimit has eight one-byte
// counts, seven of 1 and a closing 0; NestingPastTheLimit has one level more.
const MalformedCase kMalformed[] = {
    {"TruncatedTlvHeader", service, WEX_IDL_REQUEST, kScalars, "01 01", WEX_IDL_ERR_MALFORMED},
    {"TlvPastTheEnd", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING, "01 05 00 70 69 6E 67",
     WEX_IDL_ERR_MALFORMED},
    {"TlvBytesLeftUnused", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING, "01 05 00 70 69 6E 67 00",
     WEX_IDL_ERR_MALFORMED},
    {"FixedArrayShort", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING, "01 03 00 70 69 6E",
     WEX_IDL_ERR_MALFORMED},
    {"CountAboveMaximum", service, WEX_IDL_REQUEST, kArrays,
     "02 0C 00 0B 01 02 03 04 05 06 07 08 09 0A 0B", WEX_IDL_ERR_TOO_LONG},
    {"SixteenBitCountAboveMaximum", ping, WEX_IDL_REQUEST, WEX_PING_MSG_DATA, "01 02 00 01 20",
     WEX_IDL_ERR_TOO_LONG},
    // The 4-byte prefix 0x00010001 must not be read as 1 (which would take the
    // next four bytes as an element).
    {"FourBytePrefixAboveSixteenBits", service, WEX_IDL_REQUEST, kArrays,
     "04 08 00 01 00 01 00 AA BB CC DD", WEX_IDL_ERR_TOO_LONG},
    {"PrefixPastTheTlv", service, WEX_IDL_REQUEST, kArrays, "03 01 00 01", WEX_IDL_ERR_MALFORMED},
    {"ElementsPastThePrefix", service, WEX_IDL_REQUEST, kArrays, "02 02 00 02 0A",
     WEX_IDL_ERR_MALFORMED},
    {"CountFromTlvAboveMaximum", service, WEX_IDL_REQUEST, kArrays,
     "08 11 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10", WEX_IDL_ERR_TOO_LONG},
    {"ZeroTerminatedCountAboveMaximum", service, WEX_IDL_REQUEST, kArrays,
     "10 13 00 09 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00", WEX_IDL_ERR_TOO_LONG},
    {"TopLevelStringAboveMaximum", service, WEX_IDL_REQUEST, kStrings,
     "01 09 00 61 61 61 61 61 61 61 61 61", WEX_IDL_ERR_TOO_LONG},
    {"NestedStringWithoutRoom", service, WEX_IDL_REQUEST, kStrings, "10 02 00 05 61",
     WEX_IDL_ERR_MALFORMED},
    {"StructureArrayCountAboveMaximum", service, WEX_IDL_REQUEST, kNested, "03 01 00 04",
     WEX_IDL_ERR_TOO_LONG},
    // A zero-length TLV as the last bytes: nothing may be read behind it.
    {"ZeroLengthResultTlvAtTheEnd", service, WEX_IDL_RESPONSE, kStatus, "02 00 00",
     WEX_IDL_ERR_MALFORMED},
    {"ZeroLengthTlvAtTheEnd", service, WEX_IDL_RESPONSE, kStatus, "02 04 00 00 00 00 00  01 00 00",
     WEX_IDL_ERR_MALFORMED},
    {"DuplicateMandatoryTlv", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING,
     "01 04 00 70 69 6E 67  01 04 00 70 69 6E 67", WEX_IDL_ERR_DUPLICATE_TLV},
    {"DuplicateOptionalTlv", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING,
     "01 04 00 70 69 6E 67  10 01 00 00  10 01 00 00", WEX_IDL_ERR_DUPLICATE_TLV},
    {"UnknownMandatoryType", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING,
     "01 04 00 70 69 6E 67  05 00 00", WEX_IDL_ERR_UNKNOWN_TLV},
    {"UnknownOptionalTypeIsSkipped", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING,
     "1F 02 00 AA BB  01 04 00 70 69 6E 67  1F 02 00 AA BB", 0},
    {"TlvsOutOfOrderAreAccepted", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING,
     "10 01 00 00  01 04 00 70 69 6E 67", 0},
    {"MissingMandatoryTlv", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING, "10 01 00 00",
     WEX_IDL_ERR_MISSING_TLV},
    {"EmptyPayloadWithMandatoryTlv", ping, WEX_IDL_REQUEST, WEX_PING_MSG_PING, "",
     WEX_IDL_ERR_MISSING_TLV},
    {"EmptyPayloadWithOnlyOptionalTlvs", ping, WEX_IDL_REQUEST, WEX_PING_MSG_IND_REQUEST, "", 0},
    {"FailedResponseSkipsTheMandatoryCheck", service, WEX_IDL_RESPONSE, kStatus,
     "02 04 00 01 00 05 00", 0},
    {"SuccessfulResponseChecksMandatoryTlvs", service, WEX_IDL_RESPONSE, kStatus,
     "02 04 00 00 00 00 00", WEX_IDL_ERR_MISSING_TLV},
    {"MessageWithoutTlvsSkipsOptionalOnes", service, WEX_IDL_REQUEST, kEmpty, "10 01 00 00", 0},
    {"MessageWithoutTlvsRefusesMandatoryOnes", service, WEX_IDL_REQUEST, kEmpty, "05 00 00",
     WEX_IDL_ERR_UNKNOWN_TLV},
    // Nested fields at depths 1 to 8: seven levels of one child each.
    {"NestingAtTheLimit", service, WEX_IDL_REQUEST, kRecursive, "01 08 00 01 01 01 01 01 01 01 00",
     0},
    {"NestingPastTheLimit", service, WEX_IDL_REQUEST, kRecursive,
     "01 09 00 01 01 01 01 01 01 01 01 00", WEX_IDL_ERR_MALFORMED},
};

class CodecMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(CodecMalformed, GetsItsResult) {
  const MalformedCase& c = GetParam();
  std::vector<uint8_t> structure;
  EXPECT_EQ(decode(c.object(), c.type, c.msg_id, hex(c.wire), &structure), c.expected);
  // Accepted cases are judged by their status alone, since their structure rightly holds decoded
  // data.
  if (c.expected != 0) {
    EXPECT_TRUE(std::all_of(structure.begin(), structure.end(), [](uint8_t b) { return b == 0; }))
        << "a refused decode must leave nothing decoded behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Payloads, CodecMalformed, testing::ValuesIn(kMalformed),
                         tp::testing::CaseName());

TEST(CodecDecode, RefusedCountIsNotLeftInTheStructure) {
  // Valid TLVs first, then a count above the maximum.
  std::vector<uint8_t> structure;
  // The first TLV is valid and carries 1, 2 and 3; the second has count 11 and is refused. The
  // failure therefore comes after something has already been decoded, which a single-TLV payload
  // would not show.
  ASSERT_EQ(decode(service(), WEX_IDL_REQUEST, kArrays,
                   hex("01 06 00 01 00 02 00 03 00  02 0C 00 0B 01 02 03 04 05 06 07 08 09 0A 0B"),
                   &structure),
            WEX_IDL_ERR_TOO_LONG);
  // The bytes are copied into a real object instead of casting the vector's storage, which avoids
  // alignment and aliasing trouble.
  Arrays a;
  std::memcpy(&a, structure.data(), sizeof a);
  // A count of 11 left here would lead a caller that ignores the status to read past the array.
  EXPECT_EQ(a.var8_len, 0u);
  // Zero shows that the refusal also clears what an earlier, valid TLV had stored.
  EXPECT_EQ(a.fixed16[0], 0u);
}

// The pair array travels as two TLVs: 0x06 its count alone, 0x07 its
// elements counted by that field.  Whatever their order, the structure holds
// what arrived, or the message is refused.
struct SplitArrayCase {
  const char* name;
  // Only TLVs 0x06 and 0x07, in the order under test; the test puts the rest of the message in
  // front.
  const char* pair_tlvs;
  int32_t expected;
  std::vector<uint8_t> pair;  // when decoded
};
void PrintTo(const SplitArrayCase& c, std::ostream* os) {
  *os << c.name;
}

// Every other TLV of the arrays message, each with no elements.
constexpr char kArraysBesidesThePair[] =
    "01 06 00 01 00 02 00 03 00  02 01 00 00  03 02 00 00 00  04 04 00 00 00 00 00  "
    "05 01 00 00  08 00 00";

// The count and the elements must agree whichever comes first. In
// MoreElementsThanTheCountAfterThem two elements arrive and the later count says 1, so the message
// is refused instead of silently dropping BB. In the two cases with a count of one and no
// elements, accepting the message would report an element that was not received.
const SplitArrayCase kSplitArrays[] = {
    {"CountFirst", "06 01 00 02  07 02 00 AA BB", 0, {0xAA, 0xBB}},
    {"ElementsFirst", "07 02 00 AA BB  06 01 00 02", 0, {0xAA, 0xBB}},
    {"NoElementsAndACountOfZero", "07 00 00  06 01 00 00", 0, {}},
    {"NoElementsBeforeACountOfOne", "07 00 00  06 01 00 01", WEX_IDL_ERR_MALFORMED, {}},
    {"ACountOfOneBeforeNoElements", "06 01 00 01  07 00 00", WEX_IDL_ERR_MALFORMED, {}},
    {"MoreElementsThanTheCountAfterThem", "07 02 00 AA BB  06 01 00 01", WEX_IDL_ERR_MALFORMED, {}},
};

class CodecSplitArray : public testing::TestWithParam<SplitArrayCase> {};

TEST_P(CodecSplitArray, DecodesWhatArrivedWhateverTheOrder) {
  const SplitArrayCase& c = GetParam();
  std::vector<uint8_t> structure;
  // The other TLVs are present so that the pair alone decides the result; without them a missing
  // mandatory TLV could answer with its own code.
  const std::vector<uint8_t> wire = hex(std::string(kArraysBesidesThePair) + " " + c.pair_tlvs);
  ASSERT_EQ(decode(service(), WEX_IDL_REQUEST, kArrays, wire, &structure), c.expected);
  // A refused message has no elements to compare and nothing to encode again.
  if (c.expected != 0) return;
  Arrays a;
  std::memcpy(&a, structure.data(), sizeof a);
  EXPECT_EQ(std::vector<uint8_t>(a.pair, a.pair + a.pair_len), c.pair);
  // Eight spare bytes let an encoding that is slightly too long show up as a wrong length below,
  // rather than as a failed encode for lack of room.
  std::vector<uint8_t> again(wire.size() + 8);
  uint32_t length = 0;
  // The encoder writes TLVs in the order of its descriptor table, so for ElementsFirst the bytes
  // may differ from the input. That is why only the length is compared.
  ASSERT_EQ(wex_idl_encode_msg(service(), WEX_IDL_REQUEST, kArrays, &a, sizeof a, again.data(),
                               static_cast<uint32_t>(again.size()), &length),
            0);
  EXPECT_EQ(length, wire.size()) << "re-encodes to what was received, reordered";
}

INSTANTIATE_TEST_SUITE_P(Orders, CodecSplitArray, testing::ValuesIn(kSplitArrays),
                         tp::testing::CaseName());

TEST(CodecDecode, UnknownOptionalTypeNeverMatchesAMandatoryNibble) {
  // 0x12 is unknown here and skipped; matched through its low nibble it
  // would overwrite the result of mandatory TLV 0x02.
  std::vector<uint8_t> structure;
  // The last TLV has the same shape as the result TLV. Taken for type 0x02, its bytes 01 00 05 00
  // would turn the result into 1 and the error into 5, so the zeros checked below tell the two
  // readings apart.
  ASSERT_EQ(
      decode(service(), WEX_IDL_RESPONSE, kStatus,
             hex("02 04 00 00 00 00 00  01 04 00 09 00 00 00  12 04 00 01 00 05 00"), &structure),
      0);
  Status out;
  std::memcpy(&out, structure.data(), sizeof out);
  EXPECT_EQ(out.resp.result, 0u);
  EXPECT_EQ(out.resp.error, 0u);
  // The known TLV in front of the skipped one keeps its value.
  EXPECT_EQ(out.value, 9u);
}

TEST(CodecDecode, ReceivedOptionalSetsItsValidByte) {
  std::vector<uint8_t> structure;
  ASSERT_EQ(decode(ping(), WEX_IDL_REQUEST, WEX_PING_MSG_PING,
                   hex("01 04 00 70 69 6E 67  10 01 00 00"), &structure),
            0);
  wex_ping_ping_req req;
  std::memcpy(&req, structure.data(), sizeof req);
  // Presence and length are separate: the optional TLV holds a single zero byte, the length of an
  // empty name, and still counts as received.
  EXPECT_EQ(req.client_name_valid, 1);
  EXPECT_EQ(req.client_name.name_len, 0u);
}

// The payload is valid and each call spoils one argument, so the expected code can be traced to
// that argument.
TEST(CodecDecode, ArgumentErrors) {
  const std::vector<uint8_t> wire = hex("01 04 00 70 69 6E 67");
  std::vector<uint8_t> out(sizeof(wex_ping_ping_req));
  const auto n = static_cast<uint32_t>(wire.size());
  const auto size = static_cast<uint32_t>(out.size());
  EXPECT_EQ(wex_idl_decode_msg(nullptr, 0, 0x20, wire.data(), n, out.data(), size),
            WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_decode_msg(ping(), 3, 0x20, wire.data(), n, out.data(), size),
            WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_decode_msg(ping(), 0, 0x20, nullptr, n, out.data(), size), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_decode_msg(ping(), 0, 0x20, wire.data(), n, nullptr, size),
            WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_decode_msg(ping(), 0, 0x99, wire.data(), n, out.data(), size),
            WEX_IDL_ERR_UNKNOWN_MSG);
  // One byte less than the message's structure is already too small.
  EXPECT_EQ(wex_idl_decode_msg(ping(), 0, 0x20, wire.data(), n, out.data(), size - 1),
            WEX_IDL_ERR_STRUCT_LEN);
  // The version is changed in a copy, because the object behind ping() is shared with the other
  // tests.
  wex_idl_service_object old = *ping();
  old.library_version = 7;
  EXPECT_EQ(wex_idl_decode_msg(&old, 0, 0x20, wire.data(), n, out.data(), size),
            WEX_IDL_ERR_LIB_VERSION);
}

// Check function 0: 13 rejected, 77 refused with 5, 256 refused with a zero
// low byte, above 100 clamped.
struct CheckCase {
  // The value and valid bytes are expectations for refused payloads too, where they are 0 because
  // the structure has been cleared.
  const char* name;
  const char* wire;
  int32_t expected;
  uint32_t value;
  uint8_t bytes_valid;
  uint8_t point_valid;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Values are 32-bit little-endian: 96 00 00 00 is 150 and comes back as 100, and 4D 00 00 00 is 77
// and ends the decode with 5. A rejected 13 does not fail the decode: a mandatory value stays,
// while an optional TLV loses its valid byte. The bytes 00 01 00 00 are 256, whose verdict has a
// zero low byte; cut to eight bits it would look like acceptance, so a refusal is expected.
const CheckCase kChecks[] = {
    {"AcceptedValueIsKept", "01 04 00 32 00 00 00", 0, 50, 0, 0},
    {"ClampedValueIsWrittenBack", "01 04 00 96 00 00 00", 0, 100, 0, 0},
    {"RejectedMandatoryValueStays", "01 04 00 0D 00 00 00", 0, 13, 0, 0},
    {"RejectedOptionalArrayClearsItsValidByte", "01 04 00 01 00 00 00  10 02 00 05 0D", 0, 1, 0, 0},
    {"RejectedNestedFieldClearsTheOptionalTlv", "01 04 00 01 00 00 00  11 03 00 0D 00 02", 0, 1, 0,
     0},
    {"AcceptedOptionalsStayValid", "01 04 00 01 00 00 00  10 02 00 05 06  11 03 00 07 00 02", 0, 1,
     1, 1},
    {"PositiveVerdictEndsTheDecodeWithItsCode", "01 04 00 4D 00 00 00", 5, 0, 0, 0},
    {"VerdictWithZeroLowByteIsStillARefusal", "01 04 00 00 01 00 00", WEX_IDL_ERR_MALFORMED, 0, 0,
     0},
};

class CodecCheckFunctions : public testing::TestWithParam<CheckCase> {};

TEST_P(CodecCheckFunctions, ApplyTheirVerdict) {
  const CheckCase& c = GetParam();
  std::vector<uint8_t> structure;
  // The structure is examined after refusals as well, so this test does not return early on a
  // non-zero status.
  ASSERT_EQ(decode(service(), WEX_IDL_REQUEST, kChecked, hex(c.wire), &structure), c.expected);
  Checked out;
  std::memcpy(&out, structure.data(), sizeof out);
  EXPECT_EQ(out.value, c.value);
  EXPECT_EQ(out.bytes_valid, c.bytes_valid);
  EXPECT_EQ(out.point_valid, c.point_valid);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, CodecCheckFunctions, testing::ValuesIn(kChecks),
                         tp::testing::CaseName());

}  // namespace
