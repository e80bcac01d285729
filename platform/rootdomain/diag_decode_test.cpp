// Goldens below are worked out by hand from the byte layouts, field by field.
#include "platform/rootdomain/diag_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rootdomain/diag_test_goldens.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::sim::diag;
using namespace tp::sim::diag::goldens;

// A data area the walker can load words from.
struct Ring {
  // The words start at zero, which the walker reads as a slot still being written, so a walk that
  // reaches untouched space stops there without an error. Storing words instead of bytes also
  // gives the 4-byte alignment walk_ring demands.
  explicit Ring(uint32_t bytes) : words(bytes / 4) {}
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
  uint32_t size() const { return static_cast<uint32_t>(words.size() * 4); }
  // There is no bounds check: the caller must keep at plus the size of bytes within the ring.
  void put(uint32_t at, const Bytes& bytes) { std::memcpy(data() + at, bytes.data(), bytes.size()); }
  std::vector<uint32_t> words;
};

// An owned copy of what the visitor saw. SlotView holds just spans into the ring, while these
// records can be compared after the walk.
struct Visit {
  SlotKind kind;
  uint32_t index;
  uint32_t bytes;
  Bytes payload;
  Bytes parameter;
};

// Appends to visits without clearing it, so each test passes a fresh vector.
RingWalk walk(Ring& ring, uint32_t tail, uint32_t head, std::vector<Visit>* visits) {
  return walk_ring(ring.data(), ring.size(), tail, head, [&](SlotKind kind, const SlotView& v) {
    visits->push_back({kind, v.index, v.bytes, {v.payload.begin(), v.payload.end()},
                       {v.chain_parameter.begin(), v.chain_parameter.end()}});
  });
}

// The slot is a 4-byte word, 20 payload bytes, two trailer bytes, the header-length byte and one
// byte of padding: 28 in all, which is also the head.
TEST(DiagDecodeRing, GoldenShrunkSlotIsOnePacket) {
  Ring ring(64);
  ring.put(0, shrunk_slot_golden());
  std::vector<Visit> visits;
  const RingWalk w = walk(ring, 0, 28, &visits);
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.tail, 28u);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].kind, SlotKind::kPacket);
  EXPECT_EQ(visits[0].bytes, 28u);
  EXPECT_EQ(visits[0].payload, kShrunkGolden);
  // This view is built by hand, without the ring, so the text is checked apart from the walk. The
  // time stamp 4294967298 is 0x100000002.
  EXPECT_EQ(describe_slot(SlotKind::kPacket, SlotView{0, 0, 28, 0x8901, kShrunkGolden, 0xFF, {}}),
            "msg index=0xc01 ts=4294967298 drops=0 args=[0x1234]");
}

// The pair starts at 8 and takes 40 bytes, so both head and final tail are 48. One visit, not two,
// shows that the walker merged the parameter slot with its body.
TEST(DiagDecodeRing, ChainedRecordIsOnePacketWithItsParameter) {
  Ring ring(64);
  ring.put(8, chain_pair_golden());
  std::vector<Visit> visits;
  const RingWalk w = walk(ring, 8, 48, &visits);
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.tail, 48u);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].bytes, 40u);
  EXPECT_EQ(visits[0].payload.size(), 16u);
  // The parameter's last four bytes are little-endian, so 78 56 34 12 reads as 0x12345678 below.
  EXPECT_EQ(visits[0].parameter, (Bytes{0x10, 0x01, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}));
  const auto parameter = decode_chain_parameter(visits[0].parameter);
  EXPECT_EQ(parameter.error, "");
  EXPECT_EQ(parameter.value.word, 0x12345678u);
}

// A 38-byte parameter fills a slot of 48 bytes (4 + 38 + 3, rounded up to whole words) and the
// body one of 24, hence 72.
TEST(DiagDecodeRing, ChainedRecordOfARingLogCarriesItsName) {
  Ring ring(128);
  ring.put(0, chain_ulog_pair_golden());
  std::vector<Visit> visits;
  const RingWalk w = walk(ring, 0, 72, &visits);
  EXPECT_EQ(w.error, "");
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].bytes, 72u);
  EXPECT_EQ(visits[0].payload.size(), 16u);
  const auto parameter = decode_chain_parameter(visits[0].parameter);
  ASSERT_EQ(parameter.error, "");
  EXPECT_EQ(parameter.value.version, 2);
  EXPECT_EQ(parameter.value.log_name, "ChainLog");
}

