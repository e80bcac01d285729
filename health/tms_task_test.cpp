// Starting health tasks: the recorded attributes, the start line, and the
// two failures (no stack, a refused thread) with and without the fatal flag.
#include "health/tms_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "health/testing/crash_expect.h"
#include "health/tms_test_support.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using tp::tms::testing::records_on;

// Starts short-lived threads through tms_utils_task_create and checks what the simulated kernel
// recorded, what the startup log holds and how much of the default heap is in use. The thread body
// only stores its argument and returns, so a started task ends by itself and can be joined.
// Failures are provoked by a refused thread, an oversized stack or a null name. The last argument
// of the call then decides between a -1 result and a crash whose record carries the task name.
std::atomic<void*> seen_argument{nullptr};

void remember_argument(void* argument) {
  seen_argument = argument;
}

class TmsTask : public ::testing::Test {
 protected:
  // The "threadsafe" style makes a death test run the test binary again in the child instead of
  // going on from a bare fork, which is unreliable once other threads exist.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Waits for the task `name` to end; its record stays readable.
  static tp::sim::ThreadRecord joined(const char* name) {
    tp::sim::ThreadRecord record{};
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void; after a
    // failed lookup the code goes on with the zeroed record.
    EXPECT_TRUE(tp::sim::find_thread_by_name(name, &record)) << name;
    tp::sim::ThreadRecord kept = record;
    EXPECT_EQ(velo_thread_join(record.id, nullptr), 0);
    return kept;
  }

  static bool in_default_heap(const void* address) {
    const mem_heap_type* heap = brimheap_built_heap();
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (uint16_t i = 0; i < heap->number_of_sections; ++i) {
      const mem_heap_section_type& section = heap->sections[i];
      // The end is exclusive: a section at 0x1000 of size 0x100 holds 0x10FF but not 0x1100.
      if (at >= section.start && at < section.start + section.size) return true;
    }
    return false;
  }

  // A stack size the default heap cannot serve.
  static uint32_t too_large_stack() { return brimheap_built_heap()->total_bytes + 1; }
};

TEST_F(TmsTask, StartsTheThreadWithItsNamePriorityAndAZeroedHeapStack) {
  int argument = 0;
  ASSERT_EQ(tms_utils_task_create("dog_hb", 4096, 121, remember_argument, &argument, 1), 0);
  // Joining comes before the argument check, since until the thread has ended it may not have
  // stored the pointer yet. It also keeps the local `argument` alive for as long as the thread can
  // use it.
  const tp::sim::ThreadRecord task = joined("dog_hb");
  EXPECT_EQ(seen_argument.load(), &argument);
  EXPECT_STREQ(task.name, "dog_hb");
  EXPECT_EQ(task.priority, 121);
  EXPECT_EQ(task.stack_size, 4096u);
  ASSERT_NE(task.stack_addr, nullptr);
  const auto* stack = static_cast<const uint8_t*>(task.stack_addr);
  // ASSERT stops at the first non-zero byte instead of reporting up to 4096 of them.
  for (uint32_t i = 0; i < task.stack_size; ++i) ASSERT_EQ(stack[i], 0) << "byte " << i;
  EXPECT_TRUE(in_default_heap(task.stack_addr)) << "the stack comes from the default heap";
}

TEST_F(TmsTask, KeepsFifteenCharactersOfALongName) {
  ASSERT_EQ(tms_utils_task_create("sr_notif_worker_long", 2048, 93, remember_argument, nullptr, 0),
            0);
  // The lookup itself must use the cut name: of the 20 characters passed in, the record keeps 15.
  EXPECT_STREQ(joined("sr_notif_worker").name, "sr_notif_worker");
}

