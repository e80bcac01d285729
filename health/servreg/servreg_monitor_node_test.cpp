// Monitor nodes: sharing by name, release of the last reference, names and
// the start-up nodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "health/servreg/servreg_test_fixture.h"

namespace {

using ::testing::Contains;
using tp::servreg::DebugRing;
using tp::servreg::testing::kLocalDomain;

// Checks the life of nodes through the public calls: what start-up leaves in the table, how one
// name maps to one counted node, and when that node disappears. Names also decide the
// relationship, seen here as 5 for local, 6 for user-domain and 7 for remote. The debug ring shows
// which branch a creation or release took.
class ServregNode : public tp::servreg::testing::ServregTest {};

TEST_F(ServregNode, StartUpLeavesTheDomainUpAndSynchronousAndItsServiceUp) {
  servreg_mon_node* domain = servreg_monitor_find(kLocalDomain);
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(servreg_get_service_state(domain), SERVREG_UP);
  EXPECT_EQ(domain->synchronous, 1);
  // The id began at 0 and one applied change makes it 1; a change still waiting in the queue would
  // not show as UP above.
  EXPECT_EQ(domain->transaction_id, 1) << "the queued UP was applied at once";
  servreg_mon_node* service = servreg_monitor_find("zel/modem/tidepool/tms/servreg");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(servreg_get_service_state(service), SERVREG_UP);
  // Start-up sets the flag on the domain node only, so the service's UP was signalled directly,
  // without the queue.
  EXPECT_EQ(service->synchronous, 0);
  EXPECT_EQ(service->relationship, 5);
}

TEST_F(ServregNode, OneNameIsOneNodeUntilItsLastReferenceGoes) {
  constexpr char kName[] = "zel/modem/audio_pd";
  servreg_mon_node* first = servreg_alloc_monitor_handle(kName, nullptr);
  servreg_mon_node* second = servreg_alloc_monitor_handle(kName, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->ref_count, 2u);
  EXPECT_EQ(servreg_get_service_state(first), SERVREG_UNINIT);
  EXPECT_EQ(first->early_down_id, -1);
  EXPECT_EQ(first->transaction_id, 0);
  // The last field is the reference count after each call: 1 on creation, 2 once shared.
  EXPECT_THAT(new_debug_entries(), ::testing::ElementsAre(DebugRing::Entry{0x3D, word(first), 1},
                                                          DebugRing::Entry{0x3E, word(first), 2}));

  EXPECT_EQ(servreg_free_monitor_handle(first), 0);
  EXPECT_EQ(servreg_monitor_find(kName), first) << "one reference is left";
  EXPECT_EQ(servreg_free_monitor_handle(first), 0);
  EXPECT_EQ(servreg_monitor_find(kName), nullptr);
  EXPECT_THAT(new_debug_entries(), Contains(DebugRing::Entry{0x21, 5, word(first)}));
  EXPECT_NE(rcesn_search_name("sr:zel/modem/audio_pd"), nullptr)
      << "run-control handles outlive the node";
}

TEST_F(ServregNode, ARemoteNodeIsFreedEvenWhenTheRootCannotReleaseIt) {
  servreg_mon_node* node = servreg_alloc_monitor_handle("zel/adsp/root_pd", nullptr);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->relationship, 7);
  EXPECT_EQ(servreg_free_monitor_handle(node), 0);
  EXPECT_EQ(servreg_monitor_find("zel/adsp/root_pd"), nullptr);
  const auto entries = new_debug_entries();
  EXPECT_THAT(entries, Contains(DebugRing::Entry{0x22, 7, word(node)}));
  // This is the failure entry: no root driver is installed in this test, so the release there
  // fails, yet the node has already left the table.
  EXPECT_THAT(entries, Contains(DebugRing::Entry{0x57, 0, 0}));
}

// The domain has two slashes and the service one; the joining slash makes four.
TEST_F(ServregNode, DomainAndServiceJoinWithFourSlashes) {
  servreg_mon_node* node = servreg_alloc_monitor_handle("zel/modem/root_pd", "tms/servreg");
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->service_name, "zel/modem/root_pd/tms/servreg");
  EXPECT_EQ(node->relationship, 6);
  EXPECT_EQ(servreg_monitor_find("zel/modem/root_pd/tms/servreg"), node);
  EXPECT_EQ(rcesn_search_name("sr:zel/modem/root_pd/tms/servreg"), node->rcesn_handle);
}

TEST_F(ServregNode, BadNamesGiveNoNode) {
  // The first two have too few parts in the domain, with or without a service. An empty service is
  // refused, although a null one is accepted for a valid domain.
  const std::pair<const char*, const char*> bad[] = {
      {"zel/modem", nullptr}, {"zel/modem", "tms/servreg"}, {kLocalDomain, ""}, {nullptr, nullptr}};
  for (const auto& [domain, service] : bad) {
    EXPECT_EQ(servreg_alloc_monitor_handle(domain, service), nullptr);
  }
  EXPECT_EQ(message_ids(), std::vector<uint32_t>(4, 0xF800E1B0));
  EXPECT_THAT(runtime_lines(), Contains("%s:%d:ERR:Invalid domain and/or service name"));
}

}  // namespace
