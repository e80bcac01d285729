// The heartbeat: client registration and its refusals, the rotation of the
// five groups, starvation, the shutdown handshake, and pongs racing passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/heap/default_heap_testing.h"
#include "health/dog/dog_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using tp::dog::testing::DogTest;
using tp::tms::testing::Message;
using tp::tms::testing::records_on;

// The group numbers in queue order, and each group's client names.
struct GroupView {
  uint32_t number;
  std::vector<std::string> clients;
  bool operator==(const GroupView&) const = default;
};

void PrintTo(const GroupView& g, std::ostream* os) {
  *os << "group " << g.number << " " << ::testing::PrintToString(g.clients);
}

// Walks the queue from head to tail and copies out each group's number and client names, so a test
// can compare the whole layout in one assertion. The order of a group's names is the order of its
// list, head first.
std::vector<GroupView> groups_in_queue_order() {
  std::vector<GroupView> out;
  for (q_link_type* link = q_peek(dog_hb_groups); link != nullptr;
       link = q_next(dog_hb_groups, link)) {
    // The cast holds only while the queue link sits at the very start of dog_hb_group.
    const auto* group = reinterpret_cast<const dog_hb_group*>(link);
    GroupView view{group->number, {}};
    for (const dog_hb_client* c = group->head; c != nullptr; c = c->next) {
      view.clients.push_back(c->name);
    }
    // Each snapshot also checks that the stored client count agrees with the list it was walked
    // from. The check is non-fatal, so the caller still gets the snapshot.
    EXPECT_EQ(group->clients, view.clients.size());
    out.push_back(view);
  }
  return out;
}

// The heartbeat's groups without its task; the root's report device open.
class HeartbeatGroups : public DogTest {
 protected:
  // The device is opened first because a ping pass ends in a report to the root. Start-up messages
  // are then drained, so new_messages() in a test returns just what that test caused. No heartbeat
  // task runs here; the tests call dog_hb_ping_pass themselves, which makes the number of passes
  // exact.
  void SetUp() override {
    DogTest::SetUp();
    start_virtual_watchdog();
    dog_hb_make_groups();
    (void)new_messages();
  }

  dog_hb_client* add(const char* name, velo_signal* signal, uint32_t mask = 0x10) {
    dog_hb_client* client = dog_hb_register(name, DOG_HB_KIND_VELO_SIGNAL, signal, mask);
    EXPECT_NE(client, nullptr) << name;
    return client;
  }
};

TEST_F(HeartbeatGroups, PongOfNullIsRefused) {
  EXPECT_EQ(dog_hb_pong(nullptr), -1);
}

struct Refusal {
  const char* name;
  const char* client_name;
  uint32_t kind;
  bool null_object;
  uint32_t mask;
  // The one message expected, with its arguments: a bad kind carries the kind, an overlong name
  // carries its length.
  Message message;
  // Log text after the "%s:%d:" prefix. The record keeps the format string, so "%d" stays
  // unexpanded here.
  std::string line;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class HeartbeatRefuses : public HeartbeatGroups, public ::testing::WithParamInterface<Refusal> {};

// A refusal must give null, send exactly one message, write its line last in the runtime log and
// leave all the groups without clients.
TEST_P(HeartbeatRefuses, WithNullAndItsHealthLine) {
  const Refusal& r = GetParam();
  velo_signal signal{};
  EXPECT_EQ(dog_hb_register(r.client_name, r.kind, r.null_object ? nullptr : &signal, r.mask),
            nullptr);
  EXPECT_THAT(new_messages(), ::testing::ElementsAre(r.message));
  const auto records = records_on(TMS_RUNTIME_LOG_NAME);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().text, "%s:%d:" + r.line);
  for (const GroupView& group : groups_in_queue_order()) EXPECT_TRUE(group.clients.empty());
}

// Each case spoils one input and keeps the others usable, so the message shows which check refused
// it. Kinds 0 and 3 lie just outside the accepted range, and the sixteen-character name is one
// longer than the longest accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeartbeatRefuses,
    ::testing::Values(
        Refusal{"KindZero", "task", 0, false, 1, {0xF800E000, {0}}, "ERR:Invalid signal type %d"},
        Refusal{"KindThree", "task", 3, false, 1, {0xF800E000, {3}}, "ERR:Invalid signal type %d"},
        Refusal{"NullName", nullptr, 2, false, 1, {0xF800E008, {}}, "ERR:Invalid inputs"},
        Refusal{"NullObject", "task", 2, true, 1, {0xF800E008, {}}, "ERR:Invalid inputs"},
        Refusal{"MaskZero", "task", 2, false, 0, {0xF800E008, {}}, "ERR:Invalid inputs"},
        Refusal{"SixteenCharacters", "sixteen_chars_xx", 2, false, 1, {0xF800E010, {16}},
                "ERR:Invalid task_name length: %d"}),
    tp::testing::CaseName());