// Builds the merged views by hand in the shape the walker hands out: the body's header and payload
// plus the parameter's payload.
TEST(DiagDecodeRing, ChainedRecordsAreDescribedWholeWithTheirChain) {
  // The views below hold spans into v1 and v2, so both must stay alive until the last
  // describe_slot call.
  const Bytes v1 = chain_pair_golden();
  const Bytes v2 = chain_ulog_pair_golden();
  // The body's payload starts at 20: 16 bytes of parameter slot, then the body's own 4-byte word.
  // The parameter's payload sits behind the first word, at 4.
  const SlotView word{0, 0, 40, 0x8961, std::span(v1).subspan(20, 16), 4,
                      std::span(v1).subspan(4, 8)};
  // The longer parameter slot takes 48 bytes, which moves the body's payload to 48 + 4 = 52.
  const SlotView name{0, 0, 72, 0x89A1, std::span(v2).subspan(52, 16), 4,
                      std::span(v2).subspan(4, 38)};
  // The 16 payload bytes are used up by the 4-byte prefix and the 12-byte record head, so the body
  // prints as "0 bytes: " with nothing behind it.
  const std::string record =
      "log 0x1ccd streams=0x11 ts=" + std::to_string(0xBBAA000000000000ull) + " 0 bytes: ";
  EXPECT_EQ(describe_slot(SlotKind::kPacket, word), record + " (chained, word 0x12345678)");
  EXPECT_EQ(describe_slot(SlotKind::kPacket, name), record + " (chained, log \"ChainLog\")");
}

TEST(DiagDecodeRing, WrapMarkerHoleAndUnfinishedSlot) {
  // Size 64: the tail at index 48 of the second lap (position 112) meets a
  // wrap marker; the first lap goes on with a 16-byte hole, the golden slot
  // at 16, then at 44 a slot still being written (its word still 0).
  Ring ring(64);
  ring.put(48, {0x02, 0x00, 0x00, 0x00});
  // The length 12 leaves out the hole's own 4-byte word.
  ring.put(0, {0x03, 0x00, 0x0C, 0x00});
  ring.put(16, shrunk_slot_golden());
  std::vector<Visit> visits;
  // The positions passed are 112, then 128 folded to 0, then 16 and 44. The head at 48 lies one
  // word behind the unfinished slot, so it is the zero word that ends the walk and not the head.
  const RingWalk w = walk(ring, 112, 48, &visits);
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.tail, 44u) << "the walk stops at the slot being written";
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[0].kind, SlotKind::kWrapMarker);
  EXPECT_EQ(visits[0].bytes, 16u);
  EXPECT_EQ(visits[1].kind, SlotKind::kHole);
  EXPECT_EQ(visits[1].bytes, 16u);
  EXPECT_EQ(visits[2].payload, kShrunkGolden);
}

// One faulty slot: bytes go in at index at, head is where the walk may go up to, and error is a
// piece of the message expected.
struct BadRing {
  const char* name;
  uint32_t at;
  Bytes bytes;
  uint32_t head;
  const char* error;
};

class DiagDecodeRingFaults : public ::testing::TestWithParam<BadRing> {};

// Each case passes one good hole before the fault. That shows the walk keeps the progress it made:
// one visit, and a tail of 4 instead of 0.
TEST_P(DiagDecodeRingFaults, StopsAtTheBadSlot) {
  Ring ring(64);
  ring.put(0, {0x03, 0x00, 0x00, 0x00});  // a 4-byte hole the walk passes first
  ring.put(GetParam().at, GetParam().bytes);
  std::vector<Visit> visits;
  const RingWalk w = walk(ring, 0, GetParam().head, &visits);
  // An empty error fails here too, since the expected piece is not found in it.
  EXPECT_NE(w.error.find(GetParam().error), std::string::npos) << w.error;
  EXPECT_EQ(w.tail, 4u) << "the tail stays in front of the bad slot";
  EXPECT_EQ(visits.size(), 1u);
}

