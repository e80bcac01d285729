// Shrunk messages as the root domain receives them: packet 0x99 decoded by
// the shared decoder, gating by the root domain's message masks, drops, and
// the message RAM trace.  Goldens are worked out by hand from the layouts
// (platform/rootdomain/diag_test_goldens.h for the packet).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "diagnostics/ring/diag_ring_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "devaccess/devaccess.h"
#include "platform/rootdomain/dal_dispatcher.h"
#include "platform/rootdomain/diag_test_goldens.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using tp::testing::RingTest;
using Bytes = std::vector<uint8_t>;
namespace goldens = tp::sim::diag::goldens;

constexpr uint32_t kId = 0xF8006008;  // index 0xC01, group 3: row 3 (subsystem 7, mask 0x8)

// A message of group |group| (row |group|) with index group << 10 | 1.
uint32_t id_of_group(uint32_t group) {
  // An id's low three bits never reach the index, so 8 is the smallest step that changes it: group
  // 3 gives 0xF8006008, the same id as kId.
  return MSG_V4_ID_BASE + (group << 13) + 8;
}

// Sends through the real senders and reads back what the simulated root domain drained, so a case
// covers gating, packing and the ring together. A case opens rows through the root domain's masks
// and a mask update, not by writing the row flags.
class Messages : public RingTest {
 protected:
  // The drop case below depends on this size: positions 4096 apart leave no room in the ring.
  Messages() : RingTest(4096) {}

  // The packets drained so far, as bytes.
  std::vector<Bytes> drained_packets() {
    // The driver keeps the packets of earlier drains, so the result holds those as well as the
    // ones this drain takes.
    driver_.drain();
    std::vector<Bytes> out;
    for (const auto& packet : driver_.drained()) out.push_back(packet.payload);
    return out;
  }

  // The current mask records as the root domain answers control request 7.
  Bytes root_mask_records() {
    // Asks the root domain directly, past the domain's mirror, so that a case can alter the
    // records and hand them back as a scripted answer.
    Bytes records(MSG_MASK_TRANSFER_BYTES);
    uint32_t written = 0;
    EXPECT_EQ(diag_dak_ioctl(DIAG_IOCTL_MSG_MASK, nullptr, 0, records.data(),
                             static_cast<uint32_t>(records.size()), &written),
              1);
    return records;
  }

  // Which of the 15 groups get their message through now.
  std::set<uint32_t> groups_sent() {
    // Packets drained earlier are skipped by position, which relies on drained_messages() having
    // one entry per drained packet in the same order. A packet still waiting in the ring at this
    // point would be counted as sent by this call.
    const size_t before = driver_.drained().size();
    for (uint32_t g = 0; g < 15; ++g) msg_v4_send(id_of_group(g));
    driver_.drain();
    std::set<uint32_t> groups;
    const auto messages = drained_messages();
    // The index is group << 10 | 1, so the shift gives the group back: 0xC01 becomes 3.
    for (size_t i = before; i < messages.size(); ++i) groups.insert(messages[i].index >> 10);
    return groups;
  }
};

// ---------------------------------------------------------------- packets

TEST_F(Messages, PacketMatchesTheGoldenAndCarriesTheDatabaseIdBytes) {
  // The root domain checks every 0x99 packet against the database it was told of.
  uint8_t record[DIAG_MSG_DATABASE_RECORD_BYTES];
  // Must come before the message, as the packet's two database id bytes are compared with the
  // identity this record announces.
  diag_msg_database_record(record, diag_dak_handle);
  ASSERT_EQ(diag_dak_send(record, sizeof record), static_cast<int>(sizeof record));
  EXPECT_EQ(driver_.client().database_path, "/readonly/firmware/image/modem_oem/kral6m.bvd");
  enable_messages(7, 0x8);
  // A fixed stamp makes the packet's time field predictable; with a running clock no golden could
  // match byte for byte.
  diag_time_function = [](uint64_t* stamp) {
    *stamp = 0x0000000100000002;
    return 0;
  };
  msg_v4_send_1(kId, 0x1234);
  // Reset ahead of the first ASSERT that follows the send, since a failing ASSERT leaves the test
  // at once and would skip the reset.
  diag_time_function = nullptr;
  const auto packets = drained_packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], goldens::kShrunkGolden);
  EXPECT_EQ(driver_.drained()[0].header, 0x0901) << "committed, padding 1, stream 1 only";
}

