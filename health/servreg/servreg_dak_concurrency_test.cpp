// The notifier under threads: a root client's service changing state (its
// reports take the notifier lock) while other threads register and remove
// listeners of a remote service (node lock, then notifier lock).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "health/servreg/servreg_dak_test_fixture.h"

namespace {

using tp::servreg::testing::ServregDakTest;
using tp::testing::wait_until;

constexpr char kRootClientService[] = "zel/modem/tidepool/tms/servreg";

TEST_F(ServregDakTest, RootClientChangesRaceRemoteRegistrations) {
  tp::sim::servnotif_add_startup_root_client(kRootClientService, 2);
  start_notifier();
  servreg_mon_node* local = servreg_monitor_find(kRootClientService);
  servreg_mon_node* remote = servreg_alloc_monitor_handle("zel/adsp/root_pd", nullptr);
  ASSERT_NE(local, nullptr);

  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; !done.load(); ++i) {
      EXPECT_EQ(servreg_set_state(local, i % 2 == 0 ? SERVREG_DOWN : SERVREG_UP), 0);
    }
  });
  std::vector<std::thread> listeners;
  for (int t = 0; t < 4; ++t) {
    listeners.emplace_back([remote] {
      velo_signal signal;
      velo_signal_init(&signal);
      const servreg_signal_type record{&signal, 0x1};
      for (int round = 0; round < 50; ++round) {
        EXPECT_EQ(servreg_register_listener(remote, SERVREG_LISTENER_SIGNAL, &record), 0);
        EXPECT_EQ(servreg_deregister_listener(remote, SERVREG_LISTENER_SIGNAL, &record), 0);
      }
      velo_signal_destroy(&signal);
    });
  }
  for (std::thread& thread : listeners) thread.join();
  done = true;
  changer.join();

  EXPECT_EQ(remote->listener_ref_count, 0u);
  EXPECT_EQ(list_length(&servreg_dak_remote_state_list), 0u);
  // The listeners may finish before the changer's first change, and changes
  // that cancel out are not reported: the root's view is its last change
  // report, else the start-up report.
  const uint32_t last = servreg_get_service_state(local);
  EXPECT_TRUE(wait_until("the root learns the last state", [last] {
    const auto changes = tp::sim::servnotif_calls(SERVREG_DAK_METHOD_SEND_STATE);
    if (!changes.empty()) return changes.back().b == last;
    const auto start_up = tp::sim::servnotif_calls(SERVREG_DAK_METHOD_SEND_ROOT_CLIENT_STATE);
    return !start_up.empty() && start_up.back().a == last;
  }));
  EXPECT_EQ(tp::sim::servnotif_calls(SERVREG_DAK_METHOD_REG_REMOTE).size(),
            tp::sim::servnotif_calls(SERVREG_DAK_METHOD_DEREG_REMOTE).size())
      << "each registration at the root is undone";
}

// The root's change of a remote service arrives while a local task removes
// the service's last listener and frees its handle: the worker's replay
// keeps the node alive until it is done.  Rounds go on until the worker has
// held the node past the local free a number of times.
TEST_F(ServregDakTest, RemoteChangesRaceTheLastDeregistrationAndFree) {
  constexpr char kRemote[] = "zel/adsp/root_pd";
  constexpr uint32_t kRemoteId = 5;
  constexpr int kMeetings = 10;
  start_notifier();
  tp::sim::servnotif_set_remote(kRemote, kRemoteId, SERVREG_UP, 7);
  int met = 0;
  for (int round = 0; round < 100000 && met < kMeetings; ++round) {
    servreg_mon_node* node = servreg_alloc_monitor_handle(kRemote, nullptr);
    ASSERT_EQ(listen(node), 0);
    tp::sim::servnotif_remote_change(kRemoteId, SERVREG_DOWN, 8);
    ASSERT_EQ(stop_listening(node), 0);
    ASSERT_EQ(servreg_free_monitor_handle(node), 0);
    // Still there: the worker holds it for the change.
    if (servreg_monitor_find(kRemote) != nullptr) ++met;
    ASSERT_TRUE(quiet());
    ASSERT_EQ(servreg_monitor_find(kRemote), nullptr) << "the worker's reference goes too";
  }
  EXPECT_EQ(met, kMeetings) << "the worker must meet the local free";
  EXPECT_EQ(list_length(&servreg_dak_remote_state_list), 0u);
}

}  // namespace
