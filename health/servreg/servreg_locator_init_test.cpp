// The locator's start-up hook: the root learns the domain's name, the
// monitor and the notifier come up, and the retry task connects to the locator.
#include <gtest/gtest.h>

#include "health/health.h"
#include "health/servreg/servreg_test_fixture.h"
#include "platform/rootdomain/ipc_router.h"
#include "platform/rootdomain/procinfo.h"
#include "platform/rootdomain/servnotif.h"
#include "platform/start/locator_peer.h"
#include "platform/testing/wait_until.h"
#include "runcontrol/runcontrol_test_support.h"

namespace {

using tp::servreg::testing::kLocalDomain;

TEST(ServregLocatorInit, NamesTheDomainStartsMonitorAndNotifierAndConnects) {
  tp::rce_test::start_run_control();
  tms_init();
  gen_cb_ctxt_init();
  tp::sim::install_procinfo_driver();
  procinfo_dak_client_init();
  tp::sim::procinfo_set_text(PROCINFO_KIND_DOMAIN_NAME, "");
  tp::sim::install_servnotif_driver();
  tp::sim::install_ipc_router_driver();
  ipc_router_dak_reader_init();
  wex_framework_init();
  // Lives for the whole test process, like the stand-in's.
  static auto* peer = new tp::sim::LocatorPeer();
  peer->start();
  servreg_loc_task_init();
  EXPECT_EQ(tp::sim::procinfo_text(PROCINFO_KIND_DOMAIN_NAME), kLocalDomain);
  EXPECT_STREQ(procinfo_dak_text_copy(PROCINFO_KIND_DOMAIN_NAME), kLocalDomain);
  servreg_mon_node* domain = servreg_monitor_find(kLocalDomain);
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(servreg_get_service_state(domain), SERVREG_UP);
  EXPECT_EQ(tp::sim::servnotif_open_name(), kLocalDomain);
  EXPECT_TRUE(tp::testing::wait_until("the notifier's worker waits for the root",
                                      [] { return tp::sim::servnotif_waiting(); }));
  EXPECT_TRUE(tp::testing::wait_until("the locator is connected", [] {
    return servreg_loc_get_state() == SERVREG_UP &&
           std::atomic_ref<uint32_t>(servreg_loc_signal.waiters).load() != 0;
  }));
}

}  // namespace