struct WidthCase {
  const char* name;
  std::vector<uint32_t> args;
  uint8_t count_byte;  // (width << 4) | count
  Bytes arg_bytes;
};

// The width comes from all arguments or-ed together. For 0x5 and 0x12345 the result is above
// 0xFFFF but not above 0xFFFFFF, so both take 3 bytes and the byte is 3 << 4 | 2 = 0x32. Without
// arguments the result is 0, which still gives width 1. In the last row 0xFF is the largest value
// that fits one byte.
const WidthCase kWidths[] = {
    {"NoArgumentsHaveWidthOne", {}, 0x10, {}},
    {"TwoBytes", {0x1234}, 0x21, {0x34, 0x12}},
    {"TheWidestDecidesForAll", {0x5, 0x12345}, 0x32, {0x05, 0x00, 0x00, 0x45, 0x23, 0x01}},
    {"FourBytes", {0xFFFFFFFF, 1}, 0x42, {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}},
    {"NineArguments", {1, 2, 3, 4, 5, 6, 7, 8, 0xFF}, 0x19, {1, 2, 3, 4, 5, 6, 7, 8, 0xFF}},
};

class MessageWidths : public Messages, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(MessageWidths, ArgumentsTakeTheBytesOfTheWidest) {
  const WidthCase& c = GetParam();
  enable_messages(7, 0x8);
  // For the row without arguments data() may be null; the sender reads no argument when the count
  // is 0.
  msg_v4_send_var(kId, static_cast<uint32_t>(c.args.size()), c.args.data());
  const auto packets = drained_packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0][2], c.count_byte);
  // Comparing up to the packet's end also shows that the spare bytes the sender uses while packing
  // do not go out.
  EXPECT_EQ(Bytes(packets[0].begin() + 18, packets[0].end()), c.arg_bytes);
  EXPECT_EQ(drained_messages()[0].args, c.args);
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const WidthCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, MessageWidths, ::testing::ValuesIn(kWidths),
                         tp::testing::CaseName());

TEST_F(Messages, TheFixedSendersPackAsTheVariableOne) {
  enable_messages(7, 0x8);
  msg_v4_send(kId);
  msg_v4_send_1(kId, 0x1234);
  msg_v4_send_2(kId, 0x5, 0x12345);
  // 0x1000000 is the smallest value that needs a fourth byte, so it widens the 1 and the 2 as
  // well.
  msg_v4_send_3(kId, 1, 2, 0x1000000);
  // Called only for its drain; the check below reads the decoded messages.
  drained_packets();
  const auto sent = drained_messages();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].args, std::vector<uint32_t>{});
  EXPECT_EQ(sent[1].width, 2);
  EXPECT_EQ(sent[2].width, 3);
  EXPECT_EQ(sent[3].args, (std::vector<uint32_t>{1, 2, 0x1000000}));
  EXPECT_EQ(sent[3].width, 4);
}

enum class Colour : uint8_t { kRed = 3 };

TEST_F(Messages, TheTypedFrontEndCountsWordsAtCompileTime) {
  enable_messages(7, 0x8);
  // Cut to 0x56789ABC where pointers are 32 bits: the low word is the same.
  const auto* address = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x123456789ABCull));
  // Five arguments become six words: the 64-bit value takes two, the others one each. The int8_t
  // is sign-extended, so -1 arrives as 0xFFFFFFFF, and the one-byte enum arrives as its value 3.
  tp::diag::msg_v4(kId, uint64_t{0x100000002}, address, int8_t{-1}, Colour::kRed, true);
  drained_packets();
  const auto sent = drained_messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args, (std::vector<uint32_t>{2, 1, 0x56789ABC, 0xFFFFFFFF, 3, 1}))
      << "64 bits as two words low first, an address as its low 32 bits";
}

TEST_F(Messages, MoreThanNineArgumentsEndTheDomain) {
  const uint32_t args[10] = {};
  // The count is checked before the arguments are packed, because the sender's local buffer has
  // room for nine words only.
  EXPECT_CRASH(msg_v4_send_var(kId, 10, args),
               {.file = "msg_v4", .text = "msg_v4_send_var:  num_args(%lu) > 9", .p1 = 10});
}