// Takes the bytes by value, so the shared goldens stay unchanged.
Bytes with_byte(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

// Offsets count from the start of the slot. Byte 0 holds status, chain and version, byte 1 padding
// and streams; 24 is the first trailer byte (4 + 20) and 26 the header-length byte. A head of 32
// is 4 + 28 and 44 is 4 + 40, so the slot fits exactly and just the changed byte can be at fault.
// PastHead instead leaves 20 bytes for a slot of 28. Byte 16 of the pair is the body's status,
// which 0x60 turns into a slot still being written.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagDecodeRingFaults,
    ::testing::Values(
        BadRing{"Trailer", 4, with_byte(shrunk_slot_golden(), 24, 0xDF), 32, "trailer df ad"},
        BadRing{"Padding", 4, with_byte(shrunk_slot_golden(), 1, 0x8A), 32, "padding 2"},
        BadRing{"HeaderLength", 4, with_byte(shrunk_slot_golden(), 26, 0x07), 32, "header-length byte"},
        BadRing{"NoStream", 4, with_byte(shrunk_slot_golden(), 1, 0x01), 32, "no stream"},
        BadRing{"PastHead", 4, shrunk_slot_golden(), 24, "runs past the head"},
        BadRing{"Status", 4, {0x05, 0x88, 0x01, 0x00}, 32, "status 5"},
        BadRing{"OddHole", 4, {0x03, 0x00, 0x02, 0x00}, 32, "not whole words"},
        BadRing{"BodyWithoutParameter", 4, with_byte(shrunk_slot_golden(), 0, 0x21), 32, "no parameter slot"},
        BadRing{"ParameterBeforeBody", 4, with_byte(chain_pair_golden(), 16, 0x60), 44, "committed before its body"},
        BadRing{"ChainVersion3", 4, with_byte(chain_pair_golden(), 0, 0xD1), 44, "chain 1 version 3"}),
    tp::testing::CaseName());

TEST(DiagDecodeRing, RefusesBadGeometryAndSlotsPastTheLap) {
  Ring ring(64);
  // A visitor that fails when called, so each walk below also proves that nothing was handed out
  // before the refusal.
  const auto nothing = [](SlotKind, const SlotView&) { FAIL() << "nothing may be visited"; };
  // For size 64 the positions end at 127, so 128 is the first one refused.
  EXPECT_NE(walk_ring(ring.data(), 64, 128, 0, nothing).error, "") << "tail beyond two laps";
  EXPECT_NE(walk_ring(ring.data(), 62, 0, 4, nothing).error, "") << "size not whole words";
  // Equal tail and head end the loop before any slot is loaded, whatever the area holds.
  EXPECT_EQ(walk_ring(ring.data(), 64, 40, 40, nothing).error, "") << "an empty ring is fine";
  const Bytes slot = shrunk_slot_golden();
  // Just the first 20 bytes are written, as the ring's storage ends at 64. The word with the
  // length is among them, and the walker must refuse on that alone, before it looks for a trailer.
  ring.put(44, Bytes(slot.begin(), slot.begin() + 20));  // 28 bytes from 44 would pass 64
  // Position 108 is index 44 of the second lap, with 20 bytes left both to the end of the lap and
  // to the head. The lap is checked first, so its message is the one expected.
  const RingWalk w = walk_ring(ring.data(), 64, 108, 0, nothing);
  EXPECT_NE(w.error.find("past the end of the lap"), std::string::npos) << w.error;
}

// Byte 2 of the packet is 0x21, so one argument of two bytes follows the 18-byte header.
TEST(DiagDecodeShrunk, GoldenPacket) {
  const auto m = decode_shrunk_message(kShrunkGolden);
  ASSERT_EQ(m.error, "");
  EXPECT_EQ(m.value.width, 2);
  EXPECT_EQ(m.value.timestamp, 0x0000000100000002ull);
  EXPECT_EQ(m.value.index, 0xC01u);
  EXPECT_EQ(m.value.database_id_byte15, 0x5A);
  EXPECT_EQ(m.value.database_id_byte14, 0xA5);
  EXPECT_EQ(m.value.args, std::vector<uint32_t>{0x1234});
}

