// The osal layer: the thread table and its limit, reserved signal, thread
// attributes, signals, timers over the timer client, and results.
#include "core/osal/osal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"
#include "tasks/tasks_test_support.h"

namespace {

using tp::tasks_test::TimerTest;

// Runs the osal layer against a simulated kernel and timer driver. Thread tests start workers that
// record what they see, count themselves in g_started and then block on the shared g_release, so
// the table can be examined while they are alive. Timer tests look up the driver's state by timer
// address and move a simulated clock forward by hand. This constant is the clock's ticks per
// millisecond, so 3 ms is 57,600 ticks.
constexpr uint64_t kMs = 19'200;

struct Worker {
  // Handed to the table by address, so a vector of workers must not be resized once its threads
  // have been created.
  osal_tcb_t tcb{};
  osal_tcb_t* self = nullptr;
  // Starts at -1, which no osal result uses, so a worker that never got past its wait cannot look
  // successful.
  int reserved = -1;
};

// Shared by all workers. The bit stays set once given, so a single set lets every worker through,
// including one that arrives late.
velo_signal g_release{};
std::atomic<int> g_started{0};

// Waits for its start signal, notes what it sees, then for the release.
void worker_entry(void* arg) {
  auto* worker = static_cast<Worker*>(arg);
  worker->reserved = osal_wait_reserved_sig(&worker->tcb);
  worker->self = osal_thread_self();
  // Raised only after both fields are written, so a test that has seen the count may read them
  // without a further lock.
  ++g_started;
  velo_signal_wait(&g_release, 1, VELO_SIGNAL_ANY);
}

osal_thread_attr_t worker_attributes(Worker* worker, const char* name) {
  return osal_thread_attr_t{4096, worker_entry, worker, name, 150, nullptr};
}

void wait_started(int count) {
  while (g_started.load() < count) std::this_thread::yield();
}

// Lets every worker end, joins them and takes them out of the table.
void release_and_reap(std::vector<Worker>& workers) {
  // Must come before the joins, since the workers block on this bit and the joins would otherwise
  // never return.
  velo_signal_set(&g_release, 1);
  for (Worker& w : workers) {
    EXPECT_EQ(osal_thread_join(&w.tcb, nullptr), OSAL_SUCCESS);
    // The result is not checked, because a test may have deleted one of the workers already.
    osal_delete_thread(&w.tcb);
  }
}

class OsalThreads : public TimerTest {
 protected:
  void SetUp() override {
    TimerTest::SetUp();
    // Clears what the previous test left: a release bit still set would let new workers end at
    // once, and an old count would satisfy wait_started too early.
    velo_signal_clear(&g_release, ~0u);
    g_started = 0;
  }
};

TEST_F(OsalThreads, TheThirtyFirstLiveThreadIsRefusedUntilOneIsDeleted) {
  std::vector<Worker> workers(OSAL_MAX_THREADS + 1);
  for (uint32_t i = 0; i < OSAL_MAX_THREADS; ++i) {
    const auto attr = worker_attributes(&workers[i], "osal_worker");
    ASSERT_EQ(osal_create_thread(&workers[i].tcb, &attr), OSAL_SUCCESS) << "thread " << i;
  }
  // Every worker is now past its reserved-signal wait, so deleting workers[0] below does not
  // destroy a signal object it is still waiting on.
  wait_started(OSAL_MAX_THREADS);
  Worker& extra = workers[OSAL_MAX_THREADS];
  const auto attr = worker_attributes(&extra, "osal_extra");
  ::testing::internal::CaptureStderr();
  // The message is written straight to the stderr descriptor, which gtest's capture redirects, so
  // the text can be compared exactly.
  EXPECT_EQ(osal_create_thread(&extra.tcb, &attr), OSAL_FAILURE);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            " osal_create_thread() failed since we reached maximum thread count \n");

