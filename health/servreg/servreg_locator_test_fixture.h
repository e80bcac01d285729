// Test fixture of the locator client: the service registry's fixture, the
// simulated router with the client framework over it, and the locator peer
// on node 2.  The peer lives for the whole test process: leaving at the end
// of a test would wake the domain's tasks while the fixture tears down.
#pragma once

#include <algorithm>
#include <atomic>

#include "health/servreg/servreg_locator_internal.h"
#include "health/servreg/servreg_test_fixture.h"
#include "platform/rootdomain/ipc_router.h"
#include "platform/start/locator_peer.h"
#include "platform/testing/wait_until.h"

namespace tp::servreg::testing {

class LocatorTest : public ServregTest {
 protected:
  void SetUp() override {
    ServregTest::SetUp();
    tp::sim::install_ipc_router_driver();
    ipc_router_dak_reader_init();
    wecl_init();
    wecl_register_xport(&wecl_ipc_ops, nullptr);
    // What servreg_loc_task_init does first.
    servreg_loc_state = SERVREG_UNINIT;
    velo_mutex_init(&servreg_loc_lock);
    velo_signal_init(&servreg_loc_signal);
  }

  static tp::sim::LocatorPeer& peer() {
    static auto* instance = new tp::sim::LocatorPeer();
    return *instance;
  }

  // What servreg_loc_task_init starts last.
  static void start_retry_task() {
    ASSERT_EQ(tms_utils_task_create("sr_retry_task", 2048, 93, servreg_loc_retry_task, nullptr, 1),
              0);
  }

  // Starts the peer and the task and waits until the client is connected
  // and the time-out fetch that the first connection posts has ended.
  void connect() {
    peer().start();
    start_retry_task();
    ASSERT_TRUE(wait_for_state(SERVREG_UP));
    ASSERT_TRUE(drain_generic_callbacks());
  }

  // Waits until the state is |state|; for SERVREG_UP also until the task,
  // its connection lines written, waits for a loss again (quiescent, so
  // that the fixture may tear the diagnostics ring down).
  static bool wait_for_state(uint32_t state) {
    return tp::testing::wait_until("the locator state", [state] {
      if (servreg_loc_state.load() != state) return false;
      return state != SERVREG_UP ||
             std::atomic_ref<uint32_t>(servreg_loc_signal.waiters).load() != 0;
    });
  }

  // Waits until the generic callback task has run every call posted so
  // far: it runs them in order, so a marker posted now runs last.
  static bool drain_generic_callbacks() {
    static std::atomic<uint32_t> markers_run{0};
    const uint32_t target = markers_run.load() + 1;
    gen_cb_ctxt_post([](uint32_t) { ++markers_run; }, 0);
    return tp::testing::wait_until("the generic callback task runs what was posted",
                                   [target] { return markers_run.load() >= target; });
  }

  // Waits until the message |id| was sent |count| times.
  bool wait_for_message(uint32_t id, size_t count = 1) {
    return tp::testing::wait_until("a health message", [&] {
      const std::vector<uint32_t> ids = message_ids();
      return static_cast<size_t>(std::count(ids.begin(), ids.end(), id)) >= count;
    });
  }
};

}  // namespace tp::servreg::testing
