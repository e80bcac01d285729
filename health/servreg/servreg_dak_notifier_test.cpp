// The notifier: root clients at start-up and later, remote listeners and
// the root's replays of remote changes, acknowledgements both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "health/servreg/servreg_dak_test_fixture.h"
#include "health/servreg/servreg_monitor_table.h"
#include "platform/testing/case_name.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using tp::servreg::testing::kLocalDomain;
using tp::servreg::testing::ServregDakTest;
using tp::sim::ServnotifCall;
using tp::testing::wait_until;

// Runs the notifier's own worker and signal tasks against a simulated root. A test queues a notice
// at the root, waits until the recorded driver calls show that the worker has fetched it, then
// waits for quiet() before it looks at nodes and lists. The second wait matters because a fetch is
// recorded before the worker has acted on what it fetched. The fixtures derived from
// ServregDakTest start the notifier and prepare one node, remote or local, which their tests then
// take through changes, acknowledgements and release.
constexpr char kServiceName[] = "zel/modem/tidepool/tms/servreg";
// Another subsystem's domain: remote, through the root.
constexpr char kRemote[] = "zel/adsp/root_pd";
constexpr uint32_t kRemoteId = 5;

// The count over the whole test so far, so waits compare it either with an absolute number or with
// a count taken beforehand.
size_t calls_of(uint32_t method) {
  return tp::sim::servnotif_calls(method).size();
}

TEST_F(ServregDakTest, StartUpRegistersTheRootClientsTheRootKnows) {
  tp::sim::servnotif_add_startup_root_client(kLocalDomain, 1);
  tp::sim::servnotif_add_startup_root_client(kServiceName, 2);
  start_notifier();

  // The ids are read back from the nodes, so the expectation below does not depend on which ids
  // start-up handed out.
  const int32_t domain_id = servreg_get_transaction_id(servreg_monitor_find(kLocalDomain));
  const int32_t service_id = servreg_get_transaction_id(servreg_monitor_find(kServiceName));
  // The calls alternate because each client is registered, and its state sent, before the next one
  // is asked for. The last request brings id 0, which ends the loop without a registration.
  EXPECT_THAT(tp::sim::servnotif_calls(),
              ElementsAre(ServnotifCall{SERVREG_DAK_METHOD_NEXT_ROOT_CLIENT, kLocalDomain, 1},
                          ServnotifCall{SERVREG_DAK_METHOD_SEND_ROOT_CLIENT_STATE, kLocalDomain,
                                        SERVREG_UP, static_cast<uint32_t>(domain_id), 1},
                          ServnotifCall{SERVREG_DAK_METHOD_NEXT_ROOT_CLIENT, kServiceName, 2},
                          ServnotifCall{SERVREG_DAK_METHOD_SEND_ROOT_CLIENT_STATE, kServiceName,
                                        SERVREG_UP, static_cast<uint32_t>(service_id), 2},
                          ServnotifCall{SERVREG_DAK_METHOD_NEXT_ROOT_CLIENT, "", 0}));
  EXPECT_EQ(list_length(&servreg_dak_root_client_list), 2u);
  servreg_mon_node* domain = servreg_monitor_find(kLocalDomain);
  EXPECT_EQ(domain->listener_ref_count, 1u) << "the notifier listens for the root client";
  EXPECT_EQ(domain->ref_count, 3u) << "start-up's, the root's handle and its entry's";
}