  // The worker itself is still running here. The limit counts table entries, not running threads,
  // so deleting the entry is enough to make room.
  EXPECT_EQ(osal_delete_thread(&workers[0].tcb), OSAL_SUCCESS);
  EXPECT_EQ(osal_delete_thread(&workers[0].tcb), OSAL_FAILURE) << "no longer in the table";
  EXPECT_EQ(osal_create_thread(&extra.tcb, &attr), OSAL_SUCCESS);
  // The count is cumulative: the deleted worker was counted earlier, so the extra thread brings it
  // to 31.
  wait_started(OSAL_MAX_THREADS + 1);
  release_and_reap(workers);  // the deleted one is joined, and not found again
}

TEST_F(OsalThreads, ANewThreadIsInTheTableAndFindsItsReservedSignal) {
  std::vector<Worker> workers(1);
  osal_thread_attr_t attr = worker_attributes(&workers[0], "osal_named_thread_long");
  // Deliberately misaligned by 3, so that the rounding to 8 shows in the kernel's record.
  attr.stack_address = reinterpret_cast<void*>(0x1003);
  ASSERT_EQ(osal_create_thread(&workers[0].tcb, &attr), OSAL_SUCCESS);
  wait_started(1);
  EXPECT_EQ(workers[0].reserved, OSAL_SUCCESS);
  EXPECT_EQ(workers[0].self, &workers[0].tcb);
  // Starts with bits set, so the zero checked below must have been written by the call.
  osal_sigs_t sigs = 0xFFFF;
  EXPECT_EQ(osal_get_sigs(&workers[0].tcb, &sigs), OSAL_SUCCESS);
  EXPECT_EQ(sigs, 0u) << "the reserved signal was consumed";

  tp::sim::ThreadRecord record;
  // Looked up before the release, while the worker is still alive.
  ASSERT_TRUE(tp::sim::find_thread(workers[0].tcb.thread_id, &record));
  EXPECT_STREQ(record.name, "osal_named_threa") << "names are cut to 16 bytes";
  EXPECT_EQ(record.priority, 150);
  // The 4096 bytes asked for, less the 8 held back.
  EXPECT_EQ(record.stack_size, 4088u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record.stack_addr), 0x1008u);
  release_and_reap(workers);
  EXPECT_EQ(osal_thread_self(), nullptr) << "a thread not made here has no object";
}

TEST_F(OsalThreads, ARefusedKernelThreadGivesItsSlotBack) {
  Worker worker;
  const auto attr = worker_attributes(&worker, "osal_refused");
  tp::sim::fail_next_thread_create("osal_refused");
  EXPECT_EQ(osal_create_thread(&worker.tcb, &attr), OSAL_FAILURE);
  // Filling the whole table is the proof: had the refused thread kept a slot or raised the live
  // count, the thirtieth creation here would fail.
  std::vector<Worker> workers(OSAL_MAX_THREADS);
  for (Worker& w : workers) {
    const auto a = worker_attributes(&w, "osal_worker");
    ASSERT_EQ(osal_create_thread(&w.tcb, &a), OSAL_SUCCESS) << "all 30 slots are free";
  }
  wait_started(OSAL_MAX_THREADS);
  release_and_reap(workers);
}

TEST_F(OsalThreads, NullArgumentsGiveTwo) {
  osal_thread_attr_t attr{};
  osal_tcb_t tcb{};
  osal_sigs_t sigs;
  EXPECT_EQ(osal_create_thread(nullptr, &attr), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_create_thread(&tcb, nullptr), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_delete_thread(nullptr), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_get_sigs(nullptr, &sigs), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_reset_sigs(nullptr, 1, &sigs), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_wait(nullptr, 1), 0u);
  EXPECT_EQ(osal_wait_reserved_sig(nullptr), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_def_timer(nullptr, &tcb, 1), OSAL_NULL_PTR_RECVD);
  // The callback is a real function, so only the null timer can cause the result.
  EXPECT_EQ(osal_def_timer_cb(nullptr, 0, [](timer_cb_data_type) {}, 0), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_set_timer(nullptr, 1, T_MSEC), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_reset_timer(nullptr), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_delete_timer(nullptr), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_get_remaining_time(nullptr), 0u);
  EXPECT_EQ(osal_timed_wait(&tcb, 1, nullptr, 5), 0u);
  EXPECT_EQ(osal_init_crit_sect(nullptr), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_enter_crit_sect(nullptr), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_exit_crit_sect(nullptr), OSAL_NULL_PTR_RECVD);
  EXPECT_EQ(osal_init_mutex(nullptr), OSAL_NULL_PTR_RECVD);
  // These two return nothing; the test is that they come back without touching the null pointer.
  osal_lock_mutex(nullptr);
  osal_unlock_mutex(nullptr);
}

