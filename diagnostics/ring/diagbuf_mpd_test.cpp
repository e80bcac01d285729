// The shared ring's writers, as the root domain sees them: placement, slot
// bytes, shortening, commits and the drain trigger.  Golden bytes come from
// platform/rootdomain/diag_test_goldens.h (worked out by hand from the
// layouts); every drained slot goes through the shared decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/ring/diag_ring_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/rootdomain/diag_test_goldens.h"
#include "platform/testing/case_name.h"

namespace {

using tp::testing::RingTest;
using Bytes = std::vector<uint8_t>;
namespace decode = tp::sim::diag;
namespace goldens = tp::sim::diag::goldens;

constexpr uint32_t kMsg = DIAGBUF_ALLOC_REQUEST_MSG;
constexpr uint32_t kLog = DIAGBUF_ALLOC_REQUEST_LOG;
constexpr uint32_t kWrap = 1u << 24;  // one in the wrap-count byte of head_with_wrap

// These four readers spell out the masks instead of using diagbuf_mpd_slot.h, so a changed shift
// there shows up as a failed expectation. For example, 0x00148900 reads as length 20, streams 0x11
// and padding 1.
uint32_t status_of(uint32_t word) {
  return word & 0xF;
}
uint32_t length_of(uint32_t word) {
  return word >> 16;
}
uint32_t padding_of(uint32_t word) {
  return (word >> 8) & 0x7;
}
uint32_t streams_of(uint32_t word) {
  return (word >> 11) & 0x1F;
}

// What the shared decoder finds between two positions, without draining.
std::vector<decode::SlotKind> walk_kinds(uint8_t* data, uint32_t size, uint32_t tail, uint32_t head,
                                         std::vector<uint32_t>* bytes = nullptr) {
  // A decoding error fails the test but still returns the kinds found up to it. |bytes| is
  // appended to, not cleared. Callers pass head_word() as |head|, which equals the position while
  // the wrap count is 0.
  std::vector<decode::SlotKind> kinds;
  const auto walk = decode::walk_ring(data, size, tail, head,
                                      [&](decode::SlotKind kind, const decode::SlotView& v) {
                                        kinds.push_back(kind);
                                        if (bytes != nullptr) bytes->push_back(v.bytes);
                                      });
  EXPECT_EQ(walk.error, "");
  return kinds;
}

// ---------------------------------------------------------------- placement

struct PlacementCase {
  const char* name;
  // Positions run over two laps of the data: 1024 + 96 is index 96 on the second lap. This tells a
  // full ring (head 1024 + 200, tail 200) from an empty one, where both are equal.
  uint32_t head_word;
  uint32_t tail;
  // Payload bytes, not slot bytes. In WrappedSlotMustFitBeforeTheTail, 240 bytes need a slot of
  // 250 & ~3 = 248. From 800 that passes the end at 1024, and at index 0 it would run over the
  // tail at 200, so it is dropped although 424 bytes are free in all.
  uint32_t length;
  uint32_t request_class;
  // Raises the 320-byte reserve for this request. With head 600 and tail 0 there are 424 bytes
  // free, and 320 + 104 = 424 is refused because the free space must exceed the sum.
  int32_t nice;
  // The reserve is compared with the free space before the slot is taken. Head 704 leaves 320
  // bytes and is refused. Head 700 leaves 324 and is accepted, although only 316 remain after the
  // 8-byte slot.
  int64_t slot_index;  // -1: dropped
  // The wrap count rises only when the head goes from lap two back to lap one: 2020 wraps to 28
  // and turns count 5 into 6, while 996 moves on to 1024 + 28 with the count unchanged. The count
  // is one byte, so 255 becomes 0. A dropped request leaves the whole word as it was.
  uint32_t new_head_word;
  // Index where the slot would have started had it not been moved to index 0. A 28-byte slot at
  // 996 would end exactly at 1024, and that already counts as not fitting.
  int64_t marker_index;  // -1: no wrap marker
};

// A 1024-byte ring.  Slots take (length + 10) & ~3 bytes; 320 bytes (plus
// nice) must stay free.
const PlacementCase kPlacements[] = {
    {"FitsAtTheHead", 0, 0, 20, kMsg, 0, 0, 28, -1},
    {"GoesAtTheHeadWhenTheTailIsAheadInTheData", 1024 + 96, 512, 20, kMsg, 0, 96, 1024 + 124, -1},
    {"EndingExactlyAtTheEndWrapsAndKeepsTheCount", 5 * kWrap + 996, 500, 20, kMsg, 0, 0,
     5 * kWrap + 1024 + 28, 996},
    {"LapTwoToLapOneCountsAWrap", 5 * kWrap + 2020, 1500, 20, kMsg, 0, 0, 6 * kWrap + 28, 996},
    {"WrapCountRollsOver", 255 * kWrap + 2020, 1500, 20, kLog, 0, 0, 28, 996},
    {"ReserveOf320RefusesOneByte", 704, 0, 1, kMsg, 0, -1, 704, -1},
    {"OneWordAboveTheReserveFits", 700, 0, 1, kLog, 0, 700, 708, -1},
    {"NiceAddsToTheReserve", 600, 0, 20, kMsg, 104, -1, 600, -1},
    {"WrappedSlotMustFitBeforeTheTail", 800, 200, 240, kLog, 0, -1, 800, -1},
    {"FullRing", 1024 + 200, 200, 1, kLog, 0, -1, 1024 + 200, -1},
    {"OtherClassesCountNothing", 0, 0, 20, 3, 0, 0, 28, -1},
};

class RingPlacement : public RingTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(RingPlacement, PlacesWrapsOrDropsAndCountsTheClass) {
  const PlacementCase& c = GetParam();
  set_positions(c.head_word, c.tail);
  void* payload = diagbuf_mpd_alloc(0x77, c.length, c.nice, c.request_class, 0, 0);
  EXPECT_EQ(head_word(), c.new_head_word);
  if (c.slot_index < 0) {
    EXPECT_EQ(payload, nullptr) << "the ring has no room";
  } else {
    ASSERT_NE(payload, nullptr);
    // The caller gets the address behind the 4-byte slot header.
    EXPECT_EQ(index_of(payload), c.slot_index + 4);
    const uint32_t word = word_at(static_cast<uint32_t>(c.slot_index));
    EXPECT_EQ(status_of(word), DIAGBUF_STATUS_ALLOCATED) << "invisible until committed";
    EXPECT_EQ(length_of(word), c.length);
  }
  if (c.marker_index >= 0) {
    EXPECT_EQ(status_of(word_at(static_cast<uint32_t>(c.marker_index))), DIAGBUF_STATUS_WRAP);
  }
  const bool dropped = c.slot_index < 0;
  const uint64_t msg[] = {hdr_->msg_alloc_count, hdr_->msg_alloc_bytes, hdr_->msg_drop_count,
                          hdr_->msg_drop_bytes};
  const uint64_t log[] = {hdr_->log_alloc_count, hdr_->log_alloc_bytes, hdr_->log_drop_count,
                          hdr_->log_drop_bytes};
  // Builds the four counters in the order of the arrays above: allocations, their bytes, drops,
  // their bytes. The class not requested must stay all zero, and with class 3 that holds for both
  // arrays.
  auto expected = [&](uint32_t cls) {
    std::vector<uint64_t> v(4, 0);
    if (c.request_class == cls) {
      v[dropped ? 2 : 0] = 1;
      v[dropped ? 3 : 1] = c.length;
    }
    return v;
  };
  EXPECT_EQ(std::vector<uint64_t>(std::begin(msg), std::end(msg)), expected(kMsg));
  EXPECT_EQ(std::vector<uint64_t>(std::begin(log), std::end(log)), expected(kLog));
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlacementCase. Without it, failures would show the struct as raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, RingPlacement, ::testing::ValuesIn(kPlacements),
                         tp::testing::CaseName());

// Head and tail must each lie below two laps, 2 × 1024 = 2048, so 2048 is the first bad value for
// both.
TEST_F(RingTest, HeadTailOrSizeOutOfShapeEndsTheDomain) {
  set_positions(2048, 0);
  EXPECT_CRASH(diagbuf_mpd_alloc(0x55, 4, 0, kMsg, 0, 0),
               {.file = "diagbuf_mpd",
                .text = "Assertion DIAGBUF_EXTRACT_HEAD(iHead_with_wrap) < 2 * iSize failed"});
  set_positions(0, 2048);
  EXPECT_CRASH(diagbuf_mpd_alloc(0x55, 4, 0, kMsg, 0, 0),
               {.file = "diagbuf_mpd", .text = "Assertion iTail < 2 * iSize failed"});
  // With both positions back at 0, the size is the only thing left out of shape.
  set_positions(0, 0);
  hdr_->diagbuf_size = 1022;  // slots would no longer be whole words
  EXPECT_CRASH(diagbuf_mpd_alloc(0x55, 4, 0, kMsg, 0, 0),
               {.file = "diagbuf_mpd",
                .text = "diagbuf_mpd_alloc: ring size %d is not whole words below 0x800000",
                .p1 = 1022});
  hdr_->diagbuf_size = 1024;
}

// ---------------------------------------------------------------- slot bytes

using RingSlot = RingTest;

TEST_F(RingSlot, AMessageSlotMatchesTheGoldenAndDrainsWhole) {
  const Bytes& packet = goldens::kShrunkGolden;
  auto* payload = static_cast<uint8_t*>(
      diagbuf_mpd_alloc(packet[0], static_cast<uint32_t>(packet.size()), 0, kMsg, 0, 0));
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload[0], 0x99) << "the allocator writes the code";
  // Byte 0 is skipped because the allocator has already stored the code there.
  std::memcpy(payload + 1, packet.data() + 1, packet.size() - 1);
  diagbuf_mpd_commit(payload);
  EXPECT_EQ(Bytes(data_, data_ + 28), goldens::shrunk_slot_golden());
  EXPECT_EQ(hdr_->committed_bytes, packet.size());