TEST(DiagDecodeShrunk, RefusesMalformedPackets) {
  struct Case {
    const char* name;
    Bytes packet;
  };
  // The two zero bytes bring the packet to 22 = 18 + 4, so the length check passes and the refusal
  // comes from the width rule at the end of the decoder.
  Bytes wide = join({kShrunkGolden, {0x00, 0x00}});  // width 4 for an argument that needs 2
  wide[2] = 0x41;
  // The other cases change one thing in the golden. 0x2A is width 2 with ten arguments; 0x22
  // promises two arguments, 22 bytes, where there are 20; the 1 in byte 14 lifts the index to
  // 0x10C01, above the limit of 0x3C00.
  const Case cases[] = {
      {"short header", Bytes(kShrunkGolden.begin(), kShrunkGolden.begin() + 17)},
      {"time-stamp type", with_byte(kShrunkGolden, 1, 1)},
      {"width 0", with_byte(kShrunkGolden, 2, 0x01)},
      {"ten arguments", with_byte(kShrunkGolden, 2, 0x2A)},
      {"length", with_byte(kShrunkGolden, 2, 0x22)},
      {"index", with_byte(kShrunkGolden, 14, 0x01)},
      {"wider than needed", wide},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_shrunk_message(c.packet).ok()) << c.name;
}

// 0x79 with one raw word, the format "f" and the file "g", by hand.
const Bytes kExtendedRaw = {0x79, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 100, 0, 4, 0, 0, 0,
                            0x11, 0x22, 0x33, 0x44, 'f', 0, 'g', 0};

// The valid packet is decoded first, so that each refusal can be put down to the one change made
// to it.
TEST(DiagDecodeExtended, RefusesMalformedPackets) {
  ASSERT_TRUE(decode_extended_message(kExtendedRaw).ok());
  // The raw word is little-endian: 11 22 33 44 reads as 0x44332211.
  EXPECT_EQ(decode_extended_message(kExtendedRaw).value.args, std::vector<uint32_t>{0x44332211});
  // Without its last byte the file name "g" runs to the end of the packet with no NUL.
  const Bytes no_file_terminator(kExtendedRaw.begin(), kExtendedRaw.end() - 1);
  const Bytes trailing = join({kExtendedRaw, {0}});
  // Three arguments would need 20 + 12 = 32 bytes, more than the 28 there are. A count of ten is
  // refused as well.
  const struct {
    const char* name;
    Bytes packet;
  } cases[] = {
      {"short header", Bytes(kExtendedRaw.begin(), kExtendedRaw.begin() + 19)},
      {"code", with_byte(kExtendedRaw, 0, 0x7A)},
      {"time-stamp type", with_byte(kExtendedRaw, 1, 1)},
      {"ten arguments", with_byte(kExtendedRaw, 2, 10)},
      {"arguments past the end", with_byte(kExtendedRaw, 2, 3)},
      {"file without terminator", no_file_terminator},
      {"bytes behind the file", trailing},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_extended_message(c.packet).ok()) << c.name;
}

TEST(DiagDecodeExtended, ControlCharactersOfTheTextsPrintEscapedOnOneLine) {
  // No argument, the text "a\nb\t" and the file "g\x01".
  const Bytes packet = {0x79, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 100, 0, 4, 0, 0, 0,
                        'a', '\n', 'b', '\t', 0, 'g', 0x01, 0};
  const std::string line =
      describe_slot(SlotKind::kPacket, SlotView{0, 0, 28, 0x8901, packet, 0xFF, {}});
  // A raw line break in a text would split the description over two lines.
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  // The doubled backslashes stand for single ones: the line shows a backslash and an n, not a line
  // break.
  EXPECT_NE(line.find("\"a\\nb\\t\" g\\x01"), std::string::npos) << line;
}

