// Test fixture of the notifier: the service registry as start-up leaves it,
// with the simulated "/dev/servnotif" opened and the notifier's tasks
// waiting for work.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "health/servreg/servreg_dak.h"
#include "health/servreg/servreg_dak_device.h"
#include "health/servreg/servreg_dak_notifier.h"
#include "health/servreg/servreg_test_fixture.h"
#include "platform/rootdomain/servnotif.h"
#include "platform/testing/wait_until.h"

namespace tp::servreg::testing {

class ServregDakTest : public ServregTest {
 protected:
  void SetUp() override {
    ServregTest::SetUp();
    tp::sim::install_servnotif_driver();
    velo_signal_init(&signal_);
  }
  void TearDown() override {
    if (started_) {
      EXPECT_TRUE(quiet()) << "the notifier's tasks wait before the tear-down";
    }
    velo_signal_destroy(&signal_);
    ServregTest::TearDown();
  }

  // Opens the device and starts the notifier (the root clients the test
  // added are registered meanwhile).
  void start_notifier() {
    servreg_dak_init();
    servreg_dak_notifier_start();
    started_ = true;
    ASSERT_TRUE(quiet());
  }

  // Both tasks wait: the worker in 256 with no work, the signal task for its bit.
  static bool quiet() {
    return tp::testing::wait_until("the notifier's tasks wait", [] {
      return tp::sim::servnotif_waiting() &&
             __atomic_load_n(&servreg_dak_signal.waiters, __ATOMIC_SEQ_CST) > 0 &&
             (velo_signal_get(&servreg_dak_signal) & SERVREG_DAK_SIG_STATE_CHANGE) == 0;
    });
  }

  // Registers the test's listener on `node`.
  int32_t listen(servreg_mon_node* node) {
    return servreg_register_listener(node, SERVREG_LISTENER_SIGNAL, &record_);
  }
  int32_t stop_listening(servreg_mon_node* node) {
    return servreg_deregister_listener(node, SERVREG_LISTENER_SIGNAL, &record_);
  }

  // The nodes on *list now.
  static size_t list_length(servreg_dak_notif_node* const* list) {
    NotifierLock lock;
    size_t count = 0;
    for (const servreg_dak_notif_node* node = *list; node != nullptr; node = node->next) ++count;
    return count;
  }

  velo_signal signal_{};
  const servreg_signal_type record_{&signal_, 0x1};

 private:
  bool started_ = false;
};

}  // namespace tp::servreg::testing
