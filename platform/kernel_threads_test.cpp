/*
 * Checks thread creation, priorities, join, thread-local keys and the callback loop through the
 * public calls, using the simulator's hooks to inspect records and force failures. Most tests
 * start a thread that writes what it sees into an object owned by the test, then join it before
 * reading that object. The registry, the key table and the main thread's record are shared by the
 * whole process, so changes such as a new priority or used-up keys outlast the test that made
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/platform.h"
#include "platform/sim/kernel.h"

namespace {

velo_thread_attr make_attr(const char* name, uint16_t priority, uint32_t stack_size) {
  velo_thread_attr attr{};
  // The copy stops at the size of the field, so a name that fills it is stored without a
  // terminator.
  std::memcpy(attr.name, name, strnlen(name, sizeof attr.name));
  attr.priority = priority;
  attr.affinity = VELO_AFFINITY_ANY;
  attr.stack_size = stack_size;
  return attr;
}

struct Seen {
  velo_thread_id id = 0;
  char name[17] = {};
  int priority = -1;
};

// Id 0 asks about the calling thread, so the name and priority come from the record bound to the
// new thread.
void record_self(void* raw) {
  auto* seen = static_cast<Seen*>(raw);
  seen->id = velo_thread_get_id();
  velo_thread_get_name(0, seen->name, sizeof seen->name);
  seen->priority = velo_thread_get_priority(0);
}

TEST(KernelThreads, RecordNameFullSixteenBytesPriorityAndStack) {
  // A 1 KiB stack is far below the host minimum: it is recorded, not used.
  velo_thread_attr attr = make_attr("SIXTEEN_CHARS_AB", 197, 1024);
  char stack[16];
  attr.stack_addr = stack;
  Seen seen;
  velo_thread_id id = 0;
  ASSERT_EQ(velo_thread_create(&id, &attr, record_self, &seen), 0);
  int status = -1;
  tp::sim::ThreadRecord record{};
  // Looked up before the join, which releases the record.
  ASSERT_TRUE(tp::sim::find_thread(id, &record));
  EXPECT_EQ(record.stack_size, 1024u);
  EXPECT_EQ(record.stack_addr, stack);
  ASSERT_EQ(velo_thread_join(id, &status), 0);
  EXPECT_EQ(seen.id, id) << "the out id is the id the thread sees";
  EXPECT_STREQ(seen.name, "SIXTEEN_CHARS_AB");
  EXPECT_EQ(seen.priority, 197);
  EXPECT_NE(id, velo_thread_get_id());
}

TEST(KernelThreads, PrioritySetReturnsPreviousAndUnknownIdsFail) {
  // Holds only while nothing earlier in the process has changed the main thread's priority; this
  // call leaves it at 90.
  EXPECT_EQ(velo_thread_set_priority(0, 90), 128) << "threads start at the default priority";
  EXPECT_EQ(velo_thread_get_priority(0), 90);
  EXPECT_EQ(velo_thread_get_priority(0xFFFF), -1);
  EXPECT_EQ(velo_thread_set_priority(0, 256), -1) << "priorities stop at 255";
}

void exit_with_seven(void*) { velo_thread_exit(7); }

TEST(KernelThreads, JoinReportsExitStatusOnce) {
  velo_thread_attr attr = make_attr("exiter", 100, 4096);
  velo_thread_id id = 0;
  ASSERT_EQ(velo_thread_create(&id, &attr, exit_with_seven, nullptr), 0);
  int status = 0;
  ASSERT_EQ(velo_thread_join(id, &status), 0);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(velo_thread_join(id, &status), -1) << "a joined thread is gone";
}

TEST(KernelThreads, InjectedCreateFailureAndChosenIds) {
  tp::sim::fail_next_thread_create("doomed");
  velo_thread_attr attr = make_attr("doomed", 100, 4096);
  velo_thread_id id = 0;
  // The null argument is harmless here: the injected failure returns before a thread starts, so
  // record_self never dereferences it.
  EXPECT_EQ(velo_thread_create(&id, &attr, record_self, nullptr), -1);

  tp::sim::set_next_thread_id(0x1001);
  Seen seen;
  // The same name works now because the injected failure was used up by the first attempt.
  ASSERT_EQ(velo_thread_create(&id, &attr, record_self, &seen), 0);
  EXPECT_EQ(id, 0x1001u);
  velo_thread_join(id, nullptr);
}

std::atomic<int> g_destroyed{0};
velo_tls_key g_key;

// The value must be non-null, as the destructor pass skips null values.
void set_tls_value(void*) { velo_tls_set(g_key, &g_destroyed); }

TEST(KernelTls, SixtyFifthKeyGives23AndUnsetReadsNull) {
  ASSERT_EQ(velo_tls_create_key(&g_key, [](void*) { ++g_destroyed; }), 0);
  EXPECT_EQ(velo_tls_get(g_key), nullptr);

  velo_thread_attr attr = make_attr("tls", 100, 4096);
  velo_thread_id id = 0;
  ASSERT_EQ(velo_thread_create(&id, &attr, set_tls_value, nullptr), 0);
  velo_thread_join(id, nullptr);
  EXPECT_EQ(g_destroyed.load(), 1) << "a set value's destructor runs at thread end";
  EXPECT_EQ(velo_tls_get(g_key), nullptr) << "values are per thread";

  // g_key is still held, so one key fewer than the full table is left to take.
  EXPECT_EQ(tp::sim::exhaust_tls_keys(), VELO_TLS_KEYS - 1);
  velo_tls_key extra;
  EXPECT_EQ(velo_tls_create_key(&extra, nullptr), VELO_TLS_NO_KEY);
  EXPECT_EQ(VELO_TLS_NO_KEY, 23);
}

struct LoopProbe {
  velo_signal done{};
  velo_thread_id ran_on = 0;
};

TEST(KernelCallbackLoop, PostedItemsRunInOrderOnTheCallbackThread) {
  velo_thread_attr attr = make_attr("UIST", 60, 2048);
  velo_thread_id id = 0;
  ASSERT_EQ(velo_callback_thread_create(&id, &attr), 0);
  tp::sim::ThreadRecord record{};
  ASSERT_TRUE(tp::sim::find_thread(id, &record));
  EXPECT_TRUE(record.callback_thread);

  // Static storage lets the lambdas reach order and next without captures, which they need in
  // order to convert to plain function pointers.
  static LoopProbe probe;
  static int order[2];
  static int next = 0;
  tp::sim::post_callback([](void*) { order[next++] = 1; }, nullptr);
  tp::sim::post_callback([](void*) { order[next++] = 2; }, nullptr);
  tp::sim::post_callback(
      [](void* p) {
        auto* lp = static_cast<LoopProbe*>(p);
        lp->ran_on = velo_thread_get_id();
        velo_signal_set(&lp->done, 1);
      },
      &probe);
  // The signal is set by the third item, so once it arrives the two earlier items have written
  // their entries in order.
  velo_signal_wait(&probe.done, 1, VELO_SIGNAL_ANY);
  EXPECT_EQ(probe.ran_on, id);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 2);
  // Posted before the join, which would otherwise wait for a loop that has not been told to stop.
  tp::sim::post_callback(nullptr, nullptr);  // ends the loop
  EXPECT_EQ(velo_thread_join(id, nullptr), 0);
}

}  // namespace