TEST(DiagDecodeLogRecord, RefusesMismatchedLengths) {
  // {0x10, 0, u16 13}, record {u16 13, u16 0x1005, u64 0}, one body byte.
  const Bytes record = {0x10, 0, 13, 0, 13, 0, 0x05, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB};
  // Both lengths say 13, the 12-byte record head and one body byte; with the 4-byte prefix the
  // payload has 17.
  ASSERT_TRUE(decode_log_record(record).ok());
  EXPECT_EQ(decode_log_record(record).value.body, Bytes{0xAB});
  EXPECT_FALSE(decode_log_record(with_byte(record, 2, 14)).ok()) << "prefix and record differ";
  // Here prefix and record agree on 12, so comparing them finds nothing; the length must also be
  // checked against the 13 bytes that are there.
  EXPECT_FALSE(decode_log_record(with_byte(with_byte(record, 2, 12), 4, 12)).ok())
      << "a length that is not the payload's";
  EXPECT_FALSE(decode_log_record(with_byte(record, 1, 1)).ok());
}

// Decodes in two steps, since the report is the body of a log record: first the record, then its
// body.
TEST(DiagDecodeLogRecord, GoldenHealthReport) {
  const auto record = decode_log_record(health_report_golden());
  ASSERT_EQ(record.error, "");
  EXPECT_EQ(record.value.code, kHealthReportCode);
  EXPECT_EQ(record.value.timestamp, 0x0102030405060708ull);
  const auto report = decode_health_report(record.value.body);
  ASSERT_EQ(report.error, "");
  EXPECT_EQ(report.value.domain_id, 2);
  EXPECT_EQ(report.value.argument, 7);
  EXPECT_EQ(report.value.sequence, 3u);
  EXPECT_EQ(report.value.counters,
            (std::array<uint64_t, 12>{10, 1, 200, 20, 5, 0, 1140, 0, 0, 0, 0, 0}));
  EXPECT_EQ(describe_log_record(health_report_golden(), 0x4),
            "health report pd=2 seq=3 arg=7 ts=72623859790382856 msg alloc/drop=10/1 "
            "log alloc/drop=5/0");
  Bytes stale = health_report_golden();
  // The first 16 bytes are the 4-byte prefix and the 12-byte record head, so this is byte 127 of
  // the body. The record itself still decodes; the report decoder has to notice the byte.
  stale[16 + 12 + 115] = 1;  // a byte between the log and third-class counters
  EXPECT_FALSE(decode_health_report(decode_log_record(stale).value.body).ok());
}

// Feeds the decoder directly, without a slot around the parameter.
TEST(DiagDecodeChain, Version2NamesItsLog) {
  // The array is longer than the text, so the rest is filled with zeros, and the field always has
  // 24 bytes: 14 + 24 = 38, the size version 2 demands.
  const char name[24] = "DiagLSM_Errors";
  const Bytes v2 = join({{0x10, 0x02, 0x00, 0x00, 0x0E, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
                         Bytes(name, name + sizeof name)});
  const auto c = decode_chain_parameter(v2);
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.value.version, 2);
  EXPECT_EQ(c.value.log_name, "DiagLSM_Errors");
  // With length 13 the byte at 14 + 13 = 27 is the final "s" of the name, where the decoder wants
  // a NUL.
  EXPECT_FALSE(decode_chain_parameter(with_byte(v2, 4, 0x0D)).ok()) << "length past the name";
  EXPECT_FALSE(decode_chain_parameter(with_byte(v2, 9, 0x01)).ok()) << "stale bytes 6-13";
}

// A kind-4 record: {80 12, code 0x0203, status 0, delayed id 7, count 1}.
const Bytes kDelayedGolden = {0x04, 0x00, 0x00, 0x00, 0x0D, 0xD0, 0xAD, 0xDE, 0x0C, 0x00,
                              0x00, 0x00, 0x80, 0x12, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00,
                              0x07, 0x00, 0x01, 0x00, 0xDE, 0xAD};