TEST_F(Messages, PacketBuildRefusesWidthsAndCountsTheHeaderCannotHold) {
  EXPECT_EQ(msg_v4_pkt_build(1, 1, 1, 5), nullptr);
  EXPECT_EQ(msg_v4_pkt_build(1, 1, 1, 0), nullptr);
  // A count of 10 would still fit the header's four bits; it is refused because a message carries
  // at most nine arguments.
  EXPECT_EQ(msg_v4_pkt_build(1, 10, 1, 1), nullptr);
  // The refusal comes before a slot is reserved, so the head has not moved.
  EXPECT_EQ(head_word(), 0u);
  // The minimum wins over the one byte that 0x12 needs.
  EXPECT_EQ(msg_v4_arg_width(3, 0x12), 3u);
  EXPECT_EQ(msg_v4_arg_width(1, 0x1000000), 4u);
}

// ---------------------------------------------------------------- drops

TEST_F(Messages, IdsOutsideTheRangeAreCountedNotSent) {
  // The masks of subsystem 7 are wide open, so a closed row of that subsystem cannot be what keeps
  // these messages back.
  enable_messages(7, 0xFFFFFFFF);
  brev_v4_drop_count_f3 = 0;
  // The two ids next to the valid range: the limit itself, which is already outside, and the last
  // multiple of 8 below the base.
  msg_v4_send(0xF801E000);
  msg_v4_send(0xF7FFFFF8);
  EXPECT_EQ(brev_v4_drop_count_f3.load(), 2u);
  // At the maximum the sender first sets the count to 0 and then adds this drop, hence 1 and not
  // 0.
  brev_v4_drop_count_f3 = 0xFFFFFFFF;
  msg_v4_send_1(0x1234, 5);
  EXPECT_EQ(brev_v4_drop_count_f3.load(), 1u) << "the count restarts after its maximum";
  EXPECT_EQ(drained_packets().size(), 0u);
}

TEST_F(Messages, PacketsThatFoundNoRoomAreReportedInTheNextPacket) {
  enable_messages(7, 0x8);
  // Arguments are head, then tail. Equal positions mean an empty ring; a distance of 4096 means a
  // full one.
  set_positions(4096, 0);  // full: the root domain has not drained
  for (int i = 0; i < 5; ++i) msg_v4_send(kId);
  EXPECT_EQ(hdr_->msg_drop_count, 5u);
  set_positions(4096, 4096);
  // The first packet to find room takes the 5 drops and sets the counter back to 0.
  msg_v4_send(kId);  // one 28-byte slot
  driver_.drain();
  set_positions(4096 + 28, 28);  // full again
  // 300 drops do not fit the packet's one-byte field, so it reports 255. The counter is still
  // cleared as a whole: the other 45 are not carried into the next packet, which reports 0.
  for (int i = 0; i < 300; ++i) msg_v4_send(kId);
  set_positions(4096 + 28, 4096 + 28);
  msg_v4_send(kId);
  msg_v4_send(kId);
  driver_.drain();
  const auto sent = drained_messages();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].drops, 5);
  EXPECT_EQ(sent[1].drops, 255) << "capped";
  EXPECT_EQ(sent[2].drops, 0) << "the count restarts with each packet";
}

// ---------------------------------------------------------------- gating

struct GatingCase {
  const char* name;
  uint16_t ssid;
  uint32_t mask;
  std::set<uint32_t> groups;  // groups (= rows) whose messages go out
};

// A row opens when its mask shares at least one bit with the subsystem's mask. The rows of 8500
// are 0x18 and 0x1C: 0x10 is in both and opens 13 and 14, while 0x4 is only in 0x1C and opens 14
// alone. Subsystem 9000 has no row, so even a full mask opens nothing.
const GatingCase kGatings[] = {
    {"NoMaskNoMessage", 7, 0, {}},
    {"Subsystem0Bit2", 0, 0x4, {0}},
    {"Subsystem7Bit3IsRow3Only", 7, 0x8, {3}},
    {"Subsystem7AllItsBits", 7, 0x1C, {2, 3, 4}},
    {"Subsystem8", 8, 0xFFFFFFFF, {5}},
    {"Subsystem500", 500, 0x2, {8}},
    {"Subsystem4601Bit1", 4601, 0x2, {11}},
    {"BitSharedByTwoRowsOf8500", 8500, 0x10, {13, 14}},
    {"BitOfOneRowOf8500", 8500, 0x4, {14}},
    {"SubsystemWithoutARow", 9000, 0xFFFFFFFF, {}},
};

class MessageGating : public Messages, public ::testing::WithParamInterface<GatingCase> {};

