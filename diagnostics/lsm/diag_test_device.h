// Test fixture of the diagnostics client: a simulated "/dev/diag" registered
// for each test and opened as the client's start-up opens it, the response
// pools ready, and the receive thread's command round played on demand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "platform/rootdomain/diag_driver.h"
#include "platform/sim/driver.h"

namespace tp::testing {

using Bytes = std::vector<uint8_t>;

// A record the root domain received through the send method.
struct SentRecord {
  uint32_t kind;
  Bytes payload;  // the response packet
};

class DiagDeviceTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kPid = 0x1234;

  void SetUp() override {
    sim::register_driver(sim::kDiagDevicePath, &driver_);
    sim::clear_call_log();
    sim::enable_call_log(true);
    diag_dak_handle = velo_dak_open(sim::kDiagDevicePath);
    ASSERT_GE(diag_dak_handle.load(), 16);
    diag_lsm_pid = kPid;
    ASSERT_EQ(diagpkt_rsp_pool_init(), 1);
  }

  void TearDown() override {
    EXPECT_EQ(driver_.errors(), std::vector<std::string>{}) << "the root domain saw malformed traffic";
    diagpkt_tbl_dereg_all();
    diagpkt_rsp_pool_free();
    velo_dak_close(diag_dak_handle);
    diag_dak_handle = -1;
    diagmpd_buf = nullptr;
    sim::unregister_driver(&driver_);
    sim::clear_failures();
    sim::enable_call_log(false);
    sim::clear_call_log();
  }

  // The receive thread's command round: wait, read, then dispatch a copy of
  // exactly the packet's length (so sanitizers see any read past it).
  void serve(const Bytes& packet) {
    driver_.inject_command(packet);
    ASSERT_NE(diag_dak_wait() & DIAG_CMD_REQ_BIT, 0u);
    Bytes buffer(4096);
    const int n = diag_dak_read_req(buffer.data(), static_cast<uint32_t>(buffer.size()));
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 4096);
    buffer.resize(static_cast<size_t>(n));
    diagpkt_process_request(buffer.data(), static_cast<uint16_t>(n));
  }

  // Every record sent so far, decoded as the root domain decodes it.
  std::vector<SentRecord> sent() const {
    std::vector<SentRecord> out;
    for (const Bytes& record : driver_.sends()) {
      const auto decoded = sim::diag::decode_send_record(record);
      EXPECT_EQ(decoded.error, "");
      out.push_back({decoded.value.kind, decoded.value.payload});
    }
    return out;
  }

  // Methods of "/dev/diag" in the order they were invoked.
  static std::vector<uint32_t> methods_called() {
    std::vector<uint32_t> out;
    for (const auto& call : sim::call_log()) {
      if (call.path == sim::kDiagDevicePath && call.method != DAK_METHOD_OPEN) out.push_back(call.method);
    }
    return out;
  }

  sim::DiagDriver driver_;
};

}  // namespace tp::testing