// Takes the record apart first and then its payload: four header bytes, 4b 12 02 01, and the two
// of the body. The description prints subsystem 0x12 in decimal, as 18.
TEST(DiagDecodeRecords, GoldenResponse) {
  const auto r = decode_send_record(kResponseGolden);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.value.kind, kRecordResponse);
  EXPECT_EQ(r.value.allocated_length, 6u);
  const auto p = decode_response_packet(r.value.payload);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.value.form, ResponseForm::kSubsystem);
  EXPECT_EQ(p.value.subsystem_id, 0x12);
  EXPECT_EQ(p.value.subsystem_command, 0x0102);
  EXPECT_EQ(p.value.body, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(describe_send_record(kResponseGolden), "rsp 4b ssid=18 cmd=0x0102 body=[aa bb]");
}

// The header takes all 12 payload bytes, so the body must come out empty.
TEST(DiagDecodeRecords, GoldenDelayedResponseWithItsVersion2Header) {
  const auto r = decode_send_record(kDelayedGolden);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.value.kind, kRecordDelayedResponse);
  const auto p = decode_response_packet(r.value.payload);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.value.form, ResponseForm::kSubsystemV2);
  EXPECT_EQ(p.value.subsystem_id, 0x12);
  EXPECT_EQ(p.value.subsystem_command, 0x0203);
  EXPECT_EQ(p.value.status, 0u);
  EXPECT_EQ(p.value.delayed_response_id, 7);
  EXPECT_EQ(p.value.response_count, 1);
  EXPECT_TRUE(p.value.body.empty());
}

TEST(DiagDecodeRecords, GoldenEvent) {
  // Kind 0, 9 zero bytes, streams 1 and 2, extra flag 1, extra 0xDEADBEEF,
  // id 1752, time stamp 0x0102030405060708, 2 payload bytes.
  const Bytes event = {0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x01, 0x00, 0xEF, 0xBE,
                       0xAD, 0xDE, 0xD8, 0x06, 0x00, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02,
                       0x01, 0x02, 0xAB, 0xCD};
  const auto r = decode_send_record(event);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.value.event_id, 1752u);
  EXPECT_EQ(r.value.stream_mask, 3);
  EXPECT_TRUE(r.value.has_extra);
  EXPECT_EQ(r.value.extra, 0xDEADBEEFu);
  EXPECT_EQ(r.value.timestamp, 0x0102030405060708ull);
  EXPECT_EQ(r.value.payload, (Bytes{0xAB, 0xCD}));
  // Byte 7 is one of the nine that must be zero, and a nonzero one makes the decoder refuse the
  // whole record.
  EXPECT_FALSE(decode_send_record(with_byte(event, 7, 0x55)).ok()) << "stale bytes 4-12 leave the domain";
}

// Eight bytes with kind and device handle, then the 16-byte id, put the path at 24. The id counts
// from 0 to 15, so a shifted or reversed copy would show.
Bytes database_record() {
  const std::string path = "/readonly/firmware/image/modem_oem/kral6m.bvd";
  Bytes r = join({{0x05, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00},
                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                  Bytes(path.begin(), path.end())});
  // 24 + 50 + 2 = 76. The path has 45 characters, so the zeros added here also terminate it.
  r.resize(76, 0);  // the path field is 50 bytes, then 2 bytes of padding
  return r;
}

TEST(DiagDecodeRecords, GoldenMessageDatabase) {
  const auto r = decode_send_record(database_record());
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.value.device_handle, 16);
  EXPECT_EQ(r.value.database_id[15], 15);
  EXPECT_EQ(r.value.database_path, "/readonly/firmware/image/modem_oem/kral6m.bvd");
}