TEST_F(OsalThreads, SignalsAndPriority) {
  osal_tcb_t tcb{};
  // Sets bits 0x20 and 0x01. The reset removes 0x01 but reports 0x21, and the wait on 0x30 then
  // returns at once because 0x20 alone is enough.
  velo_signal_set(&tcb.signal, 0x21);
  osal_sigs_t previous = 0;
  EXPECT_EQ(osal_reset_sigs(&tcb, 0x1, &previous), OSAL_SUCCESS);
  EXPECT_EQ(previous, 0x21u);
  EXPECT_EQ(osal_wait(&tcb, 0x30), 0x20u);
  const int before = osal_get_priority();
  EXPECT_EQ(osal_set_own_priority(33), before);
  EXPECT_EQ(osal_get_priority(), 33);
  // Puts the priority back, since the tests share this thread.
  osal_set_own_priority(static_cast<uint32_t>(before));
}

// Start-up runs osal_init after timer_client_user_init.
class OsalTimers : public TimerTest {
 protected:
  void SetUp() override {
    TimerTest::SetUp();
    osal_init();
  }

  // Goes from the timer's address to the driver's record of it, then to the group whose address
  // that record holds. Empty when the driver does not know the timer.
  std::optional<tp::sim::TimerGroupState> group_of(const osal_timer_t* timer) {
    const auto state = driver().find_timer(timer);
    if (!state.has_value()) return std::nullopt;
    return driver().find_group(reinterpret_cast<const void*>(state->group));
  }
};

TEST_F(OsalTimers, ASignalTimerSetsTheThreadsSignalOnce) {
  osal_tcb_t tcb{};
  // Filled with ones so that the clearing in the definition can be seen.
  osal_timer_t timer{0xFFFFFFFF};
  ASSERT_EQ(osal_def_timer(&timer, &tcb, 0x4), OSAL_SUCCESS);
  EXPECT_EQ(timer.word, 0u) << "the timer word is cleared before the definition";
  const auto state = driver().find_timer(&timer);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->type, TIMER_SIGNAL_NOTIFY);
  ASSERT_TRUE(group_of(&timer).has_value());
  EXPECT_FALSE(group_of(&timer)->deferrable);

  ASSERT_EQ(osal_set_timer(&timer, 3, T_MSEC), OSAL_SUCCESS);
  EXPECT_EQ(osal_get_remaining_time(&timer), 3 * kMs);
  advance_and_deliver(3 * kMs);
  EXPECT_EQ(velo_signal_get(&tcb.signal), 0x4u);
  // Zero because the timer was armed for one expiry and does not start again.
  EXPECT_EQ(osal_get_remaining_time(&timer), 0u);
  EXPECT_EQ(osal_delete_timer(&timer), OSAL_SUCCESS);
  EXPECT_EQ(osal_delete_timer(&timer), OSAL_FAILURE) << "already undefined";
}

// Global because a lambda used as a plain function pointer cannot capture, and atomic because the
// callback runs on the timer client's worker.
std::atomic<uintptr_t> g_callback_data{0};

TEST_F(OsalTimers, ACallbackTimerInTheDeferrableGroup) {
  osal_timer_t timer{};
  ASSERT_EQ(osal_def_timer_cb_deferrable(&timer, 0, [](timer_cb_data_type d) { g_callback_data = d; },
                                         0x77),
            OSAL_SUCCESS);
  const auto state = driver().find_timer(&timer);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->type, TIMER_FUNC1_NOTIFY);
  ASSERT_TRUE(group_of(&timer).has_value());
  EXPECT_TRUE(group_of(&timer)->deferrable);
  osal_set_timer(&timer, 1, T_SEC);
  // One second is 1000 ms, or 19,200,000 ticks.
  advance_and_deliver(1000 * kMs);
  EXPECT_EQ(g_callback_data.load(), 0x77u);
  osal_delete_timer(&timer);
}

