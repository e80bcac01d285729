// Test fixture of the ring-log commands: the diagnostics client started over
// the simulated "/dev/diag" with the subsystem-77 table registered, and a
// host that sends requests as the root domain forwards them and decodes the
// answers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/lsm/diag_lsm_test_fixture.h"
#include "diagnostics/ulogdiag/ulogdiag.h"
#include "platform/rootdomain/diag_decode_ulog.h"
#include "platform/testing/wait_until.h"

namespace tp::testing {

class UlogDiagTest : public DiagLsmTest {
 protected:
  void SetUp() override {
    DiagLsmTest::SetUp();
    start();
    ULogDiag_Init();
    base_ = diag_ulogdiag_processor_id;
  }

  // Sends `request` as the host does and answers the packet that came back
  // (empty when the root domain forwarded nothing).
  Bytes ask(const Bytes& request) {
    const size_t before = responses().size();
    if (!driver_.host_command(request)) return {};
    EXPECT_TRUE(wait_until("the answer", [&] { return responses().size() > before; }));
    const auto all = responses();
    return all.size() > before ? all[before] : Bytes{};
  }
  std::string ask_text(const Bytes& request) { return sim::diag::describe_ulog_answer(ask(request)); }
  sim::diag::UlogAnswer ask_decoded(const Bytes& request) {
    const auto decoded = sim::diag::decode_ulog_answer(ask(request));
    EXPECT_EQ(decoded.error, "");
    return decoded.value;
  }
  Bytes open(const char* name) { return sim::diag::ulog_open_request(base_, name); }
  Bytes command(uint8_t number, uint32_t w1 = 0, uint32_t w2 = 0) {
    return sim::diag::ulog_request(base_, number, w1, w2);
  }
  // Opens `name` and answers its log number.
  uint32_t open_number(const char* name) {
    const auto answer = ask_decoded(open(name));
    return answer.words.empty() ? 0 : answer.words[0];
  }
  sim::diag::UlogRead read(uint32_t number, uint32_t mode) {
    const auto answer = ask_decoded(command(5, number, mode));
    return answer.read.value_or(sim::diag::UlogRead{});
  }

  static ULogHandle* make_local_log(const char* name, uint32_t size) {
    ULogHandle* log = nullptr;
    EXPECT_EQ(ULogCore_Create(&log, name, size, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2), 0);
    return log;
  }

  uint16_t base_ = 0;
};

}  // namespace tp::testing