TEST_F(ServregDakTest, TwoListenersOfARemoteServiceMakeOneRegistration) {
  start_notifier();
  // Set before anyone listens: the first listener's registration is what brings the root's state
  // UP and id 7 to the node.
  tp::sim::servnotif_set_remote(kRemote, kRemoteId, SERVREG_UP, 7);
  servreg_mon_node* node = servreg_alloc_monitor_handle(kRemote, nullptr);
  velo_signal other;
  velo_signal_init(&other);
  // A record with a signal of its own makes this a second listener, distinct from the fixture's
  // record_.
  const servreg_signal_type other_record{&other, 0x1};

  ASSERT_EQ(listen(node), 0);
  ASSERT_EQ(servreg_register_listener(node, SERVREG_LISTENER_SIGNAL, &other_record), 0);
  // The second listener only adds to the local count; the root still sees one registration.
  EXPECT_EQ(calls_of(SERVREG_DAK_METHOD_REG_REMOTE), 1u);
  EXPECT_THAT(runtime_lines(), Contains("%s:%d:Proxy client already registered via DAK"));
  EXPECT_EQ(servreg_get_service_state(node), SERVREG_UP) << "the root's state";
  EXPECT_EQ(servreg_get_transaction_id(node), 7);
  EXPECT_EQ(node->synchronous, 1);
  EXPECT_EQ(list_length(&servreg_dak_remote_state_list), 1u);

  // One listener remains after this, so the root must not be told yet. Only when the last one
  // leaves does the deregistration go out and the notifier's entry disappear.
  EXPECT_EQ(servreg_deregister_listener(node, SERVREG_LISTENER_SIGNAL, &other_record), 0);
  EXPECT_EQ(calls_of(SERVREG_DAK_METHOD_DEREG_REMOTE), 0u);
  EXPECT_EQ(stop_listening(node), 0);
  EXPECT_EQ(tp::sim::servnotif_calls(SERVREG_DAK_METHOD_DEREG_REMOTE),
            (std::vector<ServnotifCall>{{SERVREG_DAK_METHOD_DEREG_REMOTE, kRemote}}));
  EXPECT_EQ(list_length(&servreg_dak_remote_state_list), 0u);
  EXPECT_EQ(node->synchronous, 0);
  // The entry went with the last listener, so giving up the handle has nothing to release at the
  // root.
  EXPECT_EQ(servreg_free_monitor_handle(node), 0);
  EXPECT_EQ(calls_of(SERVREG_DAK_METHOD_FREE_REMOTE_HANDLE), 0u) << "nothing left at the root";
  velo_signal_destroy(&other);
}

TEST_F(ServregDakTest, ANodeFreedWhileRegisteredReleasesTheService) {
  start_notifier();
  servreg_mon_node* node = servreg_alloc_monitor_handle(kRemote, nullptr);
  ASSERT_EQ(listen(node), 0);
  // The listener is still registered here, so the free itself has to release the service at the
  // root. The node is gone afterwards, and only the root's calls and the list are examined.
  EXPECT_EQ(servreg_free_monitor_handle(node), 0);
  EXPECT_EQ(tp::sim::servnotif_calls(SERVREG_DAK_METHOD_FREE_REMOTE_HANDLE),
            (std::vector<ServnotifCall>{{SERVREG_DAK_METHOD_FREE_REMOTE_HANDLE, kRemote}}));
  EXPECT_EQ(list_length(&servreg_dak_remote_state_list), 0u) << "no entry outlives its node";
}

// A remote node with the test's listener, UP at the root with id 7.
class ServregDakRemote : public ServregDakTest {
 protected:
  // The order counts: the base installs the driver that start_notifier() opens, and the root's
  // state is in place before listen() fetches it. Listening also makes the node synchronous, which
  // is why changes in these tests stay pending until acknowledged.
  void SetUp() override {
    ServregDakTest::SetUp();
    start_notifier();
    tp::sim::servnotif_set_remote(kRemote, kRemoteId, SERVREG_UP, 7);
    node_ = servreg_alloc_monitor_handle(kRemote, nullptr);
    ASSERT_EQ(listen(node_), 0);
  }

  // Queues a change at the root and waits until the worker has served it.
  void root_changes(uint32_t state, int32_t txn) {
    // Counted before the change is queued; the worker could otherwise fetch it first, and the wait
    // would look for one fetch too many.
    const size_t before = calls_of(SERVREG_DAK_METHOD_GET_REMOTE_STATE);
    tp::sim::servnotif_remote_change(kRemoteId, state, txn);
    ASSERT_TRUE(wait_until("the worker fetches the change", [&] {
      return calls_of(SERVREG_DAK_METHOD_GET_REMOTE_STATE) == before + 1;
    }));
    // The fetch is counted before the worker has applied the change, so the node may be examined
    // only once the tasks wait again.
    ASSERT_TRUE(quiet());
  }

  // The oldest change still waiting for its acknowledgement, or null. The node lock covers only
  // the peek, so callers just compare the result with null.
  servreg_pending_change* in_flight() {
    tp::servreg::NodeLock lock(node_);
    return reinterpret_cast<servreg_pending_change*>(q_peek(node_->pending_queue));
  }

  servreg_mon_node* node_ = nullptr;
};