  ASSERT_EQ(driver_.drain(), 1u);
  EXPECT_EQ(driver_.drained()[0].payload, packet);
  EXPECT_EQ(Bytes(data_, data_ + 28), Bytes(28, 0)) << "the root domain clears what it consumed";
}

TEST_F(RingSlot, AChainedLogRecordMatchesTheGoldenOnceBothSlotsAreCommitted) {
  const uint32_t parameter = 0x12345678;
  // Body: {0x10, 0, u16 12} and a 12-byte log record, code 0x1CCD.
  const Bytes body = {0x10, 0x00, 0x0C, 0x00, 0x0C, 0x00, 0xCD, 0x1C, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB};
  // Starting at 8 puts the 16-byte parameter slot at 8 and the 24-byte body slot at 24, so the
  // pair ends at 48.
  set_positions(8, 8);
  auto* payload =
      static_cast<uint8_t*>(diagbuf_mpd_alloc_chain(0x10, 16, 0, kLog, 1, 1, &parameter));
  ASSERT_NE(payload, nullptr);
  std::memcpy(payload, body.data(), body.size());
  diagbuf_mpd_set_hdr_len(payload, 4);
  diagbuf_mpd_commit(payload);
  EXPECT_EQ(driver_.drain(), 0u) << "a body without its committed parameter slot stays";
  // The body's payload is at index 28, and 16 bytes before it is index 12, the payload of the
  // parameter slot. Each slot of a chain needs its own commit.
  diagbuf_mpd_commit(payload - 16);
  EXPECT_EQ(Bytes(data_ + 8, data_ + 48), goldens::chain_pair_golden());
  // The pair is counted as if it were one slot: 16 body bytes, the 12 bytes behind the parameter
  // slot's header and the body's 4-byte header make 32. A single 32-byte payload would take 42 &
  // ~3 = 40 bytes, the size of both slots.
  EXPECT_EQ(hdr_->log_alloc_bytes, 16u + 12 + 4) << "one allocation for both slots";

  // The pair drains as one packet, with the parameter delivered beside the body.
  ASSERT_EQ(driver_.drain(), 1u);
  const auto drained = driver_.drained()[0];
  EXPECT_EQ(drained.payload, body);
  EXPECT_EQ(drained.header_length, 4);
  EXPECT_EQ(decode::decode_chain_parameter(drained.chain_parameter).value.word, parameter);
}

