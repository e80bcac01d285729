#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "config/default_config.h"
#include "devaccess/devaccess.h"
#include "health/health.h"
#include "platform/rootdomain/root_domain.h"
#include "platform/rootdomain/timers.h"
#include "platform/sim/kernel.h"
#include "runcontrol/runcontrol_test_support.h"
#include "startup/rcinit_table.h"
#include "startup/startup.h"

namespace {

struct Observed {
  int id;
  uint8_t group;
  uintptr_t function_word;
};

std::vector<Observed> g_calls;

template <int Id>
int recording_init() {
  g_calls.push_back({Id, rcinit_lite_current_group, rcinit_lite_current_function});
  return Id % 2 == 0 ? 0 : -1;  // results must be ignored either way
}

TEST(InitGroups, RunInTableOrderWithTheCalleeInTheFunctionWord) {
  g_calls.clear();
  using tp::startup::init_step;
  constexpr tp::startup::InitStep kTable[] = {
      init_step<recording_init<1>>, init_step<recording_init<2>>, init_step<recording_init<3>>};
  constexpr int (*kCallees[])() = {recording_init<1>, recording_init<2>, recording_init<3>};
  const uint32_t handshakes_before = rcevt_get_count_name("rcinit_lite:task:hs");
  tp::startup::run_init_group({4, kTable});

  ASSERT_EQ(g_calls.size(), 3u);
  for (size_t i = 0; i < g_calls.size(); ++i) {
    EXPECT_EQ(g_calls[i].id, static_cast<int>(i + 1)) << "init functions ran out of order";
    EXPECT_EQ(g_calls[i].group, 4) << "the group byte names the running group";
    EXPECT_EQ(g_calls[i].function_word, reinterpret_cast<uintptr_t>(kCallees[i]))
        << "the function word holds the callee while it runs";
  }
  EXPECT_EQ(rcinit_lite_current_function,
            reinterpret_cast<uintptr_t>(&rcinit_lite_provide_handshake))
      << "a group ends with its handshake";
  EXPECT_EQ(rcevt_get_count_name("rcinit_lite:task:hs"), handshakes_before + 1);
}

// What the stand-in's start code does before the domain's entry.
void start_like_the_kernel() {
  tp::sim::install_root_domain();
  const auto image = reinterpret_cast<uintptr_t>(tp_default_config_image().data());
  tp::sim::set_config_images(image, image);
  tp::sim::set_process_attr(tp::config::kDomainProcessName, 5);
  ASSERT_EQ(devtree_user_pd_init(), 0);
}

TEST(InitGroups, StartupSignalsEightHandshakesAndMarksInitGroups) {
  start_like_the_kernel();
  const uint32_t handshakes_before = rcevt_get_count_name("rcinit_lite:task:hs");
  tidepool_start_services();

  EXPECT_EQ(rcevt_get_count_name("rcinit_lite:task:hs") - handshakes_before, 8u)
      << "groups 1-5, the empty groups 6 and 7, and group 8 each hand shake once";
  EXPECT_EQ(rcinit_lite_current_group, 9);
  EXPECT_EQ(rcinit_lite_current_function, 0u);
  ASSERT_NE(rcinit_lite_initgroups_rcesn, nullptr);
  EXPECT_EQ(rcinit_lite_initgroups_rcesn, rcinit_lite_initgroups_rcevt)
      << "one table serves both kinds of the name";
  EXPECT_EQ(rcesn_get_state_handle(rcinit_lite_initgroups_rcesn), 1u);
  EXPECT_EQ(rcevt_get_count_name("initgroups"), 1u);
  for (timer_group_type* group : {&rce_table.rcecb_guard_group, &rce_table.rcesn_guard_group}) {
    const auto state = tp::sim::timers_driver().find_group(group);
    ASSERT_TRUE(state.has_value()) << "group 1 sets up both run-control guard groups";
    EXPECT_TRUE(state->deferrable && state->enabled);
  }
}

TEST(InitGroups, GroupOneBringsUpTheServiceRegistryMonitor) {
  start_like_the_kernel();
  tidepool_start_services();

  servreg_mon_node* domain = servreg_monitor_find("zel/modem/tidepool");
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(servreg_get_service_state(domain), SERVREG_UP);
  EXPECT_EQ(domain->synchronous, 1) << "the domain's own changes wait for acknowledgements";
  servreg_mon_node* service = servreg_monitor_find("zel/modem/tidepool/tms/servreg");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(servreg_get_service_state(service), SERVREG_UP);
  EXPECT_EQ(service->synchronous, 0);
}

}  // namespace
