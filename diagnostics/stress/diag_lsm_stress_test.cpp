// The stress-start requests and the life of a stress task: lengths,
// priorities, bursts and pauses, the end and the reaping, the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>

#include "core/heap/default_heap_testing.h"
#include "diagnostics/stress/diag_lsm_stress_test_fixture.h"
#include "health/testing/crash_expect.h"

namespace tp::testing {
namespace {

using StressStart = StressTest;

TEST_F(StressStart, NoTasksEchoesTheRequestAndStartsNothing) {
  const Bytes request = start_request({});
  ASSERT_EQ(request.size(), 10u);
  EXPECT_EQ(run(request), request);
  EXPECT_TRUE(queued().empty());
}

TEST_F(StressStart, LengthsThatDoNotMatchTheCountAreRefused) {
  Bytes wrapping = start_request({});
  store_le32(wrapping.data() + 6, 0x10000000);  // 10 + 16 N wraps to 10 in 32 bits
  Bytes one_short = start_request({{0}});
  one_short.pop_back();
  Bytes mode1_short = mode1_request(0xFF, {{0}});
  // Mode 1 needs 20 + 16 N bytes, 36 for one block; 28 leaves only 8 where the count promises 16.
  mode1_short.resize(12 + 16);  // the 8 bytes behind the blocks are part of it
  Bytes mode3_short = mode3_request(0xFF, 0, 10, {});
  // Mode 3 wants 20 bytes before its selector is looked at, so 19 is a bad length whatever the
  // selector holds.
  mode3_short.resize(19);
  Bytes one_long = start_request({{0}});
  one_long.push_back(0);
  const struct {
    const char* what;
    Bytes request;
    uint8_t error;
  } cases[] = {
      {"N = 0x10000000 in 10 bytes", wrapping, DIAGPKT_ERR_BAD_LENGTH},
      {"one block less a byte", one_short, DIAGPKT_ERR_BAD_LENGTH},
      {"one block and a byte", one_long, DIAGPKT_ERR_BAD_LENGTH},
      {"a header alone", {0x4B, kStressSubsys, kStressStartCode, 0, 0, 0}, DIAGPKT_ERR_BAD_LENGTH},
      {"mode 1 without its trailing bytes", mode1_short, DIAGPKT_ERR_BAD_LENGTH},
      {"mode 1 without its buffer id",
       {0x4B, kStressSubsys, kStressStartExCode, 0, 12, 0, 1},
       DIAGPKT_ERR_BAD_LENGTH},
      {"mode 3 shorter than its count", mode3_short, DIAGPKT_ERR_BAD_LENGTH},
      {"no mode", {0x4B, kStressSubsys, kStressStartExCode, 0, 12, 0}, DIAGPKT_ERR_BAD_LENGTH},
      {"mode 3 selector 2", mode3_request(0xFF, 2, 10, {}), DIAGPKT_ERR_BAD_PARAMS},
      {"mode 4", {0x4B, kStressSubsys, kStressStartExCode, 0, 12, 0, 4, 0}, DIAGPKT_ERR_BAD_PARAMS},
      {"mode 0", {0x4B, kStressSubsys, kStressStartExCode, 0, 12, 0, 0, 0}, DIAGPKT_ERR_BAD_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.request), error_response(c.error, c.request));
    const SubCommand handler =
        c.request[2] == kStressStartCode ? diag_lsm_stress_start : diag_lsm_stress_start_ex;
    EXPECT_EQ(command(handler, c.request), error_response(c.error, c.request))
        << "as an exactly-sized copy";
  }
  EXPECT_TRUE(queued().empty());
  // The handler returns this error instead of sending it, so the test commits it. The answer then
  // stands for 10 zero bytes, the length given with the null request.
  void* refused = diag_lsm_stress_start(nullptr, 10, kStressStartCode);
  ASSERT_NE(refused, nullptr);
  diagpkt_commit(refused);
  EXPECT_EQ(responses().back(), error_response(DIAGPKT_ERR_BAD_PARAMS, Bytes(10, 0)))
      << "no request";
}

TEST_F(StressStart, ModeTwoIsTheBufferLogTest) {
  const Bytes create = {0x4B, kStressSubsys, kStressStartExCode, 0, 12, 0, 2, 1, 0, 0, 0, 0, 0, 0};
  const Bytes rsp = run(create);
  // One byte more than the 14-byte request; the last one holds the result.
  ASSERT_EQ(rsp.size(), 15u);
  EXPECT_EQ(rsp[14], DIAGBUFFER_TEST_CREATED);
  EXPECT_NE(diagbuffer_test_get_handle(1), nullptr);
}

// A task runs at its clamped priority; one that ends at 197 or more urgent
// (the receive thread's) ends at 198.
TEST_F(StressStart, PrioritiesAreClampedToWhatTheKernelTakes) {
  // Mode 1 adds to 197 and mode 0 takes the value as it is, then both clamp to 0-254: 197 - 300 =
  // -103 gives 0, and 197 - 7 gives 190.
  const struct {
    uint8_t mode;
    int16_t priority;
    int16_t expected;
    int16_t at_the_end;
  } cases[] = {
      {1, 100, 254, 254},  // the receive thread's 197 + 100
      {1, -300, 0, 198},
      {1, -7, 190, 198},
      {1, 0, 197, 198},
      {0, 300, 254, 254},
      {0, -5, 0, 198},
      {0, 120, 120, 198},
      {0, 198, 198, 198},
      {0, 199, 199, 199},
  };
  std::vector<StressBlock> blocks;
  // Zero iterations: every task goes straight to its final pause, where its starting priority can
  // be read while the clock stands.
  for (const auto& c : cases) blocks.push_back({0, c.mode, c.priority, 0});
  const Bytes request = start_request(blocks);
  EXPECT_EQ(run(request), request);
  const std::vector<diag_lsm_stress_task*> tasks = queued();
  ASSERT_EQ(tasks.size(), std::size(cases));
  for (size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tasks[i]->params.priority, cases[i].expected);
    sim::ThreadRecord thread{};
    ASSERT_TRUE(sim::find_thread(tasks[i]->thread.thread_id, &thread));
    EXPECT_EQ(thread.priority, cases[i].expected);
    EXPECT_STREQ(thread.name, "Diag_LSM_stresst") << "the kernel keeps 16 bytes";
    EXPECT_EQ(tasks[i]->task_number, i);
  }