// The accepted side of the length limit; the SixteenCharacters case above is the refused side.
TEST_F(HeartbeatGroups, FifteenCharactersAreAccepted) {
  velo_signal signal{};
  dog_hb_client* client = add("fifteen_chars_x", &signal);
  ASSERT_NE(client, nullptr);
  EXPECT_STREQ(client->name, "fifteen_chars_x");
  EXPECT_EQ(client->kind, DOG_HB_KIND_VELO_SIGNAL);
  EXPECT_EQ(client->object, &signal);
  EXPECT_EQ(client->mask, 0x10u);
}

TEST_F(HeartbeatGroups, AClientThatCannotBeAllocatedIsRefused) {
  // The heap is filled only after SetUp has made the groups, so the client's own allocation is the
  // one that fails. The blocks go back before the messages are read.
  const std::vector<void*> held = tp::testing::exhaust_default_heap();
  velo_signal signal{};
  EXPECT_EQ(dog_hb_register("late", DOG_HB_KIND_VELO_SIGNAL, &signal, 1), nullptr);
  for (void* block : held) brimheap_free(block);
  EXPECT_THAT(new_messages(), ::testing::ElementsAre(Message{0xF800E018, {}}));
}

TEST_F(HeartbeatGroups, ClientsGoToTheEmptiestGroupNearestTheHead) {
  velo_signal signal{};
  for (const char* name : {"a", "b", "c", "d", "e"}) add(name, &signal);
  EXPECT_THAT(groups_in_queue_order(),
              ::testing::ElementsAre(GroupView{1, {"a"}}, GroupView{2, {"b"}}, GroupView{3, {"c"}},
                                     GroupView{4, {"d"}}, GroupView{5, {"e"}}));
  dog_hb_ping_pass();  // group 1 goes to the tail
  // All five groups hold one client, so the tie goes to the group nearest the head, which is now
  // group 2. The new client is put in front of the older one, giving {"f", "b"}.
  add("f", &signal);
  EXPECT_THAT(groups_in_queue_order(),
              ::testing::ElementsAre(GroupView{2, {"f", "b"}}, GroupView{3, {"c"}},
                                     GroupView{4, {"d"}}, GroupView{5, {"e"}},
                                     GroupView{1, {"a"}}));
}

// The only client lands in group 1, at the head. Each pass serves the head group and moves it to
// the tail, so group 1 is served on passes 1, 6, 11 and 16 of the twenty.
TEST_F(HeartbeatGroups, AClientIsSignalledOnEveryFifthRootPingAndPongsKeepItAlive) {
  velo_signal signal{};
  dog_hb_client* client = add("pongs", &signal);
  std::vector<int> signalled_at;
  for (int ping = 1; ping <= 20; ++ping) {
    dog_hb_ping_pass();
    // The clear returns the bits as they were before it, so one call both detects the ping and
    // consumes it for the next round.
    if ((velo_signal_clear(&signal, 0x10) & 0x10) != 0) {
      signalled_at.push_back(ping);
      // The count is back at 1 on every signal because the pong after the previous one reset it to
      // zero.
      EXPECT_EQ(client->unanswered_pings, 1u);
      EXPECT_EQ(dog_hb_pong(client), 0);
    }
  }
  EXPECT_EQ(signalled_at, (std::vector<int>{1, 6, 11, 16}));
  EXPECT_EQ(tp::sim::dog_reports(), 20u) << "one report per root ping";
}

// Group 1 is served on passes 1, 6 and 11, which leaves the count at 3 after fifteen passes. Pass
// 16 is its fourth turn, and with no pong in between it ends the domain instead of reporting.
TEST_F(HeartbeatGroups, ASilentClientEndsTheDomainAtItsFourthUnansweredPing) {
  velo_signal signal{};
  dog_hb_client* client = add("silent", &signal);
  for (int ping = 1; ping <= 15; ++ping) dog_hb_ping_pass();
  EXPECT_EQ(client->unanswered_pings, 3u);
  EXPECT_EQ(tp::sim::dog_reports(), 15u);
  tp::testing::CrashRecordFile record;
  EXPECT_CRASH(dog_hb_ping_pass(),
               {.file = "dog_hb",
                .text = "DOG_HB detects starvation of task, check coredump.err.aux_msg"});
  // The fatal text names no client; its name and ping count go into the auxiliary message. The
  // address there varies between runs, hence the pattern.
  EXPECT_THAT(std::string(record.fields().aux_msg),
              ::testing::MatchesRegex(
                  "Task starvation: silent, ping: 4, triage with owner\\(d.dump 0x[0-9a-f]+\\)"));
}