TEST_F(TmsTask, AStartedTaskIsLoggedOnTheStartupLogOnceHealthLoggingIsReady) {
  ASSERT_EQ(tms_utils_task_create("gen_cb_ctxt", 2048, 205, remember_argument, nullptr, 1), 0);
  // The order matters: one task is created before tms_init and one after it, and only the second
  // may leave a line.
  tms_init();
  ASSERT_EQ(tms_utils_task_create("smlworker", 2048, 152, remember_argument, nullptr, 1), 0);
  joined("gen_cb_ctxt");
  joined("smlworker");
  const auto records = records_on(TMS_STARTUP_LOG_NAME);
  ASSERT_EQ(records.size(), 1u) << "the task started before tms_init leaves no line";
  EXPECT_EQ(records[0].format, ULOG_FORMAT_STRING);
  // The line number is matched loosely so that edits to the source do not break the test. Priority
  // 152 is printed in hexadecimal, 0x98.
  EXPECT_THAT(records[0].text,
              ::testing::MatchesRegex("tms_utils_task_velo:[0-9]+:Task smlworker started: "
                                      "Prio: 0x98"));
}

struct FailureCase {
  const char* name;
  const char* task;
  bool refuse_thread;  // else the stack cannot be had
};

// Both task names are shorter than 15 characters, so neither the thread record nor aux_msg cuts
// them and they can be compared whole.
const FailureCase kFailures[] = {
    {"KernelRefusesTheThread", "dog_vir_task1f", true},
    {"NoStack", "sr_retry_task", false},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class TmsTaskFailure : public TmsTask, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // The failure of this row, prepared for the next creation.
  uint32_t prepare() const {
    // The refusal is armed for this task name only. The ordinary 2048-byte stack lets the creation
    // get past the allocation and fail at the thread.
    if (GetParam().refuse_thread) {
      tp::sim::fail_next_thread_create(GetParam().task);
      return 2048;
    }
    return too_large_stack();
  }
};

TEST_P(TmsTaskFailure, WithoutTheFatalFlagReturnsMinusOneAndKeepsNothing) {
  // With logging ready, a missing start line is due to the failure and not to a log that is not
  // there yet.
  tms_init();
  const uint32_t stack_size = prepare();
  // Read after prepare(), so that only the creation can change it. For the refused thread,
  // equality afterwards shows that the stack already obtained was given back.
  const uint32_t heap_used_before = brimheap_built_heap()->used_bytes;
  EXPECT_EQ(tms_utils_task_create(GetParam().task, stack_size, 93, remember_argument, nullptr, 0),
            -1);
  tp::sim::ThreadRecord record{};
  EXPECT_FALSE(tp::sim::find_thread_by_name(GetParam().task, &record));
  EXPECT_EQ(records_on(TMS_STARTUP_LOG_NAME).size(), 0u) << "no start line";
  EXPECT_EQ(brimheap_built_heap()->used_bytes, heap_used_before) << "the stack is freed again";
}

TEST_P(TmsTaskFailure, WithTheFatalFlagEndsTheDomainWithTheNameInAuxMsg) {
  EXPECT_CRASH(
      {
        const uint32_t stack_size = prepare();
        tms_utils_task_create(GetParam().task, stack_size, 93, remember_argument, nullptr, 1);
      },
      {.file = "tms_utils_task_velo",
       .text = "Failed to Launch task, details in aux_msg",
       .aux = std::string(GetParam().task)});
}

INSTANTIATE_TEST_SUITE_P(Failures, TmsTaskFailure, ::testing::ValuesIn(kFailures),
                         tp::testing::CaseName());

// The name has 22 characters and aux_msg keeps 16, one more than a thread name does. The oversized
// stack is only the means to reach the fatal path.
TEST_F(TmsTask, AuxMsgKeepsSixteenCharactersOfTheName) {
  EXPECT_CRASH(tms_utils_task_create("a_name_of_twenty_chars", too_large_stack(), 93,
                                     remember_argument, nullptr, 1),
               {.file = "tms_utils_task_velo",
                .text = "Failed to Launch task, details in aux_msg",
                .aux = "a_name_of_twenty"});
}

TEST_F(TmsTask, ANullNameIsRefused) {
  // The stack size is an ordinary one, so the null name alone causes the failure. The fatal
  // variant below reports an empty aux text.
  EXPECT_EQ(tms_utils_task_create(nullptr, 2048, 93, remember_argument, nullptr, 0), -1);
  EXPECT_CRASH(tms_utils_task_create(nullptr, 2048, 93, remember_argument, nullptr, 1),
               {.file = "tms_utils_task_velo",
                .text = "Failed to Launch task, details in aux_msg",
                .aux = ""});
}

}  // namespace
