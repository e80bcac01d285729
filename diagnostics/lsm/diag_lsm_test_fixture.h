// Test fixture of the diagnostics client's start-up and receive thread: the
// simulated "/dev/diag" and "/dev/timers" on the manual clock, the task layer,
// the timer client and osal as init group 1 brings them up before the client,
// and the configuration read from the embedded default configuration image.
// A test starts the client with start(); the fixture tears it down.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "config/default_config.h"
#include "core/ulog/ulog_testing.h"
#include "diagnostics/diagnostics.h"
#include "platform/rootdomain/diag_driver.h"
#include "platform/rootdomain/timers.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "tasks/tasks.h"

namespace tp::testing {

// The bytes of |head| followed by those of |tail|.  Out of line on purpose
// (noipa): inlined into a caller, GCC 12 with LTO warns falsely
// (-Wstringop-overread, -Wstringop-overflow) about the copies, from sizes it
// wrongly takes to be possible there.
[[gnu::noipa]] inline std::vector<uint8_t> joined(std::initializer_list<uint8_t> head,
                                                  std::span<const uint8_t> tail) {
  std::vector<uint8_t> out(head.size() + tail.size());
  std::copy(tail.begin(), tail.end(), std::copy(head.begin(), head.end(), out.begin()));
  return out;
}

// A command table of subsystem 250 with one code, 0x10, whose handler echoes
// byte 4 of the request: {0x4B, 250, 0x10, 0x00, byte 4}.
inline constexpr uint8_t kEchoSubsys = 250;
inline constexpr uint16_t kEchoCode = 0x10;

inline void* diag_echo_handler(void* req, uint16_t length) {
  const auto* packet = static_cast<const uint8_t*>(req);
  auto* rsp = static_cast<uint8_t*>(diagpkt_subsys_alloc(kEchoSubsys, kEchoCode, 5));
  if (rsp != nullptr) rsp[4] = length > 4 ? packet[4] : 0;
  return rsp;
}

inline constexpr diagpkt_table_entry kEchoTable[] = {{kEchoCode, kEchoCode, diag_echo_handler}};

inline void register_echo_table() {
  diagpkt_dispatch_table_reg_dereg(0, DIAGPKT_CLASS_SUBSYS, kEchoSubsys, 0xFF, kEchoTable, 1,
                                   DIAGPKT_DISPATCH_REG);
}

inline const std::vector<uint8_t> kEchoRequest = {0x4B, kEchoSubsys, kEchoCode, 0x00, 0x5A};
inline const std::vector<uint8_t> kEchoResponse = kEchoRequest;

class DiagLsmTest : public ::testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;

  static constexpr uint64_t kTicksPerMs = 19'200;
  // What the default configuration sets (config/tidepool.dts).
  static constexpr uint32_t kRingBytes = 0x20000;
  static constexpr uint32_t kSendBufferBytes = 0x4000;
  static constexpr uint32_t kEventHeapBytes = 0x2000;
  // The domain id the simulated root domain hands out.
  static constexpr uint8_t kDomainId = 2;

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sim::register_driver(sim::kDiagDevicePath, &driver_);
    sim::install_timers_driver();
    sim::clock_set_manual(1'000'000'000);
    pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
    timer_client_user_init();
    osal_init();
    load_default_configuration();
    diag_config_init();
    // A test may change the ring size; the next one starts from this.
    ring_bytes_ = diag_multipd_buf_size;
    sim::clear_failures();
    sim::enable_call_log(true);
    sim::clear_call_log();
  }

  void TearDown() override {
    if (started_) {
      EXPECT_EQ(Diag_LSM_DeInit(), 1) << "the last reference tears the client down";
    }
    EXPECT_EQ(driver_.errors(), std::vector<std::string>{})
        << "the root domain saw malformed traffic";
    diagmpd_buf = nullptr;  // the driver unmaps the ring with itself
    diag_multipd_buf_size = ring_bytes_;
    sim::unregister_driver(&driver_);
    sim::clear_failures();
    sim::enable_call_log(false);
    sim::clear_call_log();
  }

  // As the start code does, once per process: the blobs stay registered.
  static void load_default_configuration() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    sim::set_chip_words(config::kDefaultChipId, config::kDefaultChipVersion, 0x01000001);
    sim::set_process_attr(config::kDomainProcessName, 5);
    const auto image = reinterpret_cast<uintptr_t>(tp_default_config_image().data());
    sim::set_config_images(image, image);
    ASSERT_EQ(devtree_user_pd_init(), 0);
  }

  // Starts the client and waits until its receive thread waits.
  void start() {
    ASSERT_EQ(Diag_LSM_Init(), 1);
    started_ = true;
    driver_.wait_idle();
  }

  // Tears the client down as the fixture would, for tests that check it.
  int stop() {
    started_ = false;
    return Diag_LSM_DeInit();
  }

  // Methods of "/dev/diag" in the order they were invoked, the receive
  // thread's waits left out (they interleave with everything).
  static std::vector<uint32_t> methods_called() {
    std::vector<uint32_t> out;
    for (const auto& call : sim::call_log()) {
      if (call.path == sim::kDiagDevicePath && call.method != DAK_METHOD_OPEN &&
          call.method != DIAG_DAK_WAIT) {
        out.push_back(call.method);
      }
    }
    return out;
  }

  std::vector<uint32_t> control_codes() const {
    std::vector<uint32_t> out;
    for (const sim::DiagControlRequest& c : driver_.controls()) out.push_back(c.code);
    return out;
  }

  // The packets of the responses (kind 3 records) the root domain received.
  std::vector<Bytes> responses() const {
    std::vector<Bytes> out;
    for (const Bytes& record : driver_.sends()) {
      const auto decoded = sim::diag::decode_send_record(record);
      EXPECT_EQ(decoded.error, "");
      if (decoded.value.kind == 3) out.push_back(decoded.value.payload);
    }
    return out;
  }

  // The lines of a ring log: each printf record's format, each string
  // record's characters.
  static std::vector<std::string> log_lines(const char* name) {
    std::vector<std::string> lines;
    const ULogHandle* log = ULogCore_FindByName(name);
    if (log == nullptr) return lines;
    constexpr size_t kBodyAt = 12;  // header and time stamp
    for (const Bytes& record : ulog::testing::records_of(log)) {
      const uint32_t format = ulog_header_format(load_le32(record.data()));
      if (format == ULOG_FORMAT_PRINTF) {
        lines.emplace_back(
            static_cast<const char*>(image_deref(load_le32(record.data() + kBodyAt))));
      } else if (format == ULOG_FORMAT_STRING) {
        lines.emplace_back(record.begin() + kBodyAt, record.end());
      }
    }
    return lines;
  }

  sim::DiagDriver driver_;
  bool started_ = false;
  uint32_t ring_bytes_ = 0;
};

}  // namespace tp::testing