TEST_F(HeartbeatGroups, ClientsWithoutAnObjectAreNeitherSignalledNorCounted) {
  velo_signal signal{};
  dog_hb_client* client = add("detached", &signal);
  // Registration refuses a null object, so the client is registered with one and loses it
  // afterwards. Twenty passes reach its group four times, which would end the domain if the pings
  // were counted.
  client->object = nullptr;
  for (int ping = 1; ping <= 20; ++ping) dog_hb_ping_pass();
  EXPECT_EQ(client->unanswered_pings, 0u);
}

TEST_F(DogTest, WithoutGroupsRegistrationFailsAndAPingPassOnlyReports) {
  start_virtual_watchdog();
  (void)new_messages();
  // Only dog_hb_make_groups runs without heap, which leaves dog_hb_groups null. The heap is
  // released before the registration, so that refusal comes from the absent groups and not from a
  // failed allocation.
  const std::vector<void*> held = tp::testing::exhaust_default_heap();
  dog_hb_make_groups();
  for (void* block : held) brimheap_free(block);
  ASSERT_EQ(dog_hb_groups, nullptr);
  velo_signal signal{};
  EXPECT_EQ(dog_hb_register("orphan", DOG_HB_KIND_VELO_SIGNAL, &signal, 1), nullptr);
  EXPECT_THAT(new_messages(), ::testing::ElementsAre(Message{0xF800E018, {}}));
  dog_hb_ping_pass();
  EXPECT_EQ(tp::sim::dog_reports(), 1u);
}

// The heartbeat task itself, driven by the root's pings.
class HeartbeatTask : public DogTest {
 protected:
  // The waiter on "ssr:shutdown" shows that the task has reached its wait, so a test can ping it
  // or signal a shutdown straight away. If the wait fails, GoogleTest skips the test body.
  void SetUp() override {
    DogTest::SetUp();
    start_virtual_watchdog();
    dog_hb_init();
    ASSERT_TRUE(tp::testing::wait_until("the heartbeat waits for the shutdown event", [] {
      return rcevt_count_waiters_name("ssr:shutdown") == 1;
    }));
  }
};

// Twenty-one passes reach each of the five groups at least four times, enough to end the domain if
// the heartbeat left its own pings unanswered. Every ping waits for its report, since pings set
// one signal bit and would otherwise merge.
TEST_F(HeartbeatTask, RegistersItselfAndReportsEachRootPing) {
  ASSERT_NE(dog_hb_self, nullptr);
  EXPECT_STREQ(dog_hb_self->name, "doghb");
  EXPECT_EQ(dog_hb_self->object, &dog_hb_signal);
  EXPECT_EQ(dog_hb_self->mask, DOG_HB_SIG_OWN_PING);
  tp::sim::ThreadRecord task{};
  ASSERT_TRUE(tp::sim::find_thread_by_name("dog_hb", &task));
  EXPECT_EQ(task.priority, 121);
  EXPECT_EQ(task.stack_size, 4096u);
  // Its own client is pinged on every fifth root ping and answers: the
  // heartbeat never starves itself.
  for (int ping = 0; ping < 21; ++ping) root_ping_reported();
}

// The name alone decides: kind and mask differ from the existing client's, yet that client is
// returned as it was. The notice goes to both the extended messages and the runtime log.
TEST_F(HeartbeatTask, ASecondDoghbGetsTheHeartbeatsOwnClientAndTheDuplicateLine) {
  velo_signal signal{};
  EXPECT_EQ(dog_hb_register("doghb", DOG_HB_KIND_PAX_SIGS, &signal, 0x8), dog_hb_self);
  EXPECT_EQ(dog_hb_self->kind, DOG_HB_KIND_VELO_SIGNAL) << "the existing client is unchanged";
  const auto extended = extended_messages();
  ASSERT_FALSE(extended.empty());
  EXPECT_EQ(extended.back().text, "TALO:DOG_HB detects same name of task: doghb & device_p->name: doghb");
  const auto records = records_on(TMS_RUNTIME_LOG_NAME);
  ASSERT_FALSE(records.empty());
  EXPECT_THAT(records.back().text,
              ::testing::MatchesRegex(
                  "dog_hb:[0-9]+:DOG_HB detects same name of task: doghb & device_p->name: doghb"));
}

