/*
 * Runs the device wrappers and ring statistics against the simulated driver behind the
 * DiagDeviceTest fixture. The wrapper cases make a call and then compare the simulator's call log,
 * or a result forced in advance, with what the wrapper sent and returned. The statistics case maps
 * the ring first, then writes counters straight into the driver's copy of the header and reads
 * them back through the getters. The last case needs no device and checks the log code helper on a
 * literal header.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "diagnostics/lsm/diag_test_device.h"
#include "platform/rootdomain/diag_test_goldens.h"

namespace {

using tp::testing::DiagDeviceTest;
using DeviceMethods = DiagDeviceTest;

// Turns a pointer into the word form in which the call log keeps arguments, so both can be
// compared as integers.
dak_word w(const void* p) { return reinterpret_cast<dak_word>(p); }

TEST_F(DeviceMethods, EachWrapperInvokesItsMethodWithItsWords) {
  uint8_t buf[16];
  uint32_t written = 0;
  diagbuf_mpd_hdr* hdr = nullptr;
  void* handle_word = nullptr;
  const char name[] = "zel/modem/tidepool";
  uint8_t id_and_path[66] = {};
  uint8_t answer[8] = {};
  const auto& record = tp::sim::diag::goldens::kResponseGolden;
  // The method is written as a literal number in each row, not as the DIAG_DAK constant, so a
  // changed constant fails here.
  struct Case {
    const char* name;
    std::function<int()> call;
    uint32_t method;
    std::vector<dak_word> words;
  };
  // The wait method has no row because it blocks until a bit is raised; the next test covers it.
  const Case cases[] = {
      {"read", [&] { return diag_dak_read_req(buf, 16); }, 257, {w(buf), 16}},
      {"send", [&] { return diag_dak_send(record.data(), 40); }, 258, {w(record.data()), 40}},
      {"ioctl", [&] { return diag_dak_ioctl(16, nullptr, 0, buf, 1, &written); }, 260, {16, 0, 0, w(buf), 1, w(&written)}},
      {"request done", [] { return diag_dak_req_done(); }, 262, {}},
      {"map ring", [&] { return diag_dak_get_mpd_buf(&hdr, 4096, kPid); }, 264, {w(&hdr), 4096, kPid}},
      {"drain", [] { return diag_dak_drain_notify(); }, 265, {}},
      {"stress done", [] { return diag_dak_stress_done(); }, 267, {}},
      {"event setup", [&] { return diag_dak_setup_event(&hdr, 512); }, 268, {w(&hdr), 512}},
      {"diag id", [&] { return diag_dak_get_diag_id(name, id_and_path, answer, 1); }, 270, {w(name), w(id_and_path), w(answer), 1}},
      {"send buffer", [&] { return diag_dak_set_send_buf(name, 8192); }, 271, {w(name), 8192}},
      {"buffer log", [&] { return diag_dak_diagbuffer_create(&hdr, &handle_word, 4096); }, 276, {w(&hdr), w(&handle_word), 4096}},
      {"drain mode 0", [&] { return diag_dak_diagbuffer_mode0(&handle_word); }, 277, {w(&handle_word)}},
      {"drain mode 2", [&] { return diag_dak_diagbuffer_mode2(&handle_word); }, 278, {w(&handle_word)}},
      // No record: the driver reads none (it reads a listener record's fields).
      {"listener", [&] { return diag_dak_add_listener(nullptr, answer, 3); }, 279, {0, w(answer), 3}},
      {"listener 280", [] { return diag_dak_listener_op280(1, 2, 3, 4); }, 280, {1, 2, 3, 4}},
      {"listener 281", [] { return diag_dak_listener_op281(5, 6, 7, 8); }, 281, {5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    // Drops the calls of the fixture and of earlier rows, so that exactly one entry is expected
    // below.
    tp::sim::clear_call_log();
    const int result = c.call();
    const auto log = tp::sim::call_log();
    // Stops the test on a wrong count, because the checks that follow index entry 0.
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].handle, diag_dak_handle.load()) << c.name;
    EXPECT_EQ(log[0].method, c.method) << c.name;
    EXPECT_EQ(log[0].words, c.words) << c.name;
    // Compares with whatever the driver answered, so a row can pass even when the driver refused
    // the request.
    EXPECT_EQ(result, log[0].result) << c.name << ": the driver's result, unchanged";
  }
}

TEST_F(DeviceMethods, WaitReturnsTheRaisedBits) {
  // The bits are raised before the wait, which would otherwise block the test's own thread.
  // Together they make 0x4 | 0x10000 = 0x10004.
  driver_.raise(DIAG_MSG_MASK_BIT | DIAG_EVENT_MASK_S4_BIT);
  EXPECT_EQ(diag_dak_wait(), static_cast<int>(DIAG_MSG_MASK_BIT | DIAG_EVENT_MASK_S4_BIT));
}

TEST_F(DeviceMethods, ResultsPassThroughUnchanged) {
  tp::sim::fail_method(tp::sim::kDiagDevicePath, DIAG_DAK_DRAIN_NOTIFY, -7);
  EXPECT_EQ(diag_dak_drain_notify(), -7);
  // The device is closed while the handle is still known; -1 is stored only afterwards, the same
  // order as in Diag_LSM_DeInit.
  velo_dak_close(diag_dak_handle);
  diag_dak_handle = -1;
  EXPECT_FALSE(diag_dak_is_open());
  EXPECT_EQ(diag_dak_req_done(), DAK_ERR_BAD_HANDLE) << "wrappers do not check the handle";
}

TEST_F(DeviceMethods, RingStatisticsComeFromTheSharedHeader) {
  EXPECT_EQ(diag_get_msg_alloc_count(), 0u) << "no header mapped yet";
  // With no header mapped, this must return without touching memory.
  diag_reset_all_stats();
  ASSERT_EQ(diag_dak_get_mpd_buf(&diagmpd_buf, 4096, kPid), 0);
  // Proves that the getters and the writes below work on the same memory.
  ASSERT_EQ(reinterpret_cast<uint8_t*>(diagmpd_buf), driver_.ring_header());
  // The twelve counters sit at 72 + 8 × i: message, log, third class, each
  // {alloc count, alloc bytes, drop count, drop bytes}.
  for (uint64_t i = 0; i < 12; ++i) {
    // Each value is distinct and has its low 32 bits clear: counter 0 gets 1 << 33 = 8589934592. A
    // getter that read the wrong field or cut the value to 32 bits would fail.
    const uint64_t value = (i + 1) << 33;
    std::memcpy(driver_.ring_header() + 72 + 8 * i, &value, sizeof value);
  }
  // The order must follow the header layout, since index i here is matched with the counter at 72
  // + 8 × i.
  const std::function<uint64_t()> getters[] = {
      diag_get_msg_alloc_count,    diag_get_msg_alloc_bytes,    diag_get_msg_drop_count,
      diag_get_msg_drop_bytes,     diag_get_log_alloc_count,    diag_get_log_alloc_bytes,
      diag_get_log_drop_count,     diag_get_log_drop_bytes,     diag_get_class3_alloc_count,
      diag_get_class3_alloc_bytes, diag_get_class3_drop_count, diag_get_class3_drop_bytes};
  for (uint64_t i = 0; i < 12; ++i) EXPECT_EQ(getters[i](), (i + 1) << 33) << "counter " << i;

  diag_reset_log_stats();
  for (uint64_t i = 0; i < 12; ++i) {
    // Indexes 4 to 7 are the log counters, at offsets 104 to 128; the message and third-class
    // values must survive.
    EXPECT_EQ(getters[i](), i >= 4 && i < 8 ? 0 : (i + 1) << 33) << "only the log counters reset";
  }
  diag_reset_all_stats();
  for (const auto& get : getters) EXPECT_EQ(get(), 0u);
  EXPECT_EQ(diag_health_query_a() | diag_health_query_b(), 0u);
}

TEST(DiagRecordHelpers, LogCodeSitsAtByte2) {
  // Bytes 0 and 1 hold a different value, so reading the code from the wrong offset would show.
  const uint8_t header[] = {0x0C, 0x00, 0xD3, 0x1C};
  EXPECT_EQ(log_get_code(header), 0x1CD3);
  EXPECT_EQ(log_get_code(nullptr), 0);
}

}  // namespace