TEST_F(ServregDakRemote, AnAllowedChangeAppliesWithTheRootsId) {
  // UP to DOWN is an allowed transition: the worker sets the id to 11, and setting the state
  // advances it to 12.
  root_changes(SERVREG_DOWN, 12);
  EXPECT_EQ(servreg_get_service_state(node_), SERVREG_DOWN);
  EXPECT_EQ(servreg_get_transaction_id(node_), 12);
  EXPECT_EQ(velo_signal_get(&signal_) & 0x1, 0x1u) << "the local listener is woken";

  // Acknowledging with the change's own id completes it locally and passes the same id on to the
  // root.
  EXPECT_EQ(servreg_set_ack(node_, 12), 0);
  EXPECT_EQ(tp::sim::servnotif_calls(SERVREG_DAK_METHOD_REMOTE_ACK),
            (std::vector<ServnotifCall>{{SERVREG_DAK_METHOD_REMOTE_ACK, kRemote, 12}}));
  EXPECT_EQ(in_flight(), nullptr);
}

TEST_F(ServregDakRemote, ARefusedChangeOnlyAlignsTheId) {
  // The node is UP already, so the transition check refuses the change. The worker then stores 12
  // directly, without the step through 11, and queues nothing.
  root_changes(SERVREG_UP, 12);
  EXPECT_EQ(servreg_get_service_state(node_), SERVREG_UP);
  EXPECT_EQ(servreg_get_transaction_id(node_), 12);
  EXPECT_EQ(in_flight(), nullptr);
}

TEST_F(ServregDakRemote, AReplayDuringAChangeInFlightMovesTheIdBehindIt) {
  root_changes(SERVREG_DOWN, 12);
  ASSERT_NE(in_flight(), nullptr) << "DOWN waits for the listener";
  // The root's next change arrives first: the id moves to the root's - 1
  // and the change queues behind DOWN.
  root_changes(SERVREG_UP, 20);
  // The worker stored 20 - 1 = 19. The step to 20 comes with the state change, which is still
  // queued.
  EXPECT_EQ(servreg_get_transaction_id(node_), 19);
  EXPECT_EQ(servreg_get_service_state(node_), SERVREG_DOWN);
  // DOWN, still unacknowledged, and UP behind it.
  EXPECT_EQ(node_->pending_queue->cnt, 2);
}

TEST_F(ServregDakRemote, AChangeIsAppliedBeforeTheAckOfTheSameWakeUp) {
  // Work is held back so that the change and the acknowledgement reach the worker together. It
  // serves bit 0x1 before 0x4; the other way round, the acknowledgement would find no change and
  // DOWN would stay pending.
  tp::sim::servnotif_hold_work(true);
  tp::sim::servnotif_remote_change(kRemoteId, SERVREG_DOWN, 12);
  tp::sim::servnotif_root_ack(kRemote, 12);
  tp::sim::servnotif_hold_work(false);
  ASSERT_TRUE(wait_until("the worker fetches the ack",
                         [] { return calls_of(SERVREG_DAK_METHOD_GET_ACK) == 1; }));
  ASSERT_TRUE(quiet());
  EXPECT_EQ(servreg_get_service_state(node_), SERVREG_DOWN);
  EXPECT_EQ(in_flight(), nullptr) << "the ack found the change it acknowledges";
  // An acknowledgement fetched by the worker takes the same path as a local one, so it too is
  // passed to the root, once.
  EXPECT_EQ(calls_of(SERVREG_DAK_METHOD_REMOTE_ACK), 1u);
}

TEST_F(ServregDakTest, ARefusedRemoteRegistrationIsUndone) {
  start_notifier();
  servreg_mon_node* node = servreg_alloc_monitor_handle(kRemote, nullptr);
  // Only the registration call fails, so the local listener has been added by then and must be
  // taken back. The caller sees -1, not the driver's own code.
  tp::sim::fail_method(SERVREG_DAK_DEVICE_PATH, SERVREG_DAK_METHOD_REG_REMOTE, -5);
  EXPECT_EQ(listen(node), -1);
  EXPECT_EQ(node->listener_ref_count, 0u);
  EXPECT_EQ(rcesn_count_observers_handle(node->rcesn_handle), 0u);
  EXPECT_EQ(list_length(&servreg_dak_remote_state_list), 0u);
  EXPECT_THAT(runtime_lines(), Contains("%s:%d:ERR:DAK register for remote listener failed"));
}

// A root client announced after start-up on a local service of the domain.
class ServregDakRootClient : public ServregDakTest {
 protected:
  static constexpr char kName[] = "zel/modem/tidepool/tidepool/srv9";
  static constexpr uint32_t kId = 9;