TEST_F(HeartbeatTask, EachShutdownIsAcknowledgedAndStopsTheReports) {
  root_ping_reported();
  // Read before the signal, so the waits below count acknowledgements from this baseline.
  const uint32_t acks = rcevt_get_count_name("ssr:ack");
  rcevt_signal_name("ssr:shutdown");
  ASSERT_TRUE(tp::testing::wait_until("the heartbeat acknowledges",
                                      [&] { return rcevt_get_count_name("ssr:ack") == acks + 1; }));
  // The heartbeat turns itself off right after its acknowledgement.
  ASSERT_TRUE(tp::testing::wait_until(
      "the heartbeat is off", [] { return (disable_state() & DOG_DISABLE_HEARTBEAT) != 0; }));
  const auto shutdown_lines = records_on(TMS_SHUTDOWN_LOG_NAME);
  ASSERT_EQ(shutdown_lines.size(), 1u);
  EXPECT_EQ(shutdown_lines[0].text, "%s:%d:System shutdown signal received");
  EXPECT_THAT(messages(), ::testing::Contains(Message{0xF800C000, {}}));

  // Root pings are no longer served: the ping bit stays set, nothing reports.
  tp::sim::dog_ping();
  ASSERT_TRUE(tp::testing::wait_until("the root ping reaches the heartbeat", [] {
    return (velo_signal_get(&dog_hb_signal) & DOG_HB_SIG_ROOT_PING) != 0;
  }));
  // Its own pings are still answered.
  velo_signal_set(&dog_hb_signal, DOG_HB_SIG_OWN_PING);
  ASSERT_TRUE(tp::testing::wait_until("the heartbeat answers its own ping", [] {
    return (velo_signal_get(&dog_hb_signal) & DOG_HB_SIG_OWN_PING) == 0;
  }));
  // Being off does not end the task: it still acknowledges a further shutdown.
  rcevt_signal_name("ssr:shutdown");
  ASSERT_TRUE(tp::testing::wait_until("the second shutdown is acknowledged too",
                                      [&] { return rcevt_get_count_name("ssr:ack") == acks + 2; }));
  // The one report is from the ping before the first shutdown. The task has since handled its own
  // ping and a second shutdown with the root's bit set, so a late report would have shown by now.
  EXPECT_EQ(tp::sim::dog_reports(), 1u);
}

// The task reads the root's bit at its start and returns, so the join succeeds and nobody is left
// waiting for a shutdown.
TEST_F(DogTest, TheRootsDisableBitEndsTheHeartbeatTaskAtOnce) {
  start_virtual_watchdog(DOG_DISABLE_GRACE | DOG_DISABLE_HEARTBEAT);
  dog_hb_init();
  tp::sim::ThreadRecord task{};
  ASSERT_TRUE(tp::sim::find_thread_by_name("dog_hb", &task));
  EXPECT_EQ(velo_thread_join(task.id, nullptr), 0);
  EXPECT_EQ(rcevt_count_waiters_name("ssr:shutdown"), 0u);
}

TEST_F(HeartbeatGroups, PongsFromManyThreadsRaceWithPingPassesAndARegistration) {
  constexpr int kPongers = 8;
  // The last thread registers its client while the passes run, then pongs.
  constexpr int kThreads = kPongers + 1;
  velo_signal signals[kThreads] = {};
  // Slots are atomic because the last one is filled by its own thread while the main thread polls
  // it; until then it is null.
  std::atomic<dog_hb_client*> clients[kThreads] = {};
  for (int i = 0; i < kPongers; ++i) {
    clients[i] = add(("racer" + std::to_string(i)).c_str(), &signals[i]);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      if (i == kPongers) clients[i] = add("late", &signals[i]);
      while (!stop.load()) EXPECT_EQ(dog_hb_pong(clients[i].load()), 0);
    });
  }
  // Waiting for a zero count before each pass keeps a client at one unanswered ping at most, well
  // short of the fourth that ends the domain. Two hundred passes serve each group forty times.
  for (int ping = 0; ping < 200; ++ping) {
    // A ponger that the host does not schedule for a while must not starve.
    for (auto& client : clients) {
      ASSERT_TRUE(tp::testing::wait_until("the pong", [&] {
        // A null slot is the late client not yet registered, so there is nothing to wait for. The
        // count is read atomically because pongs reset it from other threads.
        dog_hb_client* c = client.load();
        return c == nullptr || std::atomic_ref(c->unanswered_pings).load() == 0;
      }));
    }
    dog_hb_ping_pass();
  }
  // Must come before the joins, as the pongers loop until they see it.
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(tp::sim::dog_reports(), 200u);
}

}  // namespace
