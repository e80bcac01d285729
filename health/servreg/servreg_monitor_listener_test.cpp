// Monitor listeners: who is woken, who may deregister, and what the
// relationship of the service makes of the first and the last listener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>

#include "health/servreg/servreg_dak.h"
#include "health/servreg/servreg_dak_device.h"
#include "health/servreg/servreg_test_fixture.h"
#include "platform/rootdomain/servnotif.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using tp::servreg::DebugRing;
using tp::servreg::testing::kLocalDomain;
using tp::servreg::testing::ServregTest;

// Drives listener registration and removal on monitor nodes and checks four traces of each call:
// its result, the node's listener count, the observers on its run-control handle, and the debug
// and message ids. The fixture supplies one local node and one signal object; tests that need a
// remote or user-domain service allocate their own node. State changes go through
// servreg_set_state, so waking is tested along the same path that services use. The failure cases
// check that a refused registration leaves neither a count nor an observer behind.
constexpr uint32_t kBit = 0x4;

class ServregListener : public ServregTest {
 protected:
  // The base set-up runs first, then the node is allocated. Draining the debug ring afterwards
  // removes the entry that allocation writes, so a test can compare the ring with exactly its own
  // entries.
  void SetUp() override {
    ServregTest::SetUp();
    velo_signal_init(&signal_);
    node_ = servreg_alloc_monitor_handle("zel/modem/audio_pd", nullptr);
    ASSERT_NE(node_, nullptr);
    (void)new_debug_entries();
  }
  void TearDown() override {
    velo_signal_destroy(&signal_);
    ServregTest::TearDown();
  }

  velo_signal signal_{};
  const servreg_signal_type record_{&signal_, kBit};
  servreg_mon_node* node_ = nullptr;
};

// The node is local and not synchronous, so servreg_set_state signals the handle within the call
// and the bit can be read straight afterwards.
TEST_F(ServregListener, ASignalListenerWakesOnAChangeOnly) {
  ASSERT_EQ(servreg_register_listener(node_, SERVREG_LISTENER_SIGNAL, &record_), 0);
  EXPECT_EQ(node_->listener_ref_count, 1u);
  EXPECT_EQ(velo_signal_get(&signal_), 0u);

  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  // Clearing the bit here is what gives the next check its meaning: a bit left over from UP would
  // look like a second wake-up. The repeated UP goes directly to the handle because
  // servreg_set_state refuses UP to UP.
  EXPECT_EQ(velo_signal_clear(&signal_, kBit) & kBit, kBit) << "a change wakes the listener";
  (void)rcesn_signal_handle(node_->rcesn_handle, SERVREG_UP);
  EXPECT_EQ(velo_signal_get(&signal_), 0u) << "the same state again wakes nobody";
  ASSERT_EQ(servreg_set_state(node_, SERVREG_DOWN), 0);
  EXPECT_EQ(velo_signal_get(&signal_) & kBit, kBit);
}

TEST_F(ServregListener, ALocalServiceRegistersWithItsLine) {
  ASSERT_EQ(servreg_register_listener(node_, SERVREG_LISTENER_SIGNAL, &record_), 0);
  const uint32_t thread = velo_thread_get_id();
  // The start and end entries carry the node and the thread; the one between carries relationship
  // 5 and the node. The local branch adds no separate success entry, so there are exactly three.
  EXPECT_THAT(new_debug_entries(), ElementsAre(DebugRing::Entry{0x14, word(node_), thread},
                                               DebugRing::Entry{0x15, 5, word(node_)},
                                               DebugRing::Entry{0x19, word(node_), thread}));
  EXPECT_EQ(message_ids(), std::vector<uint32_t>{0xF800C0F0});
  EXPECT_THAT(runtime_lines(), Contains("%s:%d:Client registered for local service"));
}