TEST_F(RingSlot, AVersion2ChainMatchesTheGoldenWithItsRingLogsName) {
  ULogHandle* log = nullptr;
  ASSERT_EQ(ULogCore_Create(&log, "ChainLog", 256, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_FREE, 2), 0);
  const Bytes body = {0x10, 0x00, 0x0C, 0x00, 0x0C, 0x00, 0xCD, 0x1C, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB};
  // For version 2 the last argument is the ring log's handle, where version 1 takes a pointer to a
  // 32-bit word.
  auto* payload = static_cast<uint8_t*>(diagbuf_mpd_alloc_chain(0x10, 16, 0, kLog, 1, 2, log));
  ASSERT_NE(payload, nullptr);
  std::memcpy(payload, body.data(), body.size());
  diagbuf_mpd_set_hdr_len(payload, 4);
  diagbuf_mpd_commit(payload);
  // The parameter record, its trailer and padding take 44 bytes, then the
  // body's 4-byte slot header.
  diagbuf_mpd_commit(payload - 48);
  // 48 bytes of parameter slot and 24 of body slot make 72.
  EXPECT_EQ(Bytes(data_, data_ + 72), goldens::chain_ulog_pair_golden());
  ASSERT_EQ(driver_.drain(), 1u);
  EXPECT_EQ(driver_.drained()[0].payload, body);
  EXPECT_EQ(decode::decode_chain_parameter(driver_.drained()[0].chain_parameter).value.log_name,
            "ChainLog");
}