  // Without their end reported the ended tasks are not reaped, so their
  // threads' records stay to be read.
  sim::fail_method(sim::kDiagDevicePath, sim::kDiagMethodStressDone, 0,
                   static_cast<int>(std::size(cases)));
  // Each pass moves the clock by one final pause, so tasks that had not yet armed their timers are
  // caught by a later pass.
  ASSERT_TRUE(wait_until("the tasks end", [&] {
    advance_clock(kSleepCompleteMs);
    return std::all_of(tasks.begin(), tasks.end(), [](diag_lsm_stress_task* task) {
      return task->state.load(std::memory_order_acquire) == DIAG_STRESS_TASK_FINISHED;
    });
  }));
  for (size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(i);
    sim::ThreadRecord thread{};
    ASSERT_TRUE(sim::find_thread(tasks[i]->thread.thread_id, &thread));
    EXPECT_EQ(thread.priority, cases[i].at_the_end);
  }
  // The failed reports left the finished tasks queued. Raising the reap bit by hand gets them
  // freed, or tear-down would wait in vain for an empty queue.
  driver_.raise(sim::kDiagBitReap);
}

// Fifteen iterations run one past the 14-entry list: the picks start at its second entry, reach
// the first at iteration 14 and the second again at 15.
TEST_F(StressStart, TheMixedKindRunsItsListInOrder) {
  run(start_request({{DIAG_STRESS_MIXED_KIND, 0, 200, 15}}));
  finish_tasks(1);
  constexpr uint32_t kIdOfKind[] = {0xF8004040, 0xF8004048, 0xF8004050, 0xF8004058,
                                    0xF8004060, 0xF8004068, 0xF8004070};
  std::vector<uint32_t> kinds;
  for (const ShrunkMessage& m : messages()) {
    const auto* kind = std::find(std::begin(kIdOfKind), std::end(kIdOfKind), m.id);
    if (kind != std::end(kIdOfKind)) kinds.push_back(static_cast<uint32_t>(kind - kIdOfKind));
  }
  EXPECT_EQ(kinds, (std::vector<uint32_t>{2, 4, 5, 3, 0, 1, 2, 5, 0, 3, 1, 6, 4, 6, 2}));
}