  void SetUp() override {
    ServregDakTest::SetUp();
    start_notifier();
    tp::sim::servnotif_new_root_client(kName, kId);
    // Sending the state comes near the end of the registration, after the listener and the list
    // entry are in place.
    ASSERT_TRUE(wait_until("the notifier reports the new root client", [] {
      return calls_of(SERVREG_DAK_METHOD_SEND_ROOT_CLIENT_STATE) == 1;
    }));
    ASSERT_TRUE(quiet());
    // A lookup takes no reference: the node lives by the root's handle and the notifier entry's
    // reference, and node_ is valid only while one of them remains.
    node_ = servreg_monitor_find(kName);
    ASSERT_NE(node_, nullptr);
  }

  servreg_mon_node* node_ = nullptr;
};

TEST_F(ServregDakRootClient, IsListenedToAndReportedOnce) {
  // The service was created by this registration and nobody has set its state, hence
  // SERVREG_UNINIT with transaction id 0.
  EXPECT_EQ(tp::sim::servnotif_calls(SERVREG_DAK_METHOD_SEND_ROOT_CLIENT_STATE),
            (std::vector<ServnotifCall>{
                {SERVREG_DAK_METHOD_SEND_ROOT_CLIENT_STATE, kName, SERVREG_UNINIT, 0, kId}}));
  EXPECT_EQ(node_->listener_ref_count, 1u);

  // The change wakes the signal task, which finds UP where the entry's last state is
  // SERVREG_UNINIT and reports it.
  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  ASSERT_TRUE(wait_until("the change is reported",
                         [] { return calls_of(SERVREG_DAK_METHOD_SEND_STATE) == 1; }));
  ASSERT_TRUE(quiet());
  // A wake-up without a change reports nothing.
  velo_signal_set(&servreg_dak_signal, SERVREG_DAK_SIG_STATE_CHANGE);
  // quiet() also waits for the bit to be cleared, so the signal task has taken this wake-up before
  // the calls are counted.
  ASSERT_TRUE(quiet());
  EXPECT_EQ(tp::sim::servnotif_calls(SERVREG_DAK_METHOD_SEND_STATE),
            (std::vector<ServnotifCall>{{SERVREG_DAK_METHOD_SEND_STATE, kName, kId, SERVREG_UP}}));
  // Proves that the signal task did walk the list a second time; without it, a single report could
  // also mean that the wake-up was missed.
  EXPECT_THAT(new_debug_entries(),
              Contains(tp::servreg::DebugRing::Entry{SR_DBG_ROOT_CLIENT_UNCHANGED, word(node_),
                                                     SERVREG_UP}));
}

TEST_F(ServregDakRootClient, ItsAckFromTheRootIsCounted) {
  // Makes the change wait for an acknowledgement, so that there is something for the root's one to
  // complete.
  servreg_set_synchronous(node_);
  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  // Read after the state was set, since the acknowledgement must carry the id of that change.
  const int32_t id = servreg_get_transaction_id(node_);
  tp::sim::servnotif_root_ack(kName, id);
  ASSERT_TRUE(wait_until("the worker fetches the ack",
                         [] { return calls_of(SERVREG_DAK_METHOD_GET_ACK) == 1; }));
  ASSERT_TRUE(quiet());
  tp::servreg::NodeLock lock(node_);
  EXPECT_EQ(q_peek(node_->pending_queue), nullptr);
}

struct NoticeOrder {
  const char* name;
  bool deletion_first;  // 0x8 (deleted root client) before 0x10 (freed handle)
};

// Each notice is served to its end before the next is queued. In a shared wake-up the worker takes
// 0x8 before 0x10 whatever the order of queuing, and the second case would never be tried.
class ServregDakRootClientGoes : public ServregDakRootClient,
                                 public ::testing::WithParamInterface<NoticeOrder> {
 protected:
  // The root's notice, served in a wake-up of its own.
  static void notice(bool deletion) {
    const uint32_t method = deletion ? SERVREG_DAK_METHOD_GET_DELETED_ROOT_CLIENT
                                     : SERVREG_DAK_METHOD_GET_FREED_HANDLE;
    const size_t before = calls_of(method);
    if (deletion) {
      tp::sim::servnotif_delete_root_client(kName);
    } else {
      tp::sim::servnotif_free_handle(kName);
    }
    ASSERT_TRUE(wait_until("the worker fetches the notice",
                           [&] { return calls_of(method) == before + 1; }));
    ASSERT_TRUE(quiet());
  }
};