TEST_F(RingSlot, ChainsWithoutAParameterRecordAreRefused) {
  const uint32_t parameter = 1;
  // Messages are enabled before the first refusal, so the single message found at the end also
  // shows that the first three refusals report nothing.
  enable_messages(7, 0x8);
  EXPECT_EQ(diagbuf_mpd_alloc_chain(0x10, 16, 0, kLog, 1, 3, &parameter), nullptr)
      << "version 3 names no parameter: its slot would never be committed";
  EXPECT_EQ(diagbuf_mpd_alloc_chain(0x10, 16, 0, kLog, 1, 1, nullptr), nullptr);
  EXPECT_EQ(diagbuf_mpd_alloc_chain(0x11, 16, 0, kLog, 1, 1, &parameter), nullptr);
  EXPECT_EQ(head_word(), 0u) << "nothing reserved";
  // A ring log without a name is reported with message 0xF80060C0.
  EXPECT_EQ(diagbuf_mpd_alloc_chain(0x10, 16, 0, kLog, 1, 2, &parameter), nullptr);
  driver_.drain();
  const auto messages = drained_messages();
  ASSERT_EQ(messages.size(), 1u);
  // Message ids are 8 apart, so the index is the offset from 0xF8000000 divided by 8: 0x60C0 >> 3
  // = 0xC18.
  EXPECT_EQ(messages[0].index, (0xF80060C0u - 0xF8000000u) >> 3);
  EXPECT_EQ(hdr_->log_alloc_count + hdr_->log_drop_count, 0u);
}

// ---------------------------------------------------------------- lengths

class RingLengths : public RingTest {
 protected:
  // The longest payload, 15904 bytes, takes a slot of 15914 & ~3 = 15912, and the reserve and the
  // refusal's own message need room as well.
  RingLengths() : RingTest(32768) {}
};