TEST_F(ServregListener, ASignalListenerNeedsItsObject) {
  const servreg_signal_type no_object{nullptr, kBit};
  // Here an observer is built and the run-control handle refuses it; with a null record the call
  // stops before building one. Both answer -1 with the same message, and the count stays 0 because
  // it is raised only after the handle accepts the observer.
  EXPECT_EQ(servreg_register_listener(node_, SERVREG_LISTENER_SIGNAL, &no_object), -1);
  EXPECT_EQ(servreg_register_listener(node_, SERVREG_LISTENER_SIGNAL, nullptr), -1);
  EXPECT_EQ(message_ids(), std::vector<uint32_t>(2, 0xF800E210));
  EXPECT_EQ(node_->listener_ref_count, 0u);
}

TEST_F(ServregListener, ATaskListenerBelongsToItsTask) {
  std::atomic<int> step{0};
  // Starts at 1, which is not a success, so a task that gives up waiting before it deregisters
  // fails the final check.
  std::atomic<int32_t> own_result{1};
  servreg_mon_node* node = node_;
  tp::rce_test::BackgroundTask task([&] {
    // The null object does not matter: for a kind other than SERVREG_LISTENER_SIGNAL the observer
    // is built from the calling task and the mask.
    const servreg_signal_type record{nullptr, kBit};
    if (servreg_register_listener(node, 0x35, &record) != 0) return;
    step = 1;
    if (!tp::testing::wait_until("the test lets the task go on", [&] { return step.load() == 2; })) return;
    own_result = servreg_deregister_listener(node, 0x35, &record);
  });
  ASSERT_TRUE(tp::testing::wait_until("the task registers", [&] { return step.load() == 1; }));
  EXPECT_EQ(rcesn_count_observers_handle(node_->rcesn_handle), 1u);

  ASSERT_EQ(servreg_set_state(node_, SERVREG_UP), 0);
  EXPECT_EQ(pax_clear_sigs(task.tcb(), kBit) & kBit, kBit) << "the task is woken with its mask";
  const servreg_signal_type record{nullptr, kBit};
  // The record is equal, but the observer is made from whichever task calls, so this one matches
  // nothing on the handle.
  EXPECT_EQ(servreg_deregister_listener(node_, 0x35, &record), -1)
      << "another task cannot remove it";
  // Released only now, so that the foreign attempt above runs while the task is still registered.
  step = 2;
  task.join();
  EXPECT_EQ(own_result.load(), 0);
  EXPECT_EQ(node_->listener_ref_count, 0u);
}

TEST_F(ServregListener, AThreadWithoutATaskCannotListenAsATask) {
  int32_t result = 0;
  // join() orders the thread's write before the read of result, so a plain integer is enough.
  std::thread([&] {
    const servreg_signal_type record{nullptr, kBit};
    result = servreg_register_listener(node_, 0x35, &record);
  }).join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(message_ids(), std::vector<uint32_t>{0xF800E210});
}

// One refused registration: the name parts to allocate, the relationship the node must then have,
// and the debug id of the branch that handles it.
struct FailedRegistrationCase {
  const char* name;
  const char* domain;
  const char* service;
  uint8_t relationship;
  uint8_t debug_id;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FailedRegistrationCase& c, std::ostream* os) {
  *os << c.name;
}

// Relationship 7 takes the remote branch and 6 the user-domain one. The second node has a single
// listener, so its count of 1 is not above 1 and it also goes on to register at the root.
const FailedRegistrationCase kFailedRegistrations[] = {
    {"Remote", "zel/adsp/root_pd", nullptr, 7, 0x16},
    {"FirstUserDomain", "zel/modem/root_pd", "tms/servreg", 6, 0x17},
};

class ServregFailedRegistration : public ServregListener,
                                  public ::testing::WithParamInterface<FailedRegistrationCase> {};

