// The acknowledgement time-out from the locator: which "tms/servreg" entry
// gives it, that it is fetched once, and that changes then wait for it.
#include <gtest/gtest.h>

#include <string>

#include "health/servreg/servreg_locator_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using tp::servreg::DebugRing;
using tp::servreg::locator_debug_ring;
using tp::servreg::testing::LocatorTest;
using tp::sim::LocatorDomain;
using tp::testing::wait_until;

// Publishes "tms/servreg" entries on a simulated locator, connects, and checks which time-out
// servreg_ack_timeout_s ends up with. The availability callback posts the fetch to the generic
// callback task and then deregisters itself, so tests that count or repeat fetches drain that task
// before they look. Entries must be published before connecting, since the fetch reads them once.
// The last test carries the fetched value through to a change that nobody acknowledges.
constexpr char kTimeoutService[] = "tms/servreg";

struct TimeoutCase {
  const char* name;
  std::vector<LocatorDomain> published;
  // The time-out expected afterwards; 10 stands for the value in force before the fetch, kept when
  // no entry supplies another.
  uint32_t seconds;
  uint32_t message;  // the line the fetch ends with
};

class ServregAckFetch : public LocatorTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ServregAckFetch, TimeoutFromTheLocator) {
  const TimeoutCase& c = GetParam();
  peer().publish(kTimeoutService, c.published);
  connect();
  EXPECT_EQ(servreg_ack_timeout_s.load(), c.seconds);
  EXPECT_TRUE(wait_for_message(c.message)) << std::hex << c.message;
}

// Only an entry of instance 180 with the root_pd part counts. The first case lists a root_pd of
// instance 74 ahead of it, which must be passed over. A search that finds nothing still ends with
// the time-out's own line; an empty list returns earlier with an error line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServregAckFetch,
    ::testing::Values(
        TimeoutCase{"RootDomainOfTheLocalInstance",
                    {{"zel/adsp/root_pd", 74, 20}, {"zel/modem/root_pd", 180, 30}},
                    30,
                    0xF800C160},
        TimeoutCase{"AnotherInstance", {{"zel/modem/root_pd", 181, 30}}, 10, 0xF800C160},
        TimeoutCase{"AnotherDomainPart", {{"zel/modem/audio_pd", 180, 30}}, 10, 0xF800C160},
        TimeoutCase{"NoServiceData", {{"zel/modem/root_pd", 180, std::nullopt}}, 10, 0xF800C160},
        // A countdown from 0 would never end.
        TimeoutCase{"ServiceData0", {{"zel/modem/root_pd", 180, 0}}, 10, 0xF800C160},
        TimeoutCase{"NoEntries", {}, 10, 0xF800E328}),
    tp::testing::CaseName());

TEST_F(LocatorTest, WithoutTheLocatorTheTimeoutStays) {
  // Called directly with no locator connected, so the domain list request fails and the search is
  // never entered.
  servreg_fetch_ack_timeout(0);
  EXPECT_TRUE(wait_for_message(0xF800E320));
  EXPECT_EQ(servreg_ack_timeout_s.load(), SERVREG_DEFAULT_ACK_TIMEOUT_S);
}

TEST_F(LocatorTest, TheTimeoutIsFetchedOnce) {
  peer().publish(kTimeoutService, {{"zel/modem/root_pd", 180, 30}});
  connect();
  peer().leave();
  ASSERT_TRUE(wait_for_state(SERVREG_UNINIT));
  peer().start();
  ASSERT_TRUE(wait_for_state(SERVREG_UP));
  // Two counts prove that the reconnection was announced, so a single request below cannot come
  // from a missed event.
  ASSERT_EQ(rcevt_get_count_name(SERVREG_LOC_INIT_EVENT), 2U);
  // Whatever the reconnection might have posted has run.
  ASSERT_TRUE(drain_generic_callbacks());
  EXPECT_EQ(peer().requests().size(), 1U);
}

TEST_F(LocatorTest, FetchesRunWhileTheLocatorLeavesAndReturns) {
  std::vector<LocatorDomain> many;
  // Instances 0 to 39 and parts such as pd7 never match 180 and root_pd, so the default must
  // survive whether a fetch completes or is cut short.
  for (uint32_t i = 0; i < 40; ++i) many.push_back({"zel/modem/pd" + std::to_string(i), i, 5});
  peer().publish(kTimeoutService, many);
  // With 3 entries a page, 40 entries need 14 pages, which gives the locator time to leave in the
  // middle of a fetch.
  peer().set_page_size(3);
  connect();
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    gen_cb_ctxt_post(servreg_fetch_ack_timeout, 0);
    gen_cb_ctxt_post(servreg_fetch_ack_timeout, 0);
    peer().leave();
    ASSERT_TRUE(wait_for_state(SERVREG_UNINIT));
    peer().start();
    ASSERT_TRUE(wait_for_state(SERVREG_UP));
  }
  ASSERT_TRUE(drain_generic_callbacks()) << "every fetch ends";
  EXPECT_EQ(servreg_ack_timeout_s.load(), SERVREG_DEFAULT_ACK_TIMEOUT_S);
}

// A synchronous node with one silent listener, on the locator's time-out.
TEST_F(LocatorTest, ASilentListenerEndsTheDomainAfterTheLocatorsTimeout) {
  peer().publish(kTimeoutService, {{"zel/modem/root_pd", 180, 30}});
  connect();
  ASSERT_EQ(servreg_ack_timeout_s.load(), 30U);

  velo_signal signal{};
  velo_signal_init(&signal);
  const servreg_signal_type record{&signal, 0x1};
  servreg_mon_node* node = servreg_alloc_monitor_handle("zel/modem/audio_pd", nullptr);
  ASSERT_EQ(servreg_set_synchronous(node), 0);
  // The listener must be there before the state is set: a change sent to nobody is dropped at once
  // and would start no countdown.
  ASSERT_EQ(servreg_register_listener(node, SERVREG_LISTENER_SIGNAL, &record), 0);
  ASSERT_EQ(servreg_set_state(node, SERVREG_UP), 0);
  const auto one_check = [] {
    // The mark is taken before the clock moves, so entries written quickly are not missed. Adding
    // kEntries before the modulo handles the ring's wrap: from the last slot to slot 1 counts as
    // 2.
    const uint32_t mark = locator_debug_ring().next_slot();
    tp::sim::clock_advance(VELO_TICKS_PER_SECOND);
    ASSERT_TRUE(wait_until("the check writes its two locator entries", [mark] {
      return (locator_debug_ring().next_slot() + DebugRing::kEntries - mark) %
                 DebugRing::kEntries >= 2;
    }));
  };
  // Seconds 1 to 29 must pass without harm; the 30th check is the one that ends the domain.
  for (int second = 1; second < 30; ++second) one_check();
  EXPECT_CRASH(one_check(), {.file = "servreg_monitor",
                             .text = "Servreg ack timedout. Check coredump.err.aux_msg",
                             .aux = "Servreg ack timedout:zel/modem/audio_pd:State:0x1fffffff"});
}

}  // namespace
