// The locator's start-up hook: the root learns the domain's name, and the
// monitor and the notifier come up.
#include <gtest/gtest.h>

#include "health/health.h"
#include "health/servreg/servreg_test_fixture.h"
#include "platform/rootdomain/procinfo.h"
#include "platform/rootdomain/servnotif.h"
#include "platform/testing/wait_until.h"
#include "runcontrol/runcontrol_test_support.h"

namespace {

using tp::servreg::testing::kLocalDomain;

TEST(ServregLocatorInit, NamesTheDomainToTheRootAndStartsTheMonitorAndTheNotifier) {
  tp::rce_test::start_run_control();
  tms_init();
  gen_cb_ctxt_init();
  tp::sim::install_procinfo_driver();
  procinfo_dak_client_init();
  tp::sim::procinfo_set_text(PROCINFO_KIND_DOMAIN_NAME, "");
  tp::sim::install_servnotif_driver();
  servreg_loc_task_init();
  EXPECT_EQ(tp::sim::procinfo_text(PROCINFO_KIND_DOMAIN_NAME), kLocalDomain);
  EXPECT_STREQ(procinfo_dak_text_copy(PROCINFO_KIND_DOMAIN_NAME), kLocalDomain);
  servreg_mon_node* domain = servreg_monitor_find(kLocalDomain);
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(servreg_get_service_state(domain), SERVREG_UP);
  EXPECT_EQ(servreg_loc_state, SERVREG_UNINIT);
  EXPECT_EQ(tp::sim::servnotif_open_name(), kLocalDomain);
  EXPECT_TRUE(tp::testing::wait_until("the notifier's worker waits for the root",
                                      [] { return tp::sim::servnotif_waiting(); }));
}

}  // namespace