TEST_F(RingLengths, LongestPayloadFitsAndOneMoreIsReportedWithoutCounting) {
  enable_messages(7, 0x8);
  EXPECT_EQ(diagbuf_mpd_alloc(0x10, 15905, 0, kLog, 0, 0), nullptr);
  EXPECT_EQ(hdr_->log_drop_count + hdr_->log_alloc_count, 0u) << "a refused length counts nothing";
  EXPECT_NE(diagbuf_mpd_alloc(0x10, 15904, 0, kLog, 0, 0), nullptr);
  EXPECT_EQ(hdr_->log_alloc_count, 1u);
  driver_.drain();
  const auto messages = drained_messages();
  ASSERT_EQ(messages.size(), 1u) << "the refusal is message 0xF80060B8";
  EXPECT_EQ(messages[0].index, (0xF80060B8u - 0xF8000000u) >> 3);
  EXPECT_EQ(messages[0].args, std::vector<uint32_t>{15905});
}

class TinyRing : public RingTest {
 protected:
  TinyRing() : RingTest(16) {}
};

TEST_F(TinyRing, ASlotLargerThanTheRingIsRefusedNotFatal) {
  enable_messages(7, 0x8);
  // 10 payload bytes need a 20-byte slot; the message reporting the refusal
  // needs a larger one, and its refusal is not reported again.
  EXPECT_EQ(diagbuf_mpd_alloc(0x10, 10, 0, kLog, 0, 0), nullptr);
  EXPECT_EQ(head_word(), 0u);
  // Zero message counters show that the report, which was refused too, left no count either.
  EXPECT_EQ(hdr_->msg_alloc_count + hdr_->msg_drop_count + hdr_->log_drop_count, 0u);
}

// ---------------------------------------------------------------- shortening

struct ShortenCase {
  const char* name;
  uint32_t length;
  uint32_t new_length;
  uint32_t slot_length;  // length field after shortening
  // Bytes behind the header-length byte up to the next multiple of 4. For length 10 the slot is 20
  // bytes, and 20 - 10 - 7 = 3.
  uint32_t padding;
  // The hole's length field leaves out its own 4-byte header. Cutting 100 to 10 shrinks the slot
  // from 108 to 20 bytes, so 88 are freed and 84 recorded. Cutting 10 to 9 frees 4 bytes, just a
  // header, hence 0. Cutting 9 to 8 keeps the slot at 16 bytes, so there is no hole.
  int64_t hole_length;  // -1: no hole
};

const ShortenCase kShortenings[] = {
    {"HundredToTenLeavesAnEightyFourByteHole", 100, 10, 10, 3, 84},
    {"FreeingOneWordLeavesAnEmptyHole", 10, 9, 9, 0, 0},
    {"LessThanAWordFreedLeavesNoHole", 9, 8, 8, 1, -1},
    {"EqualLengthChangesNothing", 20, 20, 20, 1, -1},
    {"LongerChangesNothing", 20, 25, 20, 1, -1},
};

class RingShorten : public RingTest, public ::testing::WithParamInterface<ShortenCase> {};

TEST_P(RingShorten, CutsTheSlotAndLeavesTheRestAsAHole) {
  const ShortenCase& c = GetParam();
  auto* payload = static_cast<uint8_t*>(diagbuf_mpd_alloc(0x55, c.length, 0, kMsg, 0, 0));
  ASSERT_NE(payload, nullptr);
  diagbuf_mpd_shorten(payload, c.new_length);
  const uint32_t word = word_at(0);
  EXPECT_EQ(length_of(word), c.slot_length);
  EXPECT_EQ(padding_of(word), c.padding);
  // The trailer must sit directly behind the shortened payload, since commit looks for it at the
  // slot's current length. 0xFF marks a header length not yet set.
  EXPECT_EQ(Bytes(payload + c.slot_length, payload + c.slot_length + 3), (Bytes{0xDE, 0xAD, 0xFF}));
  diagbuf_mpd_commit(payload);

  std::vector<uint32_t> bytes;
  const auto kinds = walk_kinds(data_, ring_bytes_, 0, head_word(), &bytes);
  std::vector<decode::SlotKind> expected_kinds = {decode::SlotKind::kPacket};
  std::vector<uint32_t> expected_bytes = {(c.slot_length + 10) & ~3u};
  if (c.hole_length >= 0) {
    expected_kinds.push_back(decode::SlotKind::kHole);
    // The walk reports whole slots, so the hole's header is added back.
    expected_bytes.push_back(static_cast<uint32_t>(c.hole_length) + 4);
  }
  EXPECT_EQ(kinds, expected_kinds);
  EXPECT_EQ(bytes, expected_bytes);
  EXPECT_EQ(drain_requests(), 0u);
}

