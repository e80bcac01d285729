/*
 * Checks the run-control init groups at three levels. A small table of recording functions shows
 * how one group runs, a second copy of the whole init order is compared with the real tables, and
 * full start-ups run against the simulated root domain. The full runs first prepare what the
 * kernel would have set up, then call either tidepool_start_services, which returns, or
 * tidepool_main, which blocks and so needs its own thread. Effects that other threads bring about
 * are polled for instead of being checked at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/default_config.h"
#include "core/core.h"
#include "devaccess/devaccess.h"
#include "diagnostics/diagnostics.h"
#include "health/health.h"
#include "ipc/ipc.h"
#include "platform/rootdomain/pd_dump.h"
#include "platform/rootdomain/procinfo.h"
#include "platform/rootdomain/root_domain.h"
#include "platform/rootdomain/sys_m_listen.h"
#include "platform/rootdomain/timers.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "platform/start/locator_peer.h"
#include "platform/testing/wait_until.h"
#include "resources/resources.h"
#include "runcontrol/runcontrol_test_support.h"
#include "startup/oem/oem.h"
#include "startup/rcinit_table.h"
#include "startup/startup.h"
#include "tasks/tasks.h"

namespace {

// What an init function saw at the moment it was called: both progress words are copied then,
// because later rows overwrite them.
struct Observed {
  int id;
  uint8_t group;
  uintptr_t function_word;
};

// Init functions take no arguments, so the recorders can only report through a global; a test has
// to empty it before use.
std::vector<Observed> g_calls;

// Each Id yields a separate function with an address of its own, which lets the function word tell
// the callees apart.
template <int Id>
int recording_init() {
  g_calls.push_back({Id, rcinit_lite_current_group, rcinit_lite_current_function});
  return Id % 2 == 0 ? 0 : -1;  // results must be ignored either way
}

TEST(InitGroups, RunInTableOrderWithTheCalleeInTheFunctionWord) {
  g_calls.clear();
  using tp::startup::init_step;
  // The rows are wrappers, whereas the function word receives the address of the wrapped function.
  // The second array therefore lists the bare functions in the same order.
  constexpr tp::startup::InitStep kTable[] = {
      init_step<recording_init<1>>, init_step<recording_init<2>>, init_step<recording_init<3>>};
  constexpr int (*kCallees[])() = {recording_init<1>, recording_init<2>, recording_init<3>};
  // Compared as a difference, so handshakes given earlier in the same process do not count.
  const uint32_t handshakes_before = rcevt_get_count_name("rcinit_lite:task:hs");
  // The number is free to choose: it is only stored in the group byte, and the real group 4 does
  // not run.
  tp::startup::run_init_group({4, kTable});

  ASSERT_EQ(g_calls.size(), 3u);
  for (size_t i = 0; i < g_calls.size(); ++i) {
    EXPECT_EQ(g_calls[i].id, static_cast<int>(i + 1)) << "init functions ran out of order";
    EXPECT_EQ(g_calls[i].group, 4) << "the group byte names the running group";
    EXPECT_EQ(g_calls[i].function_word, reinterpret_cast<uintptr_t>(kCallees[i]))
        << "the function word holds the callee while it runs";
  }
  // run_init_group leaves the handshake's address in the word; only the full sequence clears it at
  // the very end.
  EXPECT_EQ(rcinit_lite_current_function,
            reinterpret_cast<uintptr_t>(&rcinit_lite_provide_handshake))
      << "a group ends with its handshake";
  EXPECT_EQ(rcevt_get_count_name("rcinit_lite:task:hs"), handshakes_before + 1);
}

// ---------------------------------------------------------------- the whole init order

// Every group's init functions, in the order start-up runs them.  Adding an
// init function to a group means adding its row here at the same place.
struct ExpectedStep {
  const char* name;
  // A template instance has one address in the whole program, so this pointer equals the one in
  // the real table although that table is built in another file.
  tp::startup::InitStep step;
};
// Takes the printed name and the row from the same token, so the two cannot drift apart.
#define TP_EXPECT_INIT(function)                   \
  ExpectedStep {                                   \
#function, &tp::startup::init_step < function> \
  }

struct ExpectedGroup {
  uint8_t number;
  std::vector<ExpectedStep> steps;
};

const ExpectedGroup kExpectedInitOrder[] = {
    {1,
     {
         TP_EXPECT_INIT(DALRemote_CreateEvent),
         TP_EXPECT_INIT(diag_config_init),
         TP_EXPECT_INIT(timer_client_user_init),
         TP_EXPECT_INIT(osal_init),
         TP_EXPECT_INIT(Diag_LSM_Init),
         TP_EXPECT_INIT(DALSYS_InitEntry),
         TP_EXPECT_INIT(tms_init),
         TP_EXPECT_INIT(dog_vir_init),
         TP_EXPECT_INIT(dog_hb_init),
         TP_EXPECT_INIT(err_dak_byte_init),
         TP_EXPECT_INIT(glink_dak_user_init),
         TP_EXPECT_INIT(pdcDak_Init),
         TP_EXPECT_INIT(uInterruptController_Init),
         TP_EXPECT_INIT(group1_noop_init),
         TP_EXPECT_INIT(version_init),
         TP_EXPECT_INIT(oem_image_uuid_init),
         TP_EXPECT_INIT(npa_init),
         TP_EXPECT_INIT(pd_dump_user_init),
         TP_EXPECT_INIT(rce_dak_client_init),
         TP_EXPECT_INIT(rcecb_timer_init),
         TP_EXPECT_INIT(rcesn_timer_init),
         TP_EXPECT_INIT(procinfo_dak_client_init),
         TP_EXPECT_INIT(ipc_router_dak_reader_init),
         TP_EXPECT_INIT(wex_framework_init),
         TP_EXPECT_INIT(gen_cb_ctxt_init),
         TP_EXPECT_INIT(servreg_loc_task_init),
         TP_EXPECT_INIT(smem_ulog_init),
         TP_EXPECT_INIT(smem_user_lock_init),
     }},
    {2,
     {
         TP_EXPECT_INIT(dhms_dak_client_init),
         TP_EXPECT_INIT(efs_dak_client_init),
         TP_EXPECT_INIT(sys_m_listen_init),
         TP_EXPECT_INIT(time_genoff_client_init),
     }},
    {3,
     {
         TP_EXPECT_INIT(err_inject_crash_init),
         TP_EXPECT_INIT(ULogDiag_InitStub),
         TP_EXPECT_INIT(tidepool_f3_trace_init),
         TP_EXPECT_INIT(mtrace_user_init),
     }},
    {4,
     {
         TP_EXPECT_INIT(dsm_dak_client_init),
         TP_EXPECT_INIT(msgr_user_init),
         TP_EXPECT_INIT(pym_user_init),
     }},
    {5, {TP_EXPECT_INIT(dsm_msgr_user_init), TP_EXPECT_INIT(tidepool_queue_init)}},
    {8, {TP_EXPECT_INIT(secboot_dak_client_init), TP_EXPECT_INIT(tidepool_init)}},
};

TEST(InitGroups, EveryGroupHasItsInitFunctionsInTheFixedOrder) {
  // Turns row pointers back into names, so that a failure prints init functions and not bare
  // addresses.
  std::map<tp::startup::InitStep, std::string> names;
  for (const ExpectedGroup& group : kExpectedInitOrder) {
    for (const ExpectedStep& step : group.steps) names[step.step] = step.name;
  }
  const auto groups = tp::startup::init_groups();
  // Stops the test on a mismatch, because the loop below uses the same index for both lists and
  // would run past the shorter one.
  ASSERT_EQ(groups.size(), std::size(kExpectedInitOrder));
  for (size_t g = 0; g < groups.size(); ++g) {
    const ExpectedGroup& expected = kExpectedInitOrder[g];
    EXPECT_EQ(groups[g].number, expected.number) << "group " << g << " of the sequence";
    // Whole lists are compared, so a missing, extra or swapped row shows up in one failure. With
    // the last two rows of group 4 exchanged, the actual list would read dsm_dak_client_init,
    // pym_user_init, msgr_user_init.
    std::vector<std::string> expected_names, actual_names;
    for (const ExpectedStep& step : expected.steps) expected_names.push_back(step.name);
    for (tp::startup::InitStep step : groups[g].steps) {
      // A row that the expected order does not know gets a placeholder name, which can match no
      // expected entry and so fails the comparison.
      const auto it = names.find(step);
      actual_names.push_back(it != names.end() ? it->second : "(not in kExpectedInitOrder)");
    }
    EXPECT_EQ(actual_names, expected_names) << "init order of group " << int{expected.number};
  }
}

// What the stand-in's start code does before the domain's entry.
void start_like_the_kernel() {
  tp::sim::install_root_domain();
  const auto image = reinterpret_cast<uintptr_t>(tp_default_config_image().data());
  // One image serves for both arguments.
  tp::sim::set_config_images(image, image);
  tp::sim::set_process_attr(tp::config::kDomainProcessName, 5);
  // A failed ASSERT leaves only this helper; the calling test records the failure but goes on.
  ASSERT_EQ(devtree_user_pd_init(), 0);
}

TEST(InitGroups, StartupSignalsEightHandshakesAndMarksInitGroups) {
  start_like_the_kernel();
  // Read after the preparation and just before start-up, so the difference covers the start-up
  // alone.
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
  // An absolute count, unlike the handshakes above: it expects that no earlier start-up has
  // signalled the name in this process.
  EXPECT_EQ(rcevt_get_count_name("initgroups"), 1u);
  for (timer_group_type* group : {&rce_table.rcecb_guard_group, &rce_table.rcesn_guard_group}) {
    const auto state = tp::sim::timers_driver().find_group(group);
    // Must hold before the state is dereferenced in the next check.
    ASSERT_TRUE(state.has_value()) << "group 1 sets up both run-control guard groups";
    EXPECT_TRUE(state->deferrable && state->enabled);
  }
}

TEST(InitGroups, GroupOneBringsUpTheServiceRegistryMonitor) {
  start_like_the_kernel();
  tidepool_start_services();

  // No wait is needed: the monitor's nodes are expected to exist as soon as start-up returns.
  servreg_mon_node* domain = servreg_monitor_find("zel/modem/tidepool");
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(servreg_get_service_state(domain), SERVREG_UP);
  EXPECT_EQ(domain->synchronous, 1) << "the domain's own changes wait for acknowledgements";
  servreg_mon_node* service = servreg_monitor_find("zel/modem/tidepool/tms/servreg");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(servreg_get_service_state(service), SERVREG_UP);
  EXPECT_EQ(service->synchronous, 0);
}

TEST(InitGroups, GroupOneReachesTheLocatorAndTakesItsAckTimeout) {
  start_like_the_kernel();
  // Started before the services, so that the locator is already there when group 1 begins to look
  // for it.
  tp::sim::start_locator_peer();
  tidepool_start_services();
  // The locator's answer may arrive after start-up has returned, so the new time-out is polled
  // for.
  EXPECT_TRUE(tp::testing::wait_until("the locator's time-out is taken",
                                      [] { return servreg_ack_timeout_s.load() == 30; }));
  EXPECT_EQ(servreg_loc_get_state(), SERVREG_UP);
}

TEST(InitGroups, TheEntryNamesTheDomainAndTheWatchdogOutlivesStartup) {
  start_like_the_kernel();
  // Switched on before the thread starts, because tidepool_main opens the procinfo device ahead of
  // the init groups and that open has to be in the log.
  tp::sim::enable_call_log(true);
  // The entry never returns: its thread stays blocked for the rest of the test.
  std::thread([] { tidepool_main(); }).detach();
  // "initgroups" is signalled after the last group, so once this wait succeeds every init function
  // has returned and the checks below may look at their results.
  ASSERT_TRUE(tp::testing::wait_until("start-up signals initgroups",
                                      [] { return rcevt_get_count_name("initgroups") == 1; }));

  EXPECT_EQ(tp::sim::procinfo_text(PROCINFO_KIND_DOMAIN_NAME), "zel/modem/tidepool");
  // procinfo_dak_client_init runs twice, first in tidepool_main to set the domain name and again
  // as a row of group 1. The second call must not open the device again.
  size_t procinfo_opens = 0;
  for (const auto& call : tp::sim::call_log()) {
    if (call.path == PROCINFO_DEVICE_PATH && call.method == DAK_METHOD_OPEN) ++procinfo_opens;
  }
  EXPECT_EQ(procinfo_opens, 1u) << "group 1 opens the device no second time";
  EXPECT_EQ(timer_is_active(&startup_grace_timer), 0) << "initgroups ends the grace period";
  EXPECT_TRUE(tp::sim::pd_dump_last_open().has_value());
  // The reader runs on a thread of its own and may reach its device later than the signal.
  EXPECT_TRUE(tp::testing::wait_until("smlworker reads its device",
                                      [] { return tp::sim::sys_m_listen_reader_waiting(); }));
}

TEST(InitGroups, GroupOneStartsTheResourceGraphWithBothWorkLoops) {
  start_like_the_kernel();
  tidepool_start_services();

  EXPECT_NE(npa_graph.log, nullptr) << "the framework has started";
  // The queues show that the work loops were set up; the resources below are then looked up by
  // name, and a missing one is named in the failure.
  ASSERT_NE(npa_graph.event_queue, nullptr);
  ASSERT_NE(npa_graph.request_queue, nullptr);
  for (const char* name : {"/dev/null", "/core/mutex/lockless_mode", "/npa/in_stm"}) {
    EXPECT_NE(npa_find_defined_resource(name), nullptr) << name;
  }
}

TEST(InitGroups, OpensThePeripheralDevicesInGroupOrderAndSetsTheOemServiceUp) {
  start_like_the_kernel();
  tp::sim::enable_call_log(true);
  tidepool_start_services();

  // Listed in the order of the init rows, from group 1 through to the secure-boot client in group
  // 8.
  const std::vector<std::string> peripheral = {
      "/dev/glink",          "/dev/rcecpd",     "/dev/dhms",
      "/dev/efs_dak_driver", "/dev/mcs/mtrace", "/dev/core/memory/dsm",
      "/dev/mcs/msgr",       "/dev/utils/pym",  "secboot_dak"};
  std::vector<std::string> opened;
  // The log also holds other methods and other devices, so only opens of the listed paths are
  // kept. Repeats are kept too: a device opened twice makes the lists differ.
  for (const tp::sim::CallRecord& call : tp::sim::call_log()) {
    if (call.method != DAK_METHOD_OPEN) continue;
    if (std::find(peripheral.begin(), peripheral.end(), call.path) != peripheral.end()) {
      opened.push_back(call.path);
    }
  }
  EXPECT_EQ(opened, peripheral);
  // The service is registered on the start-up thread, inside tidepool_init, so it can be checked
  // without waiting.
  servreg_mon_node* service = servreg_monitor_find("zel/modem/tidepool/tidepool/srv1");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(servreg_get_service_state(service), SERVREG_UP);
  tp::sim::enable_call_log(false);
}

}  // namespace