TEST_P(MessageGating, TheRootDomainsMaskSwitchesTheRowsOfItsSubsystem) {
  const GatingCase& c = GetParam();
  enable_messages(c.ssid, c.mask);
  // Sends to all 15 groups, so a row opened by mistake in another subsystem fails the case too.
  EXPECT_EQ(groups_sent(), c.groups);
  // Expected for the mask of 0 as well: the bit says that an update succeeded, not that some
  // message is now enabled.
  EXPECT_EQ(diag_mask_changed_flags.load() & DIAG_MSG_MASK_CHANGED, DIAG_MSG_MASK_CHANGED);
}

void PrintTo(const GatingCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, MessageGating, ::testing::ValuesIn(kGatings),
                         tp::testing::CaseName());

TEST_F(Messages, NothingReachesTheRingBeforeTheFirstMaskUpdate) {
  driver_.set_msg_mask(7, 0xFFFFFFFF);
  // Initialising enables messages as a whole but opens no row; the mask set above takes effect
  // only once an update has fetched it.
  ASSERT_EQ(msg_mask_init(), 1);
  EXPECT_EQ(groups_sent(), std::set<uint32_t>{});
  ASSERT_EQ(msg_mask_update(), 1);
  EXPECT_EQ(groups_sent(), (std::set<uint32_t>{2, 3, 4}));
}

TEST_F(Messages, AnAnswerOfTheWrongSizeChangesNoMask) {
  enable_messages(7, 0x8);
  driver_.set_msg_mask(7, 0);
  driver_.set_msg_mask(8, 0x8);
  // Taken after subsystem 7 is switched off and 8 on, so an answer accepted by mistake would show
  // as group 5 in place of group 3.
  const Bytes records = root_mask_records();
  struct Answer {
    const char* name;
    int result;
    int64_t written;
  };
  // The first two answers fail by their size alone, the third has the right size but a failing
  // result.
  const Answer wrong[] = {
      {"one byte short", 1, 2655}, {"one byte long", 1, 2657}, {"failed", 0, 2656}};
  for (const Answer& a : wrong) {
    driver_.set_control_answer(DIAG_IOCTL_MSG_MASK, {a.result, records, a.written});
    EXPECT_EQ(msg_mask_update(), 0) << a.name;
    EXPECT_EQ(groups_sent(), std::set<uint32_t>{3}) << a.name << ": the previous masks stay";
  }
  // The same records are accepted here, so the refusals above were due to the size and the result,
  // not to the contents.
  driver_.set_control_answer(DIAG_IOCTL_MSG_MASK, {1, records, -1});
  EXPECT_EQ(msg_mask_update(), 1);
  EXPECT_EQ(groups_sent(), std::set<uint32_t>{5});
}

TEST_F(Messages, ARecordOfAnotherRangeStopsTheUpdateAfterTheRangesBeforeIt) {
  ASSERT_EQ(msg_mask_init(), 1);
  driver_.set_msg_mask(7, 0x8);      // range 0
  driver_.set_msg_mask(8500, 0x10);  // range 16
  Bytes records = root_mask_records();
  // Record 1 (ids 500-506) starts behind the 152 masks of record 0.
  tp::store_le16(records.data() + 4 + 152 * 4, 501);
  driver_.set_control_answer(DIAG_IOCTL_MSG_MASK, {1, records, -1});
  EXPECT_EQ(msg_mask_update(), 0);
  // Range 0 was mirrored before the mismatch and its row 3 switched on. Range 16 comes after it,
  // so rows 13 and 14 stay closed although the records carry 0x10 for 8500.
  EXPECT_EQ(groups_sent(), std::set<uint32_t>{3});
  uint32_t mask = 0;
  ASSERT_TRUE(msg_mask_lookup(8500, &mask));
  EXPECT_EQ(mask, 0u) << "ranges from the mismatch on stay as they were";
}

TEST_F(Messages, TheMirrorServesLookupsAndTheEnabledWord) {
  enable_messages(4600, 0xC);
  uint32_t mask = 0;
  ASSERT_TRUE(msg_mask_lookup(4600, &mask));
  EXPECT_EQ(mask, 0xCu);
  // Range 0 holds 152 ids, 0 to 151, so 152 is the first id behind it.
  EXPECT_FALSE(msg_mask_lookup(152, &mask)) << "no range covers 152";
  EXPECT_TRUE(msg_mask_ready());
  EXPECT_EQ(msg_mask_check_any(1), 1);
  driver_.set_msg_mask(4600, 0);
  ASSERT_EQ(msg_mask_update(), 1);
  // The check recomputes the enabled bit from the mirror. With the last mask cleared the word
  // drops to 0, which stops shrunk messages before their row is looked at.
  EXPECT_EQ(msg_mask_check_any(1), 0);
  EXPECT_EQ(msg_mask_messages_enabled(), 0u);
  EXPECT_EQ(msg_mask_deinit(), 1);
  EXPECT_EQ(msg_mask_update(), 0) << "no transfer buffer";
}