// Each record departs from a valid one in a single respect, except the three-byte one, which is
// too short to hold its kind.
TEST(DiagDecodeRecords, RefusesMalformedRecords) {
  struct Case {
    const char* name;
    Bytes record;
  };
  Bytes unterminated = database_record();
  // Overwrites the whole path field, terminator included, but leaves the two padding bytes at 74
  // and 75 zero, so the missing NUL is the one fault.
  std::memset(unterminated.data() + 24, 'x', 50);
  Bytes longer = kResponseGolden;
  longer.push_back(0);
  // Byte 16 set to 5 makes the allocated length smaller than the 6 payload bytes. Byte 12 of the
  // delayed record is the first of its payload, where 0x4B replaces the version-2 code 0x80.
  const Case cases[] = {
      {"response reserved word", with_byte(kResponseGolden, 5, 1)},
      {"response marker", with_byte(kResponseGolden, 12, 0x0E)},
      {"response longer than allocated", with_byte(kResponseGolden, 16, 5)},
      {"response bytes 24-31", with_byte(kResponseGolden, 27, 1)},
      {"response trailer", with_byte(kResponseGolden, 39, 0xAE)},
      {"response size", longer},
      {"delayed marker", with_byte(kDelayedGolden, 4, 0)},
      {"delayed payload not version 2", with_byte(kDelayedGolden, 12, 0x4B)},
      {"database path unterminated", unterminated},
      {"database padding", with_byte(database_record(), 75, 1)},
      {"unknown kind", with_byte(kResponseGolden, 0, 9)},
      {"three bytes", Bytes{3, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_send_record(c.record).ok()) << c.name;
}

// The first byte selects the form. An error packet keeps everything behind that byte as its body,
// here the start of the request it answers.
TEST(DiagDecodeRecords, ResponsePacketForms) {
  const auto error = decode_response_packet(Bytes{0x15, 0x4B, 0x12});
  EXPECT_EQ(error.value.form, ResponseForm::kError);
  EXPECT_EQ(error.value.body, (Bytes{0x4B, 0x12}));
  EXPECT_EQ(decode_response_packet(Bytes{0x1D, 0x01}).value.form, ResponseForm::kPlain);
  // Three bytes, one fewer than the 0x4B header needs.
  EXPECT_FALSE(decode_response_packet(Bytes{0x4B, 0x12, 0x00}).ok()) << "short 0x4B header";
  // Eleven bytes, one fewer than the version-2 header needs.
  EXPECT_FALSE(decode_response_packet(Bytes(11, 0x80)).ok()) << "short version-2 header";
  // One code byte and 17 echoed ones, just over the limit of 16.
  EXPECT_FALSE(decode_response_packet(Bytes(18, 0x14)).ok()) << "echoes more than 16 bytes";
}

TEST(DiagDecodeControl, GoldenAnnouncement) {
  const auto rows = decode_row_announcements(kAnnouncementGolden);
  ASSERT_EQ(rows.error, "");
  ASSERT_EQ(rows.value.size(), 2u);
  // Subsystem and process id print in decimal, the codes in hex: 4660 is 0x1234.
  EXPECT_EQ(describe_row(rows.value[0]), "class 0xff ssid 18 codes 0x0-0x7 field 0xff pid 4660");
  // First and last code are both part of the range, so a row for a single code has them equal.
  EXPECT_EQ(rows.value[1].first_code, 8);
  EXPECT_EQ(rows.value[1].last_code, 8);
  EXPECT_FALSE(decode_row_announcements(with_byte(kAnnouncementGolden, 32, 3)).ok()) << "row count";
  EXPECT_FALSE(decode_row_announcements(with_byte(kAnnouncementGolden, 18, 1)).ok()) << "reserved";
  // Moves the first code of the first row to 9, above its last code of 7.
  EXPECT_FALSE(decode_row_announcements(with_byte(kAnnouncementGolden, 8, 9)).ok()) << "first > last";
  EXPECT_FALSE(decode_row_announcements(Bytes(33, 0)).ok()) << "not whole records";
  EXPECT_TRUE(decode_row_announcements({}).ok()) << "a table without rows";
}

TEST(DiagDecodeControl, GoldenWithdrawal) {
  // The record starts as zeros, so the first code and the reserved bytes need no setting; the
  // three bytes below are the ones that differ.
  Bytes record(32, 0);
  record[4] = 0xFF;
  record[6] = 0x12;
  record[10] = 0x07;
  const auto w = decode_table_withdrawal(record);
  ASSERT_EQ(w.error, "");
  EXPECT_EQ(w.value.command_class, 0xFF);
  EXPECT_EQ(w.value.subsystem_id, 18);
  EXPECT_EQ(w.value.last_code, 7);
  EXPECT_FALSE(decode_table_withdrawal(with_byte(record, 24, 1)).ok()) << "a process id has no place here";
}

}  // namespace