void PrintTo(const ShortenCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, RingShorten, ::testing::ValuesIn(kShortenings),
                         tp::testing::CaseName());

TEST_F(RingSlot, ShorteningToZeroMakesAHoleAndAsksForADrain) {
  void* payload = diagbuf_mpd_alloc(0x55, 30, 0, kMsg, 0, 0);
  diagbuf_mpd_shorten(payload, 0);
  EXPECT_EQ(drain_requests(), 1u) << "even with nothing committed";
  EXPECT_EQ(status_of(word_at(0)), DIAGBUF_STATUS_HOLE);
  EXPECT_EQ(length_of(word_at(0)), 36u) << "the slot's 40 bytes less its header";
  diagbuf_mpd_commit(payload);
  EXPECT_EQ(status_of(word_at(0)), DIAGBUF_STATUS_HOLE) << "committing a hole leaves it a hole";
  // Commit counts the hole's length field, 36, and not the 30 bytes first asked for.
  EXPECT_EQ(hdr_->committed_bytes, 36u);
  EXPECT_EQ(walk_kinds(data_, ring_bytes_, 0, head_word()), std::vector{decode::SlotKind::kHole});
}

TEST_F(RingSlot, FreeingAChainedBodyMakesOneHoleOfBothSlots) {
  const uint32_t parameter = 7;
  void* first = diagbuf_mpd_alloc(0x55, 8, 0, kMsg, 0, 0);
  void* body = diagbuf_mpd_alloc_chain(0x10, 20, 0, kLog, 1, 1, &parameter);
  ASSERT_NE(body, nullptr);
  // Only the body is passed in, yet the hole starts at the parameter slot ahead of it. A parameter
  // slot left behind would stay uncommitted and hold up the drain.
  diagbuf_mpd_shorten(body, 0);
  diagbuf_mpd_commit(first);
  std::vector<uint32_t> bytes;
  EXPECT_EQ(walk_kinds(data_, ring_bytes_, 0, head_word(), &bytes),
            (std::vector{decode::SlotKind::kPacket, decode::SlotKind::kHole}));
  // The 8-byte message takes 18 & ~3 = 16 bytes. The hole covers the 16-byte parameter slot and
  // the body's 30 & ~3 = 28.
  EXPECT_EQ(bytes, (std::vector<uint32_t>{16, 16 + 28})) << "the parameter slot and the body";
}

// ---------------------------------------------------------------- commit

TEST_F(RingSlot, CommittingAnOverwrittenTrailerEndsTheDomain) {
  auto* payload = static_cast<uint8_t*>(diagbuf_mpd_alloc(0x55, 8, 0, kMsg, 0, 0));
  // Index 8 is the first byte behind the 8-byte payload, where the trailer's 0xDE stands. The
  // expected p2 of 16 is the head after this one slot.
  payload[8] = 0;
  EXPECT_CRASH(diagbuf_mpd_commit(payload),
               {.file = "diagbuf_mpd",
                .text = "error fatal in diagbuf_mpd_check_overrun_pattern hdr = %p, mpf_head = %d, "
                        "mpd_tail = %d",
                .p2 = 16});
}