// Each range's first and last id carry masks of their own; the id past
// the range belongs to none.
TEST_F(Messages, LookupsCoverEveryRangeFromItsFirstToItsLastId) {
  ASSERT_EQ(msg_mask_init(), 1);
  struct Ids {
    uint16_t first, last;
  };
  std::vector<Ids> ranges;  // as the root domain's records name them
  const Bytes records = root_mask_records();
  // A record is 4 bytes of ids and one 4-byte mask per id, so its length depends on its range: ids
  // 0 to 151 take 4 + 4 * 152 = 612 bytes.
  for (size_t at = 0; at + 4 <= records.size();) {
    const Ids ids{tp::load_le16(records.data() + at), tp::load_le16(records.data() + at + 2)};
    ranges.push_back(ids);
    at += 4 + 4 * (ids.last - ids.first + 1u);
  }
  ASSERT_EQ(ranges.size(), 26u);
  for (uint32_t i = 0; i < ranges.size(); ++i) {
    // The first id is set before the last, so a range of a single id ends up with 0x200 + i; the
    // lookup of r.first below allows for that.
    driver_.set_msg_mask(ranges[i].first, 0x100 + i);
    driver_.set_msg_mask(ranges[i].last, 0x200 + i);
  }
  ASSERT_EQ(msg_mask_update(), 1);
  for (uint32_t i = 0; i < ranges.size(); ++i) {
    const Ids& r = ranges[i];
    uint32_t mask = 0;
    ASSERT_TRUE(msg_mask_lookup(r.last, &mask)) << r.last;
    EXPECT_EQ(mask, 0x200 + i) << r.last;
    ASSERT_TRUE(msg_mask_lookup(r.first, &mask)) << r.first;
    EXPECT_EQ(mask, r.first == r.last ? 0x200 + i : 0x100 + i) << r.first;
    // When the next range starts right behind this one, the id past the end belongs to that range
    // and a lookup rightly finds it.
    const bool next_is_adjacent = i + 1 < ranges.size() && ranges[i + 1].first == r.last + 1;
    if (!next_is_adjacent) {
      EXPECT_FALSE(msg_mask_lookup(r.last + 1u, &mask)) << r.last + 1;
    }
  }
}

// ---------------------------------------------------------------- RAM trace

constexpr uint64_t kClock = 0x0000ABCD12345678;

// Adds what a trace record needs for its time stamp: a clock that stands still and a dispatcher
// through which the system timer can be attached. The dispatcher is installed before
// DALRemoteInit().
class MessageTrace : public Messages {
 protected:
  void SetUp() override {
    Messages::SetUp();
    tp::sim::clock_set_manual(kClock);
    tp::sim::install_dal_dispatcher();
    ASSERT_EQ(DALRemoteInit(), DAL_SUCCESS);
  }
};

// Record of a message without arguments: magic, flags 0x304F (arguments and
// time stamp stored, width 1, kind 4, count 0, bits 12-13 = 3), index, and
// the low 48 bits of the clock: 16 bytes.
Bytes trace_record(uint32_t index) {
  Bytes r = {0xB6, 0x6B, 0x5A, 0xA5, 0x4F, 0x30, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB};
  tp::store_le32(r.data() + 6, index);
  return r;
}

TEST_F(MessageTrace, ARecordThatFillsTheBufferWrapsThePositionToZero) {
  // A non-zero fill, so that the clearing done by the set-up can be seen.
  Bytes trace(16, 0xEE);
  ASSERT_EQ(diag_lsm_f3_trace_init(trace.data(), 16), 1);
  EXPECT_EQ(trace, Bytes(16, 0)) << "set-up clears the buffer";
  msg_v4_send(kId);
  EXPECT_EQ(trace, trace_record(0xC01)) << "traced although no mask lets it out";
  // The record is exactly 16 bytes long, so the position reaches the buffer's end and goes back to
  // 0 at once, not at the next record.
  EXPECT_EQ(f3_trace_position(), 0u);
  EXPECT_TRUE(f3_trace_wrapped());
}

