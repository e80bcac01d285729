/*
 * Drives command dispatch through a test device and judges it from outside: by the records sent,
 * the driver calls made and the control requests received. Tests go through reg() to register or
 * withdraw tables, then feed packets to the lookup and compare bytes, slots or hit counts. The
 * Dispatch fixture holds a fixed set of tables for the lookup rules. Tests on the plain device
 * fixture build their own and rely on an empty master table at the start, since they assert exact
 * slot numbers. The last test runs registration and lookup on two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "diagnostics/lsm/diag_test_device.h"
#include "diagnostics/pkt/diagpkt_dispatch_view.h"
#include "platform/rootdomain/diag_test_goldens.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"

namespace {

using tp::testing::Bytes;
using tp::testing::DiagDeviceTest;

// Answers {0x4B, subsystem id, code, Tag}, so a test sees which row served.
template <uint8_t Tag>
void* tagged(void* req, uint16_t) {
  // Five bytes are the 4-byte header plus the tag. For a plain packet the two getters yield 0xFF
  // and 0xFFFF, so packet 0x1D served by tag 4 is answered 4B FF FF FF 04.
  auto* rsp = static_cast<uint8_t*>(
      diagpkt_subsys_alloc(diagpkt_subsys_get_id(req), diagpkt_subsys_get_cmd_code(req), 5));
  if (rsp != nullptr) rsp[4] = Tag;
  return rsp;
}

// The null goes on to diagpkt_commit, which sends nothing, but the request has been reported done
// by then.
void* answers_nothing(void*, uint16_t) { return nullptr; }

// 12 is the size of the version-2 header, the shortest length the allocator accepts. The
// allocation asks for the table's delay flag, which takes the master mutex, so it depends on
// handlers running with that mutex released.
void* version2(void* req, uint16_t) {
  return diagpkt_subsys_alloc_v2(diagpkt_subsys_get_id(req), diagpkt_subsys_get_cmd_code(req), 12);
}

// A registration keeps the address of its rows, so these arrays have static lifetime. kFirst and
// kSecond overlap on codes 5 to 8; codes 9 and 10 belong to kSecond alone.
const diagpkt_table_entry kFirst[] = {{0, 7, tagged<1>}, {8, 8, tagged<2>}};
const diagpkt_table_entry kSecond[] = {{5, 10, tagged<3>}};
// Reaches past the legacy ranges: code 5 is covered in both classes, 0x15 in this one alone.
const diagpkt_table_entry kVersion2[] = {{0, 0x20, version2}};
const diagpkt_table_entry kPlain[] = {{0x1D, 0x1D, tagged<4>}};
const diagpkt_table_entry kSilent[] = {{0, 0, answers_nothing}};
// Both rows cover code 0, so a lookup that stopped at the first covering row would end at the null
// handler.
const diagpkt_table_entry kGap[] = {{0, 0, nullptr}, {0, 0, tagged<6>}};

// A withdrawal goes through the same call; the delay flag and root field play no part in finding
// the table then.
void reg(const diagpkt_table_entry* table, uint16_t rows, uint16_t cmd_class, uint16_t subsys,
         uint16_t delay = 0, uint32_t type = DIAGPKT_DISPATCH_REG) {
  diagpkt_dispatch_table_reg_dereg(delay, cmd_class, subsys, 0xFF, table, rows, type);
}

// Six tables: two overlapping legacy tables of subsystem 18, a delay-capable
// version-2 table of 18, a plain-command table, a table whose handler
// answers nothing (20) and one whose first row has no handler (21).
class Dispatch : public DiagDeviceTest {
 protected:
  void SetUp() override {
    DiagDeviceTest::SetUp();
    // The order matters: free slots are filled from 0 and searched upwards, so kFirst must come
    // before kSecond to win the codes they share.
    reg(kFirst, 2, DIAGPKT_CLASS_SUBSYS, 18);
    reg(kSecond, 1, DIAGPKT_CLASS_SUBSYS, 18);
    reg(kVersion2, 1, DIAGPKT_CLASS_V2, 18, 1);
    reg(kPlain, 1, DIAGPKT_CLASS_SUBSYS, DIAGPKT_SUBSYS_PLAIN);
    reg(kSilent, 1, DIAGPKT_CLASS_SUBSYS, 20);
    reg(kGap, 2, DIAGPKT_CLASS_SUBSYS, 21);
  }
};

struct PacketCase {
  const char* name;
  Bytes packet;
  Bytes response;  // empty: nothing is sent
  // 0 when the packet is refused or no row matches, because dispatch returns before it reports
  // anything done.
  uint32_t request_done;
  uint32_t refused;
};

// GoogleTest picks this up to print a parameter, so a failing case shows its name instead of raw
// bytes.
void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

// Code 1 falls in kFirst's row 0-7. The filler after the header must not affect the lookup, and
// the answer is still 5 bytes.
Bytes longest_packet() {
  Bytes p(4096, 0x5C);
  p[0] = 0x4B;
  p[1] = 18;
  p[2] = 1;
  p[3] = 0;
  return p;
}

class DispatchPackets : public Dispatch, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(DispatchPackets, AnswerAsTheTablesSay) {
  const PacketCase& c = GetParam();
  // The counter runs for the whole process and is not reset between tests, so the difference is
  // what gets checked.
  const uint32_t refused_before = diagpkt_refused_packet_count();
  serve(c.packet);
  const auto records = sent();
  if (c.response.empty()) {
    EXPECT_TRUE(records.empty()) << "no response expected";
  } else {
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, 3u);
    EXPECT_EQ(records[0].payload, c.response);
  }
  EXPECT_EQ(driver_.calls(DIAG_DAK_REQ_DONE), c.request_done);
  EXPECT_EQ(diagpkt_refused_packet_count() - refused_before, c.refused);
}

// Unmatched and refused packets are both silent and differ in the last number: a 3-byte 0x4B
// packet counts 1, an uncovered code counts 0. Plain byte 0x03 lies within kFirst's 0-7, yet its
// key carries subsystem 0xFF, so it is compared with kPlain's 0x1D and fails. In the version-2
// answer, bytes 8-9 hold the delayed-response id 1 and bytes 10-11 the count 0.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchPackets,
    ::testing::Values(
        PacketCase{"V1FirstRow", {0x4B, 18, 3, 0}, {0x4B, 18, 3, 0, 1}, 1, 0},
        PacketCase{"V1OverlapGoesToFirstRegistered", {0x4B, 18, 6, 0, 0xAA}, {0x4B, 18, 6, 0, 1}, 1, 0},
        PacketCase{"V1LastCodeOfARow", {0x4B, 18, 8, 0}, {0x4B, 18, 8, 0, 2}, 1, 0},
        PacketCase{"V1SecondTable", {0x4B, 18, 10, 0}, {0x4B, 18, 10, 0, 3}, 1, 0},
        PacketCase{"V1CodeNoRowCovers", {0x4B, 18, 11, 0}, {}, 0, 0},
        PacketCase{"V1NotServedByVersion2Table", {0x4B, 18, 0x15, 0}, {}, 0, 0},
        PacketCase{"V2GetsADelayedResponseId",
                   {0x80, 18, 5, 0},
                   {0x80, 18, 5, 0, 0, 0, 0, 0, 1, 0, 0, 0},
                   1,
                   0},
        PacketCase{"V2NotServedByLegacyTable", {0x80, 18, 0x21, 0}, {}, 0, 0},
        PacketCase{"Plain", {0x1D}, {0x4B, 0xFF, 0xFF, 0xFF, 4}, 1, 0},
        PacketCase{"PlainByteNotMatchedBySubsystemTable", {0x03}, {}, 0, 0},
        PacketCase{"UnknownSubsystem", {0x4B, 99, 0, 0}, {}, 0, 0},
        PacketCase{"HandlerAnswersNothingButRequestIsDone", {0x4B, 20, 0, 0}, {}, 1, 0},
        PacketCase{"RowWithoutHandlerIsPassedOver", {0x4B, 21, 0, 0}, {0x4B, 21, 0, 0, 6}, 1, 0},
        PacketCase{"ShortV1Refused", {0x4B, 18, 3}, {}, 0, 1},
        PacketCase{"ShortV2Refused", {0x80, 18}, {}, 0, 1},
        PacketCase{"EmptyRefused", {}, {}, 0, 1},
        PacketCase{"LongestPacket", longest_packet(), {0x4B, 18, 1, 0, 1}, 1, 0}),
    tp::testing::CaseName());

TEST_F(Dispatch, RequestIsDoneBeforeTheResponseIsSent) {
  serve({0x4B, 18, 3, 0});
  const auto methods = methods_called();
  // Stops the test here on a shorter list, where size() - 2 would wrap around and index out of
  // bounds.
  ASSERT_GE(methods.size(), 2u);
  EXPECT_EQ(methods[methods.size() - 2], DIAG_DAK_REQ_DONE);
  EXPECT_EQ(methods.back(), DIAG_DAK_SEND);
}

TEST_F(Dispatch, DelayFlagComesFromTheVersion2TableThatCoversTheCode) {
  EXPECT_EQ(diagpkt_tbl_lookup_delay(18, 5), 1) << "a legacy table covering 5 must not hide it";
  // 0x21 is one past the table's last code 0x20, which is itself included in the range.
  EXPECT_EQ(diagpkt_tbl_lookup_delay(18, 0x21), 0) << "no row covers the code";
  EXPECT_EQ(diagpkt_tbl_lookup_delay(19, 5), 0);
}

TEST_F(Dispatch, UnsupportedDispatchTypeChangesNothing) {
  const size_t before = driver_.controls().size();
  reg(kFirst, 2, DIAGPKT_CLASS_SUBSYS, 50, 0, 7);
  EXPECT_EQ(driver_.controls().size(), before);
  // The lookup goes by row address, so this finds the registration made in SetUp, still in its
  // slot.
  EXPECT_EQ(diagpkt_tbl_slot_of(kFirst), 0);
}

// Both rows travel in one request of 2 * 32 = 64 bytes; each record repeats the row count 2 and
// carries its own code range.
TEST_F(DiagDeviceTest, RegistrationAnnouncesEveryRowByteExact) {
  reg(kFirst, 2, DIAGPKT_CLASS_SUBSYS, 18);
  ASSERT_EQ(driver_.controls().size(), 1u);
  EXPECT_EQ(driver_.controls()[0].code, DIAG_IOCTL_TABLE_REG);
  EXPECT_EQ(driver_.controls()[0].input, tp::sim::diag::goldens::kAnnouncementGolden);
}

TEST_F(DiagDeviceTest, WithdrawalMovesTheLastTableAndItsCountsIntoTheHole) {
  reg(kFirst, 2, DIAGPKT_CLASS_SUBSYS, 18);
  reg(kSecond, 1, DIAGPKT_CLASS_SUBSYS, 18);
  reg(kPlain, 1, DIAGPKT_CLASS_SUBSYS, DIAGPKT_SUBSYS_PLAIN);
  // Two hits give kPlain a count that no other table here has, so it can be recognised after the
  // move.
  serve({0x1D});
  serve({0x1D});
  ASSERT_EQ(diagpkt_tbl_hit_count(diagpkt_tbl_slot_of(kPlain), 0), 2);

  // Slots before: kFirst 0, kSecond 1, kPlain 2. Freeing slot 0 moves the last one, kPlain, into
  // it, and kSecond stays at 1.
  reg(kFirst, 2, DIAGPKT_CLASS_SUBSYS, 18, 0, DIAGPKT_DISPATCH_DEREG);
  EXPECT_EQ(diagpkt_tbl_slot_of(kFirst), -1);
  EXPECT_EQ(diagpkt_tbl_slot_of(kPlain), 0);
  EXPECT_EQ(diagpkt_tbl_slot_of(kSecond), 1);
  EXPECT_EQ(diagpkt_tbl_hit_count(0, 0), 2) << "the counts move with their table";
  // Withdrawal record: class 0xFF at 4, subsystem 18 at 6, first row 0-7.
  Bytes withdrawal(32, 0);
  // Unlike an announcement, a withdrawal leaves the row count, root field and process id at 0.
  withdrawal[4] = 0xFF;
  withdrawal[6] = 18;
  withdrawal[10] = 7;
  EXPECT_EQ(driver_.controls().back().code, DIAG_IOCTL_TABLE_DEREG);
  EXPECT_EQ(driver_.controls().back().input, withdrawal);

  reg(kPlain, 1, DIAGPKT_CLASS_SUBSYS, DIAGPKT_SUBSYS_PLAIN, 0, DIAGPKT_DISPATCH_DEREG);
  EXPECT_EQ(diagpkt_tbl_slot_of(kPlain), -1) << "found in its new slot";
  EXPECT_EQ(diagpkt_tbl_slot_of(kSecond), 0);
  EXPECT_EQ(driver_.announced_tables().size(), 1u);

  const size_t before = driver_.controls().size();
  // With no match in the master table, the call returns before it builds a record.
  reg(kPlain, 1, DIAGPKT_CLASS_SUBSYS, DIAGPKT_SUBSYS_PLAIN, 0, DIAGPKT_DISPATCH_DEREG);
  EXPECT_EQ(driver_.controls().size(), before) << "an unknown table is not withdrawn";
}

TEST_F(DiagDeviceTest, The129thTableIsAnnouncedButNotStored) {
  static const diagpkt_table_entry kOne[] = {{0, 0, tagged<7>}};
  static const diagpkt_table_entry kLast[] = {{0, 0, tagged<8>}};
  // Uses subsystems 30 to 157 and fills slots 0 to 127, so the next table finds no free slot.
  for (uint16_t i = 0; i < 128; ++i) reg(kOne, 1, DIAGPKT_CLASS_SUBSYS, 30 + i);
  reg(kLast, 1, DIAGPKT_CLASS_SUBSYS, 200);
  EXPECT_EQ(driver_.announced_tables().size(), 129u);
  EXPECT_EQ(diagpkt_tbl_slot_of(kLast), -1);
  serve({0x4B, 200, 0, 0});
  EXPECT_TRUE(sent().empty()) << "its commands get no reply";
  serve({0x4B, 157, 0, 0});
  EXPECT_EQ(sent().size(), 1u) << "the 128th is served";
}

TEST_F(DiagDeviceTest, WithdrawingAllEmptiesTheTable) {
  reg(kFirst, 2, DIAGPKT_CLASS_SUBSYS, 18);
  reg(kPlain, 1, DIAGPKT_CLASS_SUBSYS, DIAGPKT_SUBSYS_PLAIN);
  EXPECT_EQ(diagpkt_tbl_dereg_all(), 1);
  EXPECT_EQ(driver_.controls().back().code, DIAG_IOCTL_TABLE_DEREG);
  // A request without a record stands for every table of the domain.
  EXPECT_TRUE(driver_.controls().back().input.empty());
  EXPECT_TRUE(driver_.announced_tables().empty());
  serve({0x1D});
  EXPECT_TRUE(sent().empty());
  velo_dak_close(diag_dak_handle);
  diag_dak_handle = -1;
  // The result reports the device state, not whether tables were withdrawn: the master table was
  // already empty before this call.
  EXPECT_EQ(diagpkt_tbl_dereg_all(), 0) << "the device was closed";
}

// A table without rows has no first row to name it: it is announced empty
// and withdrawn by its address.
TEST_F(DiagDeviceTest, TableWithoutRowsIsAnnouncedEmptyAndWithdrawnByAddress) {
  // The null table outweighs the count of 3: it is treated as having no rows, so the request
  // carries 0 bytes, but the registration still takes a slot.
  reg(nullptr, 3, DIAGPKT_CLASS_SUBSYS, 60);
  ASSERT_EQ(driver_.controls().size(), 1u);
  EXPECT_TRUE(driver_.controls()[0].input.empty());
  EXPECT_EQ(diagpkt_tbl_slot_of(nullptr), 0);
  // Class and subsystem match, but a table with rows and one without are never taken for the same.
  reg(kFirst, 2, DIAGPKT_CLASS_SUBSYS, 60, 0, DIAGPKT_DISPATCH_DEREG);
  EXPECT_EQ(driver_.controls().size(), 1u) << "a table with rows does not name it";
  reg(nullptr, 3, DIAGPKT_CLASS_SUBSYS, 60, 0, DIAGPKT_DISPATCH_DEREG);
  EXPECT_EQ(diagpkt_tbl_slot_of(nullptr), -1);
  Bytes withdrawal(32, 0);
  withdrawal[4] = 0xFF;
  withdrawal[6] = 60;
  EXPECT_EQ(driver_.controls().back().input, withdrawal);
}

TEST_F(DiagDeviceTest, ClosedDeviceRegistersNothing) {
  velo_dak_close(diag_dak_handle);
  diag_dak_handle = -1;
  // Registration returns before it touches the master table or the driver, hence neither a slot
  // nor a control request.
  reg(kFirst, 2, DIAGPKT_CLASS_SUBSYS, 18);
  EXPECT_EQ(diagpkt_tbl_slot_of(kFirst), -1);
  EXPECT_TRUE(driver_.controls().empty());
}

TEST_F(DiagDeviceTest, SubsystemFieldsOfAPacket) {
  const uint8_t v1[] = {0x4B, 18, 0x34, 0x12};
  const uint8_t v2[] = {0x80, 7, 0x01, 0x00};
  const uint8_t plain[] = {0x1D};
  EXPECT_EQ(diagpkt_subsys_get_id(v1), 18);
  // Bytes 34 12 are read little-endian, giving 0x1234.
  EXPECT_EQ(diagpkt_subsys_get_cmd_code(v1), 0x1234);
  EXPECT_EQ(diagpkt_subsys_get_id(v2), 7);
  EXPECT_EQ(diagpkt_subsys_get_cmd_code(v2), 1);
  // A plain packet may be one byte long, so the getters must decide on byte 0 and read no further.
  EXPECT_EQ(diagpkt_subsys_get_id(plain), 0xFF);
  EXPECT_EQ(diagpkt_subsys_get_cmd_code(plain), 0xFFFF);
  EXPECT_EQ(diagpkt_subsys_get_id(nullptr), 0);
  EXPECT_EQ(diagpkt_subsys_get_cmd_code(nullptr), 0);
}

// Registration and withdrawal from one thread while the receive thread
// dispatches: a lookup never reads a registration being freed.  Lookups count
// only once the churn has begun and the churn runs until both sides have done
// their rounds, so the two overlap however the threads are scheduled.
TEST_F(DiagDeviceTest, WithdrawalAndLookupDoNotRace) {
  static const diagpkt_table_entry kChurn[] = {{0, 0xFF, answers_nothing}};
  constexpr uint32_t kRounds = 2000;
  std::atomic<uint32_t> churned{0};
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      reg(kChurn, 1, DIAGPKT_CLASS_SUBSYS, 40);
      // Each round withdraws what it registered and stop is tested between rounds, so the thread
      // leaves no table behind.
      reg(kChurn, 1, DIAGPKT_CLASS_SUBSYS, 40, 0, DIAGPKT_DISPATCH_DEREG);
      ++churned;
    }
  });
  uint32_t served = 0;
  const auto overlapped = tp::testing::wait_until("both sides ran their rounds side by side", [&] {
    // The table may or may not be registered at this moment; either outcome is valid and neither
    // sends a record.
    diagpkt_process_request(Bytes{0x4B, 40, 1, 0}.data(), 4);
    if (churned > 0) ++served;
    return served >= kRounds && churned >= kRounds;
  });
  // Must precede join(), as the churn loop has no other exit.
  stop = true;
  churn.join();
  EXPECT_TRUE(overlapped) << served << " lookups, " << churned << " churn rounds";
  EXPECT_EQ(driver_.calls(DIAG_DAK_SEND), 0u);
  EXPECT_EQ(diagpkt_tbl_slot_of(kChurn), -1);
}

}  // namespace