// Ten iterations in bursts of 3 pause after 3, 6 and 9. The tenth leaves a burst of one, which
// gets no pause of its own, only the final one.
TEST_F(StressStart, ATaskPausesAfterEveryBurstAndOnceAtTheEnd) {
  constexpr uint32_t kPauseMs = 20;
  run(start_request({{1, 0, 200, 10, kPauseMs, 3}}));
  // The task waits on its timer armed for `ms` from now.
  auto paused_for = [&](uint64_t ms) {
    return wait_until("the task pauses", [&] {
      // The clock moves only when the test moves it, so the deadline is exact and the 20 ms burst
      // pause cannot be taken for the 100 ms final one.
      const uint64_t now = velo_timer_get_ticks();
      for (const sim::TimerState& t : sim::timers_driver().timers()) {
        if (t.armed && t.deadline_ticks == now + ms * kTicksPerMs) return true;
      }
      return false;
    });
  };
  auto iterations_sent = [&] { return messages().size(); };
  for (size_t sent : {3u, 6u, 9u}) {
    ASSERT_TRUE(paused_for(kPauseMs));
    EXPECT_EQ(iterations_sent(), sent);
    advance_clock(kPauseMs);
  }
  ASSERT_TRUE(paused_for(kSleepCompleteMs)) << "the final pause";
  EXPECT_EQ(iterations_sent(), 10u);
  // The end is reported only after the final pause, which still holds the task here.
  EXPECT_EQ(driver_.calls(sim::kDiagMethodStressDone), 0u);
  advance_clock(kSleepCompleteMs);
  finish_tasks(1);
}

TEST_F(StressStart, AnEndedTaskReportsItselfAndIsReaped) {
  run(start_request({{0, 0, 150, 2}}));
  ASSERT_EQ(queued().size(), 1u);
  finish_tasks(1);
  // Reaping happens on the receive thread after the report, so the report alone does not mean an
  // empty queue.
  ASSERT_TRUE(wait_until("the task is reaped", [&] { return queued().empty(); }));
  EXPECT_EQ(events(), std::vector<uint32_t>{DIAG_STRESS_DONE_EVENT});
  // Its event went out before the root domain heard of its end.
  std::vector<uint32_t> order;
  for (const sim::CallRecord& call : sim::call_log()) {
    if (call.method == DIAG_DAK_SEND || call.method == sim::kDiagMethodStressDone) {
      order.push_back(call.method);
    }
  }
  // Earlier sends may be in the log too, so only the last two calls are compared.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], DIAG_DAK_SEND);
  EXPECT_EQ(order.back(), sim::kDiagMethodStressDone);
}

// More tasks than threads can exist: a record whose thread cannot be created is taken off the
// queue and freed, while the others run on.
TEST_F(StressStart, TasksBeyondTheThreadTableAreDropped) {
  std::vector<StressBlock> blocks(OSAL_MAX_THREADS + 2, StressBlock{0, 0, 200, 0});
  run(start_request(blocks));
  const std::vector<diag_lsm_stress_task*> tasks = queued();
  EXPECT_LT(tasks.size(), blocks.size());
  EXPECT_GE(tasks.size(), 1u);
  for (diag_lsm_stress_task* task : tasks) {
    // Still started, not finished: the clock has not moved, so the final pause holds each one.
    EXPECT_EQ(task->state.load(), DIAG_STRESS_TASK_STARTED);
  }
  // Dropped tasks never report an end, so waiting for as many ends as there were blocks would not
  // finish.
  finish_tasks(static_cast<uint32_t>(tasks.size()));
}

TEST_F(StressStart, ARequestThatRunsTheHeapDryStartsNothingThenOrLater) {
  // Set aside before the heap is drained and freed after, this leaves room for one record; the
  // second allocation then fails and the first record must be given back.
  void* one_record = brimheap_malloc(sizeof(diag_lsm_stress_task));
  ASSERT_NE(one_record, nullptr);
  std::vector<void*> taken = exhaust_default_heap();
  brimheap_free(one_record);
  const Bytes request = start_request({{0}, {0}});
  EXPECT_EQ(run(request), request) << "the echo is still sent";
  for (void* block : taken) brimheap_free(block);
  EXPECT_TRUE(sent(0xF8006048, {0x4B, kStressSubsys, kStressStartCode, 0}));
  EXPECT_TRUE(queued().empty());

  // An empty request still starts every queued task, so a record left over from the failed one
  // would show up here.
  const Bytes later = start_request({});
  EXPECT_EQ(run(later), later);
  EXPECT_TRUE(queued().empty());
  advance_clock(kSleepCompleteMs);
  driver_.wait_idle();
  EXPECT_EQ(driver_.calls(sim::kDiagMethodStressDone), 0u);
  EXPECT_EQ(messages(), (std::vector<ShrunkMessage>{{0xF8006048, {0x4B, kStressSubsys, kStressStartCode, 0}}}));
}