TEST_F(MessageTrace, RecordsContinueAtTheStartOfTheBuffer) {
  Bytes trace(20);
  ASSERT_EQ(diag_lsm_f3_trace_init(trace.data(), 20), 1);
  msg_v4_send(kId);
  EXPECT_FALSE(f3_trace_wrapped());
  // The first record leaves 4 of the 20 bytes. This one puts its first 4 bytes there and the other
  // 12 at the start, which leaves the position at 12.
  msg_v4_send(0xF8006010);  // index 0xC02
  const Bytes second = trace_record(0xC02);
  EXPECT_EQ(Bytes(trace.begin() + 16, trace.end()), Bytes(second.begin(), second.begin() + 4));
  EXPECT_EQ(Bytes(trace.begin(), trace.begin() + 12), Bytes(second.begin() + 4, second.end()));
  EXPECT_EQ(f3_trace_position(), 12u);
  EXPECT_TRUE(f3_trace_wrapped());
}

TEST_F(MessageTrace, ArgumentsAndOutOfRangeIdsAreTraced) {
  Bytes trace(64);
  ASSERT_EQ(diag_lsm_f3_trace_init(trace.data(), 64), 1);
  msg_v4_send_2(kId, 0x5, 0x12345);
  msg_v4_send(0xF801E000);
  // The id is valid, but 7 >> 3 is 0, and a message with index 0 leaves no record. The position
  // therefore ends at 22 + 16 = 38.
  msg_v4_send(MSG_V4_ID_BASE + 7);  // index 0: not traced
  // Width 3, count 2: flags 0x3247; 6 argument bytes.
  const Bytes first = {0xB6, 0x6B, 0x5A, 0xA5, 0x47, 0x32, 0x01, 0x0C, 0,    0,    0x78,
                       0x56, 0x34, 0x12, 0xCD, 0xAB, 0x05, 0x00, 0x00, 0x45, 0x23, 0x01};
  EXPECT_EQ(Bytes(trace.begin(), trace.begin() + 22), first);
  EXPECT_EQ(Bytes(trace.begin() + 22, trace.begin() + 38), trace_record(0xF801E000))
      << "the id itself";
  EXPECT_EQ(f3_trace_position(), 38u);
}

// Uses the plain fixture on purpose, as MessageTrace would install the dispatcher. Set-up still
// returns 1 and clears the buffer; only the recording stays off.
TEST_F(Messages, WithoutTheSystemTimerTheTraceStaysEmpty) {
  Bytes trace(32, 0xEE);
  ASSERT_EQ(diag_lsm_f3_trace_init(trace.data(), 32), 1) << "no dispatcher: the attach fails";
  msg_v4_send(kId);
  EXPECT_EQ(trace, Bytes(32, 0)) << "nothing is recorded without a time source";
  EXPECT_EQ(f3_trace_position(), 0u);
}

// A record needs at least 16 bytes. One that cannot fit is left out whole, neither cut short nor
// wrapped over itself.
TEST_F(MessageTrace, ARecordLongerThanTheBufferIsNotWritten) {
  Bytes trace(12);
  ASSERT_EQ(diag_lsm_f3_trace_init(trace.data(), 12), 1);
  msg_v4_send(kId);
  EXPECT_EQ(trace, Bytes(12, 0));
  EXPECT_EQ(f3_trace_position(), 0u);
}

TEST_F(MessageTrace, SetUpNeedsABufferAndHappensOnce) {
  Bytes trace(32);
  // A refused call does not count as the one set-up, so the valid buffer further down is still
  // accepted.
  EXPECT_EQ(diag_lsm_f3_trace_init(nullptr, 32), 0);
  EXPECT_EQ(diag_lsm_f3_trace_init(trace.data(), 0), 0);
  msg_v4_send(kId);
  EXPECT_EQ(f3_trace_position(), 0u) << "a zero-length buffer records nothing";
  EXPECT_EQ(diag_lsm_f3_trace_init(trace.data(), 32), 1);
  Bytes other(64);
  EXPECT_EQ(diag_lsm_f3_trace_init(other.data(), 64), 0);
  msg_v4_send(kId);
  EXPECT_EQ(Bytes(trace.begin(), trace.begin() + 16), trace_record(0xC01))
      << "the first buffer stays";
  EXPECT_EQ(other, Bytes(64, 0));
}

}  // namespace