TEST_P(ServregDakRootClientGoes, LeavesNothingBehindInEitherOrder) {
  notice(GetParam().deletion_first);
  // Registration left two references, the root's handle and the entry's own, and either notice
  // drops just one of them.
  ASSERT_EQ(servreg_monitor_find(kName), node_) << "the other notice still holds the node";
  // Only the deletion removes the listener and the list entry: both counts are 0 when it came
  // first, and still 1 after a freed handle alone.
  EXPECT_EQ(node_->listener_ref_count, GetParam().deletion_first ? 0u : 1u);
  EXPECT_EQ(list_length(&servreg_dak_root_client_list), GetParam().deletion_first ? 0u : 1u);
  notice(!GetParam().deletion_first);
  // The last reference is gone, so the node is looked up by name and node_ is no longer read.
  EXPECT_EQ(servreg_monitor_find(kName), nullptr);
  EXPECT_EQ(list_length(&servreg_dak_root_client_list), 0u);
  // Neither error line may appear: the later notice still found the node by its name.
  EXPECT_THAT(message_ids(), ::testing::Not(Contains(0xF800E398u)));
  EXPECT_THAT(message_ids(), ::testing::Not(Contains(0xF800E3A8u)));
}

INSTANTIATE_TEST_SUITE_P(Notices, ServregDakRootClientGoes,
                         ::testing::Values(NoticeOrder{"DeletionFirst", true},
                                           NoticeOrder{"FreedHandleFirst", false}),
                         tp::testing::CaseName());

TEST_F(ServregDakTest, AnUnknownNameFromTheRootIsReported) {
  start_notifier();
  tp::sim::servnotif_delete_root_client("zel/modem/tidepool/no/such");
  tp::sim::servnotif_free_handle("zel/modem/tidepool/no/such");
  // The two notices may share a wake-up or not, so both fetches are awaited.
  ASSERT_TRUE(wait_until("the worker fetches both", [] {
    return calls_of(SERVREG_DAK_METHOD_GET_FREED_HANDLE) == 1 &&
           calls_of(SERVREG_DAK_METHOD_GET_DELETED_ROOT_CLIENT) == 1;
  }));
  ASSERT_TRUE(quiet());
  // Each handler looks the name up, finds no node and logs its own line; neither creates a node
  // for the unknown name.
  EXPECT_THAT(message_ids(), Contains(0xF800E398u));
  EXPECT_THAT(message_ids(), Contains(0xF800E3A8u));
}

TEST_F(ServregDakTest, FreeingANotifierNodeChecksIt) {
  servreg_dak_notif_node* list = nullptr;
  servreg_mon_node* domain = servreg_monitor_find(kLocalDomain);
  servreg_dak_notif_node* node = servreg_dak_notif_node_alloc(&list, domain, 3);
  // The entry already on the list is returned instead of a second one being pushed.
  EXPECT_EQ(servreg_dak_notif_node_alloc(&list, domain, 4), node) << "one node per monitor node";
  EXPECT_EQ(node->last_state, SERVREG_UP);
  servreg_dak_notif_node* other_list = nullptr;
  // Zeroed, so its signature is not SERVREG_DAK_NOTIF_SIGNATURE and it is refused as invalid.
  servreg_dak_notif_node forged{};
  // A valid node tried on the wrong list is left intact, which the successful free further down
  // relies on.
  EXPECT_EQ(servreg_dak_notif_node_free(&other_list, node), -1) << "not on that list";
  EXPECT_EQ(servreg_dak_notif_node_free(&list, nullptr), -4);
  EXPECT_EQ(servreg_dak_notif_node_free(&list, &forged), -4);
  // Three calls failed but two lines are expected, so one of the refusals is silent.
  EXPECT_EQ(message_ids(), (std::vector<uint32_t>{0xF800E358, 0xF800E350}));
  EXPECT_EQ(servreg_dak_notif_node_free(&list, node), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(ServregDakTest, AFailingWaitBacksOffAndRecovers) {
  // Set before the notifier starts, so that the worker's very first waits fail and it has to go
  // through its back-off instead of ending.
  tp::sim::fail_method(SERVREG_DAK_DEVICE_PATH, SERVREG_DAK_METHOD_WAIT_EVENT, -1, 3);
  start_notifier();
  tp::sim::servnotif_new_root_client(kServiceName, 3);
  // The state can be sent only after a wait has succeeded again and its work bit was served.
  EXPECT_TRUE(wait_until("the worker serves the root again", [] {
    return calls_of(SERVREG_DAK_METHOD_SEND_ROOT_CLIENT_STATE) == 1;
  }));
}

}  // namespace