TEST_F(StressStart, AnInvalidBufferIdIsReportedAndTheTaskRunsWithoutALog) {
  run(mode1_request(5, {{17}, {1}}));
  finish_tasks(2);
  EXPECT_TRUE(sent(0xF8006058, {5, DIAGBUFFER_TEST_BAD_ID}));
  // Events take the ordinary path; shrunk messages need a log.
  const std::vector<uint32_t> sent_events = events();
  EXPECT_EQ(std::count(sent_events.begin(), sent_events.end(), 486u), 1);
  EXPECT_FALSE(sent(0xF80040A8, {1}));
  EXPECT_EQ(diagbuffer_test_get_handle(5), nullptr);
}

// Three tasks race to create one buffer log and write it while the root
// domain drains it: every record taken decodes whole, each task's in order.
TEST_F(StressStart, TasksShareABufferLogWhileTheRootDomainDrainsIt) {
  constexpr uint32_t kIterations = 2000;
  run(mode1_request(2, {{18, 0, 200, kIterations}, {3, 0, 200, kIterations}, {63, 0, 200, kIterations}}));
  std::vector<sim::diag::BufferLogRecord> records;
  // drain answers all records taken so far, not just new ones, so the part already held is skipped
  // by its count.
  auto drain_log = [&] {
    if (ULogHandle* log = diagbuffer_test_get_handle(2)) {
      const auto taken = drain(log);
      records.insert(records.end(), taken.begin() + static_cast<ptrdiff_t>(records.size()), taken.end());
    }
  };
  ASSERT_TRUE(wait_until("the tasks end", [&] {
    drain_log();
    advance_clock(kSleepCompleteMs);
    return driver_.calls(sim::kDiagMethodStressDone) == 3;
  }));
  // Picks up what was written between the last pass's drain and the tasks' end.
  drain_log();
  EXPECT_EQ(logs().handles().size(), 1u) << "one log for the id";
  EXPECT_EQ(logs().errors(), std::vector<std::string>{});
  // Each task writes one format of its own (23, 16 or 20), so the format tells whose iteration it
  // is.
  std::map<uint32_t, int64_t> last_by_format;
  for (const auto& r : records) {
    int64_t iteration = 0;
    if (r.format == 23) {
      iteration = load_le32(r.payload.data());
    } else if (r.format == 16) {
      iteration = r.args.at(0);
    } else {
      ASSERT_EQ(r.format, 20u);
      ASSERT_EQ(std::sscanf(r.text.c_str(), "MSG_SPRINTF_5 Iter %" SCNd64, &iteration), 1) << r.text;
    }
    // A new format starts at 0, below the first iteration 1. Gaps pass, since the log may drop
    // records; a repeat or a step back fails.
    auto [at, fresh] = last_by_format.try_emplace(r.format, 0);
    EXPECT_GT(iteration, at->second) << "format " << r.format;
    at->second = iteration;
  }
  // A circular log drops its oldest records, so a task may have none left.
  EXPECT_FALSE(last_by_format.empty());
}

// The first iteration is fatal: iteration 1 of 3 in task 0. The wait's condition is never true; it
// only gives the domain up to a minute to end.
TEST_F(StressStart, KindFifteenEndsTheDomain) {
  EXPECT_CRASH(
      {
        run(start_request({{15, 0, 200, 3}}));
        (void)wait_until("the domain ends", [] { return false; }, std::chrono::minutes(1));
      },
      {.file = "Diag_LSM_test", .text = "ERR_FATAL Iter %d uid %d num_iter %d \n", .p1 = 1, .p2 = 0,
       .p3 = 3});
}

}  // namespace
}  // namespace tp::testing
