/*
 * Exercises the response records against a simulated device: the cases take payloads from the
 * allocators, commit, shorten or free them, and compare the bytes the driver received and the
 * state of the pools. The pools, the failed-send counter and the device handle are shared by the
 * whole process, so what a case takes it also gives back, and the case that takes the pools down
 * builds them again. Comparing sets of buffer addresses reveals a record that was not returned,
 * because a heap buffer then fills its place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "diagnostics/lsm/diag_test_device.h"
#include "health/testing/crash_expect.h"
#include "platform/rootdomain/diag_test_goldens.h"

namespace {

using tp::testing::Bytes;
using tp::testing::DiagDeviceTest;

using Responses = DiagDeviceTest;

// The pool-2 buffers, learned by taking all ten and giving them back.
std::set<void*> pool_buffers(uint32_t pool) {
  std::set<void*> buffers;
  void* taken[DIAGPKT_POOL_ENTRIES];
  // All ten are held before any goes back; freeing inside this loop would hand out the same first
  // free entry each time.
  for (void*& b : taken) buffers.insert(b = diagpkt_buf_alloc(DIAGPKT_POOL_BUFFER_BYTES, pool));
  for (void* b : taken) diagpkt_buf_free(b, pool);
  return buffers;
}

// Holds for kind-3 payloads only; a delayed payload starts 12 bytes into its record.
uint8_t* record_of(void* payload) { return static_cast<uint8_t*>(payload) - 32; }

TEST_F(Responses, LengthLimitsOfEachAllocator) {
  struct Case {
    const char* name;
    void* (*alloc)(uint32_t length);
    uint32_t length;
    bool given;
  };
  const auto v1 = [](uint32_t n) { return diagpkt_subsys_alloc(18, 1, n); };
  const auto v2 = [](uint32_t n) { return diagpkt_subsys_alloc_v2(18, 1, n); };
  const auto delayed = [](uint32_t n) { return diagpkt_subsys_alloc_v2_delay(18, 1, 3, n); };
  // The kind-3 limits are tried on both sides. The delayed length 0xFFFFFFF8 would wrap to 6 once
  // the 14 overhead bytes were added, so it has to be refused before the addition.
  const Case cases[] = {
      {"v1 below its header", v1, 3, false},   {"v1 header only", v1, 4, true},
      {"v1 longest", v1, 4066, true},          {"v1 too long", v1, 4067, false},
      {"v2 below its header", v2, 11, false},  {"v2 header only", v2, 12, true},
      {"v2 longest", v2, 4066, true},          {"v2 too long", v2, 4067, false},
      {"delayed below", delayed, 11, false},   {"delayed header only", delayed, 12, true},
      {"delayed above a pool buffer", delayed, 5000, true},
      {"delayed beyond a send", delayed, 0xFFFFFFF8u, false},
  };
  for (const Case& c : cases) {
    void* payload = c.alloc(c.length);
    EXPECT_EQ(payload != nullptr, c.given) << c.name;
    if (payload == nullptr) continue;
    // Unary plus turns the captureless lambda into the function pointer the table stores, so the
    // two can be compared. A delayed record needs its own commit, since diagpkt_free ends the
    // domain on kind 4.
    if (c.alloc == +delayed) {
      diagpkt_delay_commit(payload);
    } else {
      diagpkt_free(payload);
    }
  }
}

TEST_F(Responses, NothingWhileTheDeviceIsClosed) {
  velo_dak_close(diag_dak_handle);
  diag_dak_handle = -1;
  EXPECT_EQ(diagpkt_subsys_alloc(18, 1, 8), nullptr);
  EXPECT_EQ(diagpkt_subsys_alloc_v2(18, 1, 12), nullptr);
  EXPECT_EQ(diagpkt_subsys_alloc_v2_delay(18, 1, 1, 12), nullptr);
  const uint8_t req[] = {0x4B, 18, 1, 0};
  EXPECT_EQ(diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, req, sizeof req), nullptr);
}

TEST_F(Responses, CommittedResponseIsByteExact) {
  // The two bytes of the code differ, so a swapped byte order would show; the low byte 0x02 is
  // stored first.
  auto* payload = static_cast<uint8_t*>(diagpkt_subsys_alloc(18, 0x0102, 6));
  ASSERT_NE(payload, nullptr);
  payload[4] = 0xAA;
  payload[5] = 0xBB;
  diagpkt_commit(payload);
  ASSERT_EQ(driver_.sends().size(), 1u);
  EXPECT_EQ(driver_.sends()[0], tp::sim::diag::goldens::kResponseGolden);
}

TEST_F(Responses, CommittedDelayedResponseIsByteExact) {
  // Kind 4, marker, length 12, then {80 12, code 0x0203, status 0, id 7,
  // count 1} and the trailer.
  const Bytes golden = {0x04, 0x00, 0x00, 0x00, 0x0D, 0xD0, 0xAD, 0xDE, 0x0C, 0x00, 0x00, 0x00, 0x80, 0x12,
                        0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0xDE, 0xAD};
  // Length 12 is the bare header, the shortest allowed, so the record is 12 + 14 = 26 bytes.
  diagpkt_delay_commit(diagpkt_subsys_alloc_v2_delay(18, 0x0203, 7, 12));
  ASSERT_EQ(driver_.sends().size(), 1u);
  EXPECT_EQ(driver_.sends()[0], golden);
}

TEST_F(Responses, Version2IdComesFromTheRootDomainForDelayCapableTables) {
  // The table covers code 0x10 alone, which leaves 0x11 outside it within the same subsystem.
  static const diagpkt_table_entry kDelayed[] = {{0x10, 0x10, nullptr}};
  diagpkt_dispatch_table_reg_dereg(1, DIAGPKT_CLASS_V2, 18, 0xFF, kDelayed, 1, DIAGPKT_DISPATCH_REG);
  // Taken while all ten buffers are free; the refusals below are measured against it.
  const std::set<void*> pool = pool_buffers(DIAGPKT_POOL_RSP);

  auto* first = static_cast<uint8_t*>(diagpkt_subsys_alloc_v2(18, 0x10, 12));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[8], 1) << "delayed-response id from control request 8";
  auto* other = static_cast<uint8_t*>(diagpkt_subsys_alloc_v2(18, 0x11, 12));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other[8], 0) << "a code no delay-capable table covers gets no id";
  diagpkt_free(first);
  diagpkt_free(other);

  struct Refusal {
    const char* name;
    tp::sim::DiagControlAnswer answer;
  };
  // One answer for each half of the check: a request that returns 0, and one that succeeds but
  // writes 1 byte of the 2.
  const Refusal refusals[] = {{"request fails", {0, {5, 0}, -1}}, {"one byte written", {1, {5}, 1}}};
  for (const Refusal& r : refusals) {
    driver_.set_control_answer(DIAG_IOCTL_DELAYED_RSP_ID, r.answer);
    EXPECT_EQ(diagpkt_subsys_alloc_v2(18, 0x10, 12), nullptr) << r.name;
    EXPECT_EQ(pool_buffers(DIAGPKT_POOL_RSP), pool) << r.name << ": the record went back to its pool";
  }
}

TEST_F(Responses, PoolsServeUpToTenAndTheHeapTheRest) {
  const std::set<void*> pool = pool_buffers(DIAGPKT_POOL_RSP);
  ASSERT_EQ(pool.size(), DIAGPKT_POOL_ENTRIES);
  std::vector<void*> taken;
  for (uint32_t i = 0; i < DIAGPKT_POOL_ENTRIES + 1; ++i) {
    taken.push_back(diagpkt_buf_alloc(DIAGPKT_POOL_BUFFER_BYTES, DIAGPKT_POOL_RSP));
  }
  EXPECT_EQ(std::set<void*>(taken.begin(), taken.end() - 1), pool);
  EXPECT_EQ(pool.count(taken.back()), 0u) << "the eleventh comes from the heap";
  for (void* b : taken) diagpkt_buf_free(b, DIAGPKT_POOL_RSP);
  EXPECT_EQ(pool_buffers(DIAGPKT_POOL_RSP), pool);

  void* fits = diagpkt_subsys_alloc(18, 1, 1966);  // record of exactly 2000 bytes
  // 1967 + 34 = 2001 bytes, one more than a pool buffer holds.
  void* spills = diagpkt_subsys_alloc(18, 1, 1967);
  EXPECT_EQ(pool.count(record_of(fits)), 1u);
  EXPECT_EQ(pool.count(record_of(spills)), 0u);
  diagpkt_free(fits);
  diagpkt_free(spills);

  EXPECT_EQ(diagpkt_buf_alloc(8, 3), nullptr) << "no pool 3";
  // Everything taken is back by now: this call frees the buffers without looking at their in-use
  // words, so a record still held would dangle.
  diagpkt_rsp_pool_free();
  EXPECT_EQ(diagpkt_buf_alloc(8, DIAGPKT_POOL_RSP), nullptr) << "pools freed";
  EXPECT_EQ(diagpkt_rsp_pool_init(), 1);
  EXPECT_EQ(diagpkt_rsp_pool_init(), 1) << "already ready";
}

TEST_F(Responses, PoolBufferFreedUnderTheOtherPoolNumberStaysInItsPool) {
  const std::set<void*> delayed_pool = pool_buffers(DIAGPKT_POOL_DELAYED);
  void* b = diagpkt_buf_alloc(100, DIAGPKT_POOL_DELAYED);
  diagpkt_buf_free(b, DIAGPKT_POOL_RSP);  // the heap must not get it
  // The free looks the address up in both pools, so the right entry is open again and the set is
  // unchanged.
  EXPECT_EQ(pool_buffers(DIAGPKT_POOL_DELAYED), delayed_pool);
}

TEST_F(Responses, ReusedBuffersCarryNoStaleBytes) {
  auto* first = static_cast<uint8_t*>(diagpkt_subsys_alloc(18, 1, 64));
  // Dirties the payload and the 2 trailer bytes behind it, up to the end of the record.
  std::memset(first, 0x77, 64 + 2);
  diagpkt_free(first);
  auto* second = static_cast<uint8_t*>(diagpkt_subsys_alloc(18, 1, 64));
  // The search starts at the first entry, so the buffer just freed is found again. Without this
  // the zero check below would say nothing about reuse.
  ASSERT_EQ(second, first) << "the same pool buffer again";
  EXPECT_EQ(Bytes(second + 4, second + 64), Bytes(60, 0));
  diagpkt_free(second);

  const uint8_t src[] = {9, 8, 7};
  auto* copy = static_cast<uint8_t*>(diagpkt_subsys_alloc_copy(src, sizeof src, 0x21));
  EXPECT_EQ(Bytes(copy, copy + 9), (Bytes{0x4B, 18, 0x21, 0x00, 0, 0, 9, 8, 7}));
  diagpkt_free(copy);
}

TEST_F(Responses, ShortenedResponsesSendOnlyTheirNewLength) {
  auto* same = static_cast<uint8_t*>(diagpkt_subsys_alloc(18, 1, 8));
  diagpkt_shorten(same, 8);
  diagpkt_commit(same);
  auto* shorter = static_cast<uint8_t*>(diagpkt_subsys_alloc(18, 1, 8));
  // The commit must send 5 payload bytes here, while the equal length above changes nothing.
  diagpkt_shorten(shorter, 5);
  diagpkt_commit(shorter);
  auto* empty = static_cast<uint8_t*>(diagpkt_subsys_alloc(18, 1, 8));
  diagpkt_shorten(empty, 0);
  diagpkt_commit(empty);
  const auto records = sent();
  ASSERT_EQ(records.size(), 2u) << "a response shortened to 0 is not sent";
  EXPECT_EQ(records[0].payload.size(), 8u);
  EXPECT_EQ(records[1].payload.size(), 5u);
  EXPECT_EQ(pool_buffers(DIAGPKT_POOL_RSP).size(), DIAGPKT_POOL_ENTRIES) << "all three were freed";
}

TEST_F(Responses, ErrorResponsesEchoAtMost16RequestBytes) {
  Bytes request(40);
  // Each byte holds its own index, so an echo from a wrong offset or with a wrong cut shows.
  for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i);
  diagpkt_commit(diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, request.data(), 40));
  diagpkt_commit(diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, request.data(), 3));
  diagpkt_commit(diagpkt_err_rsp(DIAGPKT_ERR_CANNOT_SERVE, nullptr, 5));
  const auto records = sent();
  ASSERT_EQ(records.size(), 3u);
  const Bytes expected = tp::sim::diag::goldens::join({{DIAGPKT_ERR_BAD_PARAMS}, Bytes(request.begin(), request.begin() + 16)});
  EXPECT_EQ(records[0].payload, expected);
  EXPECT_EQ(records[1].payload, (Bytes{DIAGPKT_ERR_BAD_LENGTH, 0, 1, 2}));
  EXPECT_EQ(records[2].payload, (Bytes{DIAGPKT_ERR_CANNOT_SERVE, 0, 0, 0, 0, 0}));
}

TEST_F(Responses, ShortSendsAreCountedAndTheRecordFreedAnyway) {
  tp::sim::fail_method(tp::sim::kDiagDevicePath, DIAG_DAK_SEND, 10, 2);
  diagpkt_commit(diagpkt_subsys_alloc(18, 1, 8));
  diagpkt_delay_commit(diagpkt_subsys_alloc_v2_delay(18, 1, 1, 12));
  // Both commit functions add to one counter, which is never reset, so an earlier failed send in
  // the same process would change this number.
  EXPECT_EQ(diagpkt_failed_send_count(), 2u);
  EXPECT_EQ(pool_buffers(DIAGPKT_POOL_RSP).size(), DIAGPKT_POOL_ENTRIES);
  EXPECT_EQ(pool_buffers(DIAGPKT_POOL_DELAYED).size(), DIAGPKT_POOL_ENTRIES);
}

TEST_F(Responses, CommittingSomethingElseEndsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static uint8_t not_a_record[64];
  // The offset of 32 leaves the bytes in front of the pointer inside the array. They are 0, so the
  // kind does not match, and p2 is the kind that was expected.
  EXPECT_CRASH(diagpkt_commit(not_a_record + 32),
               {.file = "diagpkt", .text = "diagpkt: 0x%x is not the payload of a record of kind %d", .p2 = 3});
}

}  // namespace