TEST_F(RingSlot, AnOverwrittenLogRecordIsReportedWithItsCode) {
  auto* payload = static_cast<uint8_t*>(diagbuf_mpd_alloc(0x10, 16, 0, kLog, 0, 0));
  // Four bytes come before the log record, whose code is its second 16-bit field. Bytes 6 and 7,
  // 0xD3 and 0x1C, read little-endian as 0x1CD3.
  const uint8_t record[] = {0x10, 0, 12, 0, 12, 0, 0xD3, 0x1C};
  std::memcpy(payload, record, sizeof record);
  // Damages only the second trailer byte, so both bytes have to be checked.
  payload[17] = 0;
  EXPECT_CRASH(diagbuf_mpd_commit(payload),
               {.file = "diagbuf_mpd",
                .text = "diagbuf_mpd_check_overrun_pattern: Log %04X : pri %d",
                .p1 = 0x1CD3});
}

TEST_F(RingSlot, HeaderLengthNeedsAnIntactTrailer) {
  auto* payload = static_cast<uint8_t*>(diagbuf_mpd_alloc(0x10, 8, 0, kLog, 0, 0));
  diagbuf_mpd_set_hdr_len(payload, 4);
  // The header length goes behind the two trailer bytes: 8 + 2 = 10.
  EXPECT_EQ(payload[10], 4);
  EXPECT_CRASH(diagbuf_mpd_set_hdr_len(nullptr, 4),
               {.file = "diagbuf_mpd", .text = "Assertion pkt_hdr != NULL failed"});
  payload[9] = 0x12;
  EXPECT_CRASH(diagbuf_mpd_set_hdr_len(payload, 4),
               {.file = "diagbuf_mpd",
                .text = "DEAD pattern overrun detected when writing header length (0x%02x 0x%02x)",
                .p1 = 0xDE,
                .p2 = 0x12});
}

TEST_F(RingSlot, PayloadsOutsideTheDataAreaAreIgnored) {
  uint8_t elsewhere[16] = {};
  diagbuf_mpd_commit(elsewhere + 4);
  diagbuf_mpd_shorten(elsewhere + 4, 0);
  // The first possible payload is at data_ + 4, behind a slot header, so data_ + 2 is refused
  // although it lies inside the area. The next call uses the first address past the end.
  diagbuf_mpd_commit(data_ + 2);
  diagbuf_mpd_commit(data_ + ring_bytes_);
  EXPECT_EQ(hdr_->committed_bytes, 0u);
  EXPECT_EQ(drain_requests(), 0u);
}

TEST_F(RingSlot, StreamBitsAreReplaced) {
  void* payload = diagbuf_mpd_alloc(0x10, 8, 0, kLog, 0, 0);
  diagbuf_mpd_set_stream(payload, 0x6);
  EXPECT_EQ(streams_of(word_at(0)), 0x6u);
  // 0x25 & 0x1F = 0x5, as the sixth bit does not fit the field. Bits merged with the earlier 0x6
  // would read 0x7, so this also shows that the old value is replaced.
  diagbuf_mpd_set_stream(payload, 0x25);
  EXPECT_EQ(streams_of(word_at(0)), 0x5u) << "five bits";
}

// The stream bits given at allocation land in the one header store: the slot
// reads as if set_stream had run on a plain allocation.
TEST_F(RingSlot, StreamBitsGivenAtAllocationMatchSetStream) {
  auto header_of = [&](void* payload) {
    return word_at(index_of(payload) - 4);
  };
  for (const uint32_t mask : {0x1u, 0x6u, 0x25u}) {
    // Both slots use the same code, length and class and stay uncommitted, so their header words
    // can differ only through the stream bits. Mask 0x25 checks that both ways cut to five bits.
    void* plain = diagbuf_mpd_alloc(0x99, 9, 0, kLog, 0, 0);
    diagbuf_mpd_set_stream(plain, mask);
    void* direct = diagbuf_mpd_alloc_stream(0x99, 9, 0, kLog, mask);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(header_of(direct), header_of(plain)) << mask;
    EXPECT_EQ(static_cast<uint8_t*>(direct)[0], 0x99);
  }
}

}  // namespace