TEST_F(OsalTimers, ATimedWaitEndsOnTheTimersBit) {
  osal_tcb_t tcb{};
  osal_timer_t timer{};
  osal_def_timer(&timer, &tcb, 0x100);
  std::thread clock([this] {
    // Time may move only once the timer is armed. Advancing earlier would put the deadline after
    // the jump, and the wait would never end.
    ASSERT_TRUE(driver().wait_until_armed(1));
    tp::sim::clock_advance(7 * kMs);
  });
  // Nothing sets bit 0x1, so the result shows that the timer's bit ended the wait.
  EXPECT_EQ(osal_timed_wait(&tcb, 0x100 | 0x1, &timer, 7), 0x100u);
  clock.join();
  osal_delete_timer(&timer);
}

struct ResetCase {
  const char* name;
  int driver_answer;
  int expected;
};
// Makes gtest print the case's name in failure messages instead of its raw bytes.
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class OsalResetTimer : public TimerTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(OsalResetTimer, MapsTheClientsAnswer) {
  osal_timer_t timer{};
  // The timer is never defined; the driver's answer is injected, so only the mapping to osal
  // results is under test.
  tp::sim::fail_method(tp::sim::kTimersPath, 295, GetParam().driver_answer);
  EXPECT_EQ(osal_reset_timer(&timer), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, OsalResetTimer,
                         ::testing::Values(ResetCase{"stopped", 0, OSAL_SUCCESS},
                                           ResetCase{"not_running", 13, OSAL_SUCCESS},
                                           ResetCase{"unknown_timer", 14, OSAL_SUCCESS},
                                           ResetCase{"bad_argument", 15, OSAL_FAILURE},
                                           ResetCase{"call_failed", -1, OSAL_FAILURE}),
                         tp::testing::CaseName());

TEST_F(OsalTimers, SleepWidensTheDurationAndUsesTheGivenGroup) {
  std::thread sleeper([] { osal_sleep(0xFFFFFFFF, T_USEC, 1); });
  ASSERT_TRUE(driver().wait_until_armed(1));
  const auto timers = driver().timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].group, reinterpret_cast<dak_word>(&timer_non_defer_group));
  // A microsecond is 19.2 ticks, written as 96/5 to stay in whole numbers. The result,
  // 82,463,372,064, does not fit in 32 bits, so a narrow multiplication would show here.
  EXPECT_EQ(timers[0].deadline_ticks - tp::tasks_test::kStartTicks, 0xFFFFFFFFull * 96 / 5);
  tp::sim::clock_advance(0xFFFFFFFFull * 96 / 5);
  sleeper.join();
}

TEST(OsalSync, CriticalSectionsAndMutexesAreRecursive) {
  osal_crit_sect_t crit;
  ASSERT_EQ(osal_init_crit_sect(&crit), OSAL_SUCCESS);
  EXPECT_EQ(osal_enter_crit_sect(&crit), OSAL_SUCCESS);
  EXPECT_EQ(osal_enter_crit_sect(&crit), OSAL_SUCCESS);
  EXPECT_EQ(osal_exit_crit_sect(&crit), OSAL_SUCCESS);
  EXPECT_EQ(osal_exit_crit_sect(&crit), OSAL_SUCCESS);
  osal_mutex_arg_t mutex{{}, "MUTEX_TEST"};
  ASSERT_EQ(osal_init_mutex(&mutex), OSAL_SUCCESS);
  osal_lock_mutex(&mutex);
  osal_lock_mutex(&mutex);
  std::atomic<int> taken{-2};
  // Tried from another thread, because the owner of a recursive mutex would simply get it again.
  // The -1 means it is still held.
  std::thread other([&] { taken = velo_rmutex_try_lock(&mutex.handle); });
  other.join();
  EXPECT_EQ(taken.load(), -1);
  osal_unlock_mutex(&mutex);
  osal_unlock_mutex(&mutex);
  EXPECT_EQ(osal_init(), 0);
  osal_noop();
}

}  // namespace
