// The locator client's connection: connecting, announcing the locator,
// losing the server and connecting again, and indications.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "health/servreg/servreg_locator_test_fixture.h"

namespace {

using tp::servreg::locator_client;
using tp::servreg::testing::LocatorTest;

// Drives the connection task through its life against a simulated peer: a first connection, a loss
// of the server, a port closed by the router, and an indication. The task runs on its own thread,
// so the tests wait for a state or a log message before they check what follows from it.
// Connections are counted by the run-control event, which is signalled once for each.
class ServregLocatorClient : public LocatorTest {};

TEST_F(ServregLocatorClient, ConnectsAndAnnouncesTheLocator) {
  EXPECT_EQ(servreg_loc_get_state(), SERVREG_UNINIT);
  connect();
  EXPECT_EQ(servreg_loc_get_state(), SERVREG_UP);
  EXPECT_NE(locator_client.load(), 0U);
  EXPECT_EQ(rcevt_get_count_name(SERVREG_LOC_INIT_EVENT), 1U);
  const std::vector<uint32_t> ids = message_ids();
  for (uint32_t id : {0xF800C0A0, 0xF800C0C8, 0xF800C0D0}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << std::hex << id;
  }
  const uint32_t thread = velo_thread_get_id();
  EXPECT_EQ(servreg_loc_get_state(), SERVREG_UP);
  // The ring entry holds the event, the calling thread and the state returned, so this thread's id
  // singles out the calls made here.
  const auto entries = new_debug_entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      tp::servreg::DebugRing::Entry{SR_DBG_LOC_GET_STATE, thread, SERVREG_UP}),
            entries.end());
}

TEST_F(ServregLocatorClient, ReconnectsWhenTheServerReturns) {
  connect();
  peer().leave();
  // The task zeroes the client handle before it sets this state, so the check for 0 below cannot
  // run too early.
  ASSERT_TRUE(wait_for_state(SERVREG_UNINIT));
  ASSERT_TRUE(wait_for_message(0xF800C0A8)) << "the client is released";
  EXPECT_TRUE(wait_for_message(0xF800C090)) << "the error callback ran";
  EXPECT_EQ(locator_client.load(), 0U);

  peer().start();
  ASSERT_TRUE(wait_for_state(SERVREG_UP));
  // The event is signalled before the state turns to SERVREG_UP, so the count is already final
  // here: one for each of the two connections.
  EXPECT_EQ(rcevt_get_count_name(SERVREG_LOC_INIT_EVENT), 2U);
  EXPECT_TRUE(wait_for_message(0xF800C0D0, 2));
}

TEST_F(ServregLocatorClient, ReconnectsWhenTheRouterClosesItsPort) {
  connect();
  // The client's port is the domain's newest open one.
  uint32_t port = 0;
  for (const auto& info : tp::sim::ipc_router_driver().domain_ports()) {
    // The highest number among the open ports is taken as the newest; 0 left over means that none
    // was open.
    if (!info.closed) port = std::max(port, info.address.port);
  }
  ASSERT_NE(port, 0U);
  tp::sim::ipc_router_driver().close_domain_port(port);
  EXPECT_TRUE(wait_for_message(0xF800C090)) << "the error callback ran";
  ASSERT_TRUE(wait_for_message(0xF800C0A8)) << "the client is released";
  // The state alone would not do: it may still be SERVREG_UP from before the loss. The second
  // connected message proves that the task went all the way round.
  ASSERT_TRUE(wait_for_message(0xF800C0D0, 2)) << "and connected again";
  ASSERT_TRUE(wait_for_state(SERVREG_UP));
  EXPECT_EQ(rcevt_get_count_name(SERVREG_LOC_INIT_EVENT), 2U);
  EXPECT_NE(locator_client.load(), 0U);
}

TEST_F(ServregLocatorClient, IndicationsAreDecodedAndDropped) {
  connect();
  // The peer answers whoever asked last: ask once.
  servloc_get_domain_list_req req{};
  std::strcpy(req.service_name, "tms/servreg");
  servloc_get_domain_list_resp resp{};
  ASSERT_EQ(wecl_request_sync(locator_client, SERVLOC_MSG_GET_DOMAIN_LIST, &req, sizeof req,
                              &resp, sizeof resp, 0),
            0);
  ASSERT_TRUE(peer().send_database_updated());
  ASSERT_TRUE(wait_for_message(0xF800C0D8));
  for (const auto& m : messages()) {
    if (m.id != 0xF800C0D8) continue;
    // The arguments are the client handle, the message id 0x23 and the response time, which the
    // callback logs as a constant 0.
    EXPECT_EQ(m.args, (std::vector<uint32_t>{locator_client.load(), 0x23, 0}));
  }
  const std::vector<uint32_t> ids = message_ids();
  for (uint32_t error : {0xF800E188, 0xF800E190, 0xF800E198}) {
    EXPECT_EQ(std::find(ids.begin(), ids.end(), error), ids.end()) << std::hex << error;
  }
  EXPECT_EQ(servreg_loc_get_state(), SERVREG_UP) << "no effect";
}

}  // namespace