TEST_P(ServregFailedRegistration, IsUndoneAndLeavesTheNodeSynchronous) {
  const FailedRegistrationCase& c = GetParam();
  // The root refuses the registration (any negative answer is a refusal).
  tp::sim::install_servnotif_driver();
  servreg_dak_init();
  tp::sim::fail_method(SERVREG_DAK_DEVICE_PATH, SERVREG_DAK_METHOD_REG_REMOTE, -5);
  servreg_mon_node* node = servreg_alloc_monitor_handle(c.domain, c.service);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->relationship, c.relationship);
  (void)new_debug_entries();
  // The driver's -5 does not come through: the call answers -1, which message 0xF800E228 below
  // carries as 0xFFFFFFFF.
  EXPECT_EQ(servreg_register_listener(node, SERVREG_LISTENER_SIGNAL, &record_), -1);
  EXPECT_EQ(node->listener_ref_count, 0u);
  EXPECT_EQ(rcesn_count_observers_handle(node->rcesn_handle), 0u) << "the observer is removed";
  EXPECT_EQ(node->synchronous, 1) << "the failed registration keeps the node synchronous";
  EXPECT_THAT(new_debug_entries(),
              Contains(DebugRing::Entry{c.debug_id, c.relationship, word(node)}));
  EXPECT_THAT(messages(), Contains(tp::tms::testing::Message{0xF800E370, {}}));
  EXPECT_THAT(messages(), Contains(tp::tms::testing::Message{0xF800E228, {0xFFFFFFFF}}));
  EXPECT_THAT(runtime_lines(),
              Contains("%s:%d:ERR:Client registration failed for remote/user service ret: %d"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ServregFailedRegistration,
                         ::testing::ValuesIn(kFailedRegistrations),
                         tp::testing::CaseName());

// The count is 0 as well, so either check could refuse. The id shows which one ran: 0xF800E240
// belongs to the observer, 0xF800E248 to the count.
TEST_F(ServregListener, DeregisteringWithoutAListenerFindsNoObserver) {
  EXPECT_EQ(servreg_deregister_listener(node_, SERVREG_LISTENER_SIGNAL, &record_), -1);
  EXPECT_EQ(message_ids(), std::vector<uint32_t>{0xF800E240})
      << "the missing observer is found before the empty count";
}

TEST_F(ServregListener, ListenersLeaveOneByOne) {
  velo_signal other;
  velo_signal_init(&other);
  const servreg_signal_type other_record{&other, kBit};
  ASSERT_EQ(servreg_register_listener(node_, SERVREG_LISTENER_SIGNAL, &record_), 0);
  ASSERT_EQ(servreg_register_listener(node_, SERVREG_LISTENER_SIGNAL, &other_record), 0);
  EXPECT_EQ(servreg_deregister_listener(node_, SERVREG_LISTENER_SIGNAL, &record_), 0);
  EXPECT_EQ(servreg_deregister_listener(node_, SERVREG_LISTENER_SIGNAL, &other_record), 0);
  // The count runs 1, 2, 1, 0. Each registration logs the local line, the first removal logs the
  // ordinary one because a listener is left, and the second logs the last-client line.
  EXPECT_EQ(message_ids(), (std::vector<uint32_t>{0xF800C0F0, 0xF800C0F0, 0xF800C108, 0xF800C110}));
  EXPECT_EQ(node_->listener_ref_count, 0u);
  EXPECT_EQ(rcesn_count_observers_handle(node_->rcesn_handle), 0u);
  velo_signal_destroy(&other);
}

// Start-up made the local domain synchronous. Only the remote and user-domain branches clear that
// flag when the last listener goes, so it must still be set here. The lookup adds no reference,
// hence nothing is freed.
TEST_F(ServregListener, TheLastLocalListenerKeepsTheSynchronousFlag) {
  servreg_mon_node* domain = servreg_monitor_find(kLocalDomain);
  ASSERT_NE(domain, nullptr);
  ASSERT_EQ(servreg_register_listener(domain, SERVREG_LISTENER_SIGNAL, &record_), 0);
  EXPECT_EQ(servreg_deregister_listener(domain, SERVREG_LISTENER_SIGNAL, &record_), 0);
  EXPECT_EQ(domain->synchronous, 1);
  EXPECT_THAT(runtime_lines(), Contains("%s:%d:Last client deregistered for local service"));
}

}  // namespace
