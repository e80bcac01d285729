#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/dalsys_test_support.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"

namespace {

using ::testing::Contains;
using tp::dalsys::testing::format_since;
using tp::dalsys::testing::formats_since;
using tp::dalsys::testing::write_index;
using tp::testing::wait_until;

// Only a failing run waits this long; sanitizer builds on a loaded machine are slow.
constexpr auto kPatience = std::chrono::seconds(60);
constexpr uint32_t kStack = 8192;

// The order in which callbacks ran, as the loop threads report it.
class Runs {
 public:
  void add(int id) {
    std::lock_guard lock(mu_);
    order_.push_back(id);
    changed_.notify_all();
  }
  // Waits until `count` runs were reported; false after kPatience.
  bool wait_for(size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kPatience, [&] { return order_.size() >= count; });
  }
  std::vector<int> order() {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<int> order_;  // guarded by mu_
};

// What one event's callback does: optionally report that it started and
// wait to be released, then record its id and return `result`.
struct Job {
  Runs* runs = nullptr;
  int id = 0;
  uint32_t result = 0;
  std::binary_semaphore* started = nullptr;
  std::counting_semaphore<4>* release = nullptr;
  std::function<void()> inside;  // runs on the loop thread before the id is recorded
};

uint32_t run_job(DALSYSEventHandle, void* context) {
  Job& job = *static_cast<Job*>(context);
  if (job.started != nullptr) job.started->release();
  if (job.release != nullptr) job.release->acquire();
  if (job.inside) job.inside();
  job.runs->add(job.id);
  return job.result;
}

class DalsysWorkLoop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DALSYSWorkLoopInit(), DAL_SUCCESS); }

  DALSYSWorkLoopHandle make_loop(const char* name, uint32_t priority = 100) {
    DALSYSWorkLoopHandle loop = nullptr;
    EXPECT_EQ(DALSYS_RegisterWorkLoopEx(name, kStack, priority, 4, &loop, nullptr), DAL_SUCCESS);
    return loop;
  }

  // Binds the work-loop event in `memory` to `loop` with `job` as context.
  DALSYSEventHandle bind(DALSYSWorkLoopHandle loop, DALSYSEventObj& memory, Job& job,
                         DALSYSSyncHandle sync = nullptr) {
    if (job.runs == nullptr) job.runs = &runs_;
    DALSYSEventHandle event = nullptr;
    EXPECT_EQ(DALSYS_EventCreate(DALSYS_EVENT_ATTR_WORKLOOP_EVENT, &event, &memory), DAL_SUCCESS);
    EXPECT_EQ(DALSYS_AddEventToWorkLoop(loop, run_job, &job, event, sync), DAL_SUCCESS);
    return event;
  }

  static void trigger(DALSYSEventHandle event) {
    EXPECT_EQ(DALSYS_EventCtrlEx(event, DALSYS_EVENT_CTRL_TRIGGER, 0, 0, 0), DAL_SUCCESS);
  }

  static bool is_tracked(DALSYSWorkLoopHandle loop) {
    DALSYSSyncHandle lock = dalsys_workloop_tracking.lock.load();
    DALSYS_SyncEnter(lock);
    bool tracked = false;
    for (DALSYSWorkLoopObj* slot : dalsys_workloop_tracking.slots) tracked |= slot == loop;
    DALSYS_SyncLeave(lock);
    return tracked;
  }

  Runs runs_;
};

// A loop held busy by a blocking first event, so that later triggers pile up
// before the loop looks at its list again.
class BusyLoop : public DalsysWorkLoop {
 protected:
  void SetUp() override {
    DalsysWorkLoop::SetUp();
    loop_ = make_loop("wl_busy");
    blocker_job_ = {&runs_, 0, 0, &started_, &release_, {}};
    blocker_ = bind(loop_, blocker_memory_, blocker_job_);
    for (int i = 0; i < 2; ++i) {
      jobs_[i].id = i + 1;
      events_[i] = bind(loop_, event_memory_[i], jobs_[i]);
    }
    trigger(blocker_);
    started_.acquire();
  }

  void TearDown() override {
    release_.release();
    if (loop_ == nullptr) return;  // the case destroyed it
    for (DALSYSEventHandle e : {blocker_, events_[0], events_[1]}) DALSYS_DestroyObject(e);
    EXPECT_EQ(DALSYS_DestroyWorkLoopObject(loop_), DAL_SUCCESS);
  }

  DALSYSWorkLoopHandle loop_ = nullptr;
  std::binary_semaphore started_{0};
  // Counting: TearDown releases once more, so that a failed case cannot leave
  // the blocker waiting and the destroy with it.
  std::counting_semaphore<4> release_{0};
  Job blocker_job_;
  DALSYSEventObj blocker_memory_{};
  DALSYSEventHandle blocker_ = nullptr;
  Job jobs_[2];
  DALSYSEventObj event_memory_[2]{};
  DALSYSEventHandle events_[2] = {};
};

// ---------------------------------------------------------------- run order

TEST_F(BusyLoop, ThreeTriggersBeforeTheLoopRunsRunTheCallbackOnce) {
  for (int i = 0; i < 3; ++i) trigger(events_[0]);
  release_.release();
  trigger(events_[1]);  // runs after the three, so its run shows they are done
  ASSERT_TRUE(runs_.wait_for(3));
  EXPECT_EQ(runs_.order(), (std::vector<int>{0, 1, 2}));
}

TEST_F(BusyLoop, EventsTriggeredABARunAThenB) {
  trigger(events_[0]);
  trigger(events_[1]);
  trigger(events_[0]);
  release_.release();
  ASSERT_TRUE(runs_.wait_for(3));
  EXPECT_EQ(runs_.order(), (std::vector<int>{0, 1, 2}));
}

TEST_F(BusyLoop, TriggerDuringItsOwnRunQueuesTheEventAgain) {
  trigger(blocker_);  // the blocker is off the list while it runs
  release_.release();
  ASSERT_TRUE(runs_.wait_for(1));
  started_.acquire();
  release_.release();
  ASSERT_TRUE(runs_.wait_for(2));
  EXPECT_EQ(runs_.order(), (std::vector<int>{0, 0}));
}

TEST_F(DalsysWorkLoop, BindingSyncIsHeldAroundTheCallback) {
  DALSYSWorkLoopHandle loop = make_loop("wl_sync");
  DALSYSSyncObj sync_memory{};
  DALSYSSyncHandle sync = nullptr;
  ASSERT_EQ(DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &sync, &sync_memory), DAL_SUCCESS);
  std::binary_semaphore started{0};
  std::counting_semaphore<4> release{0};
  Job job{&runs_, 1, 0, &started, &release, {}};
  DALSYSEventObj memory{};
  DALSYSEventHandle event = bind(loop, memory, job, sync);

  trigger(event);
  started.acquire();
  EXPECT_EQ(velo_rmutex_try_lock(&sync_memory.mutex), -1) << "the loop holds the event's sync";
  release.release();
  ASSERT_TRUE(runs_.wait_for(1));
  DALSYS_DestroyObject(event);
  EXPECT_EQ(DALSYS_DestroyWorkLoopObject(loop), DAL_SUCCESS);
  EXPECT_EQ(velo_rmutex_try_lock(&sync_memory.mutex), 0) << "and released it after the run";
  velo_rmutex_unlock(&sync_memory.mutex);
}

// Many threads trigger the events of a running loop: every event runs, and
// no event runs more often than it was triggered (a twice-queued event would
// loop for ever).
TEST_F(DalsysWorkLoop, TriggerStormOnARunningLoop) {
  constexpr int kTriggerers = 16;
  constexpr int kEach = 1000;
  constexpr int kEvents = 3;
  DALSYSWorkLoopHandle loop = make_loop("wl_storm");
  Job jobs[kEvents + 1];
  DALSYSEventObj memory[kEvents + 1]{};
  DALSYSEventHandle events[kEvents + 1];
  for (int i = 0; i <= kEvents; ++i) {
    jobs[i].id = i;
    events[i] = bind(loop, memory[i], jobs[i]);
  }
  std::latch go(kTriggerers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kTriggerers; ++t) {
    threads.emplace_back([&, t] {
      go.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) trigger(events[(t + i) % kEvents]);
    });
  }
  for (std::thread& t : threads) t.join();
  trigger(events[kEvents]);  // the fence: runs after every storm event queued before it
  bool fenced = false;
  for (size_t seen = 1; !fenced && runs_.wait_for(seen); ++seen) {
    fenced = runs_.order().back() == kEvents;
  }
  ASSERT_TRUE(fenced) << "the fence never ran";
  int ran[kEvents] = {};
  for (int id : runs_.order()) {
    if (id < kEvents) ++ran[id];
  }
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_GE(ran[i], 1) << "event " << i << " never ran";
    EXPECT_LE(ran[i], kTriggerers * kEach / kEvents + 1) << "event " << i << " ran unasked";
  }
  for (DALSYSEventHandle e : events) DALSYS_DestroyObject(e);
  EXPECT_EQ(DALSYS_DestroyWorkLoopObject(loop), DAL_SUCCESS);
}

// ---------------------------------------------------------------- stopping

TEST_F(DalsysWorkLoop, StopAndWorkInOneWakeUpRunNothing) {
  // The loop's thread first tracks itself; holding the tracking lock keeps it
  // from its first wait until both bits are set.
  DALSYSSyncHandle tracking = dalsys_workloop_tracking.lock.load();
  DALSYS_SyncEnter(tracking);
  DALSYSWorkLoopHandle loop = make_loop("wl_stop");
  Job job{&runs_, 1, 0, nullptr, nullptr, {}};
  DALSYSEventObj memory{};
  DALSYSEventHandle event = bind(loop, memory, job);
  trigger(event);
  velo_signal_set(&static_cast<DALSYSWorkLoopObj*>(loop)->signal, DALSYS_WORKLOOP_SIGNAL_STOP);
  DALSYS_SyncLeave(tracking);

  EXPECT_EQ(DALSYS_DestroyWorkLoopObject(loop), DAL_SUCCESS);
  EXPECT_TRUE(runs_.order().empty()) << "pending work ran after the stop";
  EXPECT_EQ(memory.work_loop.queued, 0u) << "destroy drains the pending list";
  EXPECT_EQ(memory.work_loop.next, nullptr);
}

TEST_F(DalsysWorkLoop, DestroyWhileIdleEndsTheThreadAndFreesTheSlot) {
  DALSYSWorkLoopObj memory{};
  DALSYSWorkLoopHandle loop = nullptr;
  ASSERT_EQ(DALSYS_RegisterWorkLoopEx("wl_idle", kStack, 100, 0, &loop, &memory), DAL_SUCCESS);
  EXPECT_EQ(loop, &memory);
  Job job{&runs_, 1, 0, nullptr, nullptr, {}};
  DALSYSEventObj event_memory{};
  DALSYSEventHandle event = bind(loop, event_memory, job);
  trigger(event);
  ASSERT_TRUE(runs_.wait_for(1));
  EXPECT_TRUE(is_tracked(loop));
  DALSYS_DestroyObject(event);

  EXPECT_EQ(DALSYS_DestroyObject(loop), DAL_SUCCESS) << "reached through the generic destroy";
  EXPECT_FALSE(is_tracked(loop));
  EXPECT_EQ(memory.header.info, 0u) << "caller memory is cleared";
  const uint32_t before = write_index();
  EXPECT_EQ(DALSYS_DestroyWorkLoopObject(loop), DAL_ERROR);
  EXPECT_STREQ(format_since(before), "%s: not a workloop object- pWorkLoopObj:0x%x");
}

TEST_F(BusyLoop, DestroyWhileBusyWaitsForTheRunningCallback) {
  std::atomic<bool> finished{false};
  blocker_job_.inside = [&] { finished.store(true); };
  std::atomic<bool> destroyed_after_finish{false};
  std::thread destroyer([&] {
    EXPECT_EQ(DALSYS_DestroyWorkLoopObject(loop_), DAL_SUCCESS);
    destroyed_after_finish.store(finished.load());
  });
  // Release the callback only once destroy has asked the thread to stop.
  auto* loop = static_cast<DALSYSWorkLoopObj*>(loop_);
  const auto stopping = wait_until("destroy asks the loop thread to stop", [&] {
    return (velo_signal_get(&loop->signal) & DALSYS_WORKLOOP_SIGNAL_STOP) != 0;
  });
  release_.release();
  destroyer.join();
  ASSERT_TRUE(stopping);
  EXPECT_TRUE(destroyed_after_finish.load()) << "destroy returned while the callback ran";
  loop_ = nullptr;  // its events are in caller memory and need no destroy
}

TEST_F(DalsysWorkLoop, CallbackResultOneEndsTheThread) {
  DALSYSWorkLoopHandle loop = make_loop("wl_exit");
  Job last{&runs_, 1, DALSYS_WORKLOOP_EXIT, nullptr, nullptr, {}};
  Job after{&runs_, 2, 0, nullptr, nullptr, {}};
  DALSYSEventObj memory[2]{};
  DALSYSEventHandle ender = bind(loop, memory[0], last);
  DALSYSEventHandle later = bind(loop, memory[1], after);
  trigger(ender);
  ASSERT_TRUE(runs_.wait_for(1));
  // The thread leaves the table on its way out; its id goes back to all ones.
  auto* object = static_cast<DALSYSWorkLoopObj*>(loop);
  ASSERT_TRUE(wait_until("the ended thread leaves the table", [&] {
    return std::atomic_ref<velo_thread_id>(object->thread).load() == DALSYS_WORKLOOP_NO_THREAD;
  }));
  EXPECT_FALSE(is_tracked(loop));
  trigger(later);  // queued, never run
  for (DALSYSEventHandle e : {ender, later}) DALSYS_DestroyObject(e);
  EXPECT_EQ(DALSYS_DestroyWorkLoopObject(loop), DAL_SUCCESS) << "joins the ended thread";
  EXPECT_EQ(runs_.order(), std::vector<int>{1});
}

TEST_F(DalsysWorkLoop, DestroyFromTheLoopsOwnThreadIsRefused) {
  DALSYSWorkLoopHandle loop = make_loop("wl_self");
  int result = 0;
  uint32_t before = 0;
  Job job{&runs_, 1, 0, nullptr, nullptr, {}};
  job.inside = [&] {
    before = write_index();
    result = DALSYS_DestroyWorkLoopObject(loop);
  };
  DALSYSEventObj memory{};
  DALSYSEventHandle event = bind(loop, memory, job);
  trigger(event);
  ASSERT_TRUE(runs_.wait_for(1));
  EXPECT_EQ(result, DAL_ERROR);
  EXPECT_THAT(formats_since(before),
              Contains("%s: called from the loop's own thread- pWorkLoopObj:0x%x"));
  DALSYS_DestroyObject(event);
  EXPECT_EQ(DALSYS_DestroyWorkLoopObject(loop), DAL_SUCCESS) << "the loop was left intact";
}

// ---------------------------------------------------------------- registration

struct PriorityCase {
  const char* name;
  const char* thread_name;
  uint32_t requested;
  uint32_t expected;
};

const PriorityCase kPriorityCases[] = {
    {"ZeroGivesDefault", "wl_prio_0", 0, 102},
    {"Above255GivesDefault", "wl_prio_300", 300, 102},
    {"OneKept", "wl_prio_1", 1, 1},
    {"Kept255", "wl_prio_255", 255, 255},
};

class DalsysWorkLoopPriority : public DalsysWorkLoop,
                               public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(DalsysWorkLoopPriority, ThreadRunsAtTheLoopsPriority) {
  DALSYSWorkLoopHandle loop = make_loop(GetParam().thread_name, GetParam().requested);
  auto* object = static_cast<DALSYSWorkLoopObj*>(loop);
  EXPECT_EQ((object->header.info & DALSYS_OBJ_ATTR_MASK) >> 4, GetParam().expected);
  EXPECT_EQ(object->creator, velo_thread_get_id());
  EXPECT_NE(object->owner_address, 0u);

  tp::sim::ThreadRecord thread{};
  ASSERT_TRUE(tp::sim::find_thread_by_name(GetParam().thread_name, &thread));
  EXPECT_EQ(thread.priority, GetParam().expected);
  EXPECT_EQ(thread.stack_size, kStack);
  EXPECT_EQ(thread.stack_addr, object->stack);
  EXPECT_EQ(DALSYS_DestroyWorkLoopObject(loop), DAL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, DalsysWorkLoopPriority, ::testing::ValuesIn(kPriorityCases),
                         tp::testing::CaseName());

TEST_F(DalsysWorkLoop, RegistrationRefusesAMissingNameOrHandle) {
  struct Case {
    const char* name;
    bool with_out;
    const char* format;
  };
  const Case cases[] = {
      {nullptr, true, "%s: workloop name is NULL"},
      {"", true, "%s: workloop name is NULL"},
      {"wl_no_out", false, "%s: phWorkLoop is NULL- workloop:%s"},
  };
  for (const Case& c : cases) {
    DALSYSWorkLoopHandle loop = reinterpret_cast<DALSYSWorkLoopHandle>(uintptr_t{0x10});
    const uint32_t before = write_index();
    EXPECT_EQ(
        DALSYS_RegisterWorkLoopEx(c.name, kStack, 100, 0, c.with_out ? &loop : nullptr, nullptr),
        DAL_ERROR);
    EXPECT_STREQ(format_since(before), c.format);
  }
}

// A refused thread undoes the registration: the signal, the stack and the
// sync object are released (the leak checker of the sanitizer builds sees
// the last two), caller memory is cleared whole, the handle stays null.
TEST_F(DalsysWorkLoop, RefusedThreadUndoesTheRegistration) {
  for (const bool caller_memory : {true, false}) {
    SCOPED_TRACE(caller_memory ? "caller memory" : "layer memory");
    DALSYSWorkLoopObj memory;
    std::memset(&memory, 0xA5, sizeof memory);
    tp::sim::fail_next_thread_create("wl_refused");
    DALSYSWorkLoopHandle loop = reinterpret_cast<DALSYSWorkLoopHandle>(uintptr_t{0x10});
    const uint32_t before = write_index();
    EXPECT_EQ(DALSYS_RegisterWorkLoopEx("wl_refused", kStack, 100, 0, &loop,
                                        caller_memory ? &memory : nullptr),
              DAL_ERROR);
    EXPECT_EQ(loop, nullptr);
    EXPECT_EQ(formats_since(before),
              (std::vector<std::string>{"%s: Failed to create thread- pWorkLoopObj:0x%x pszname:%s",
                                        "%s: failed- pszname:%s"}));
    if (caller_memory) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&memory);
      EXPECT_EQ(std::count(bytes, bytes + sizeof memory, 0), static_cast<long>(sizeof memory))
          << "no stale stack or sync pointer is left in caller memory";
    }
  }
}

TEST_F(DalsysWorkLoop, GenericDestroyStopsAndFreesALayerAllocatedLoop) {
  DALSYSWorkLoopHandle loop = make_loop("wl_generic");
  Job job{&runs_, 1, 0, nullptr, nullptr, {}};
  DALSYSEventObj event_memory{};
  DALSYSEventHandle event = bind(loop, event_memory, job);
  trigger(event);
  ASSERT_TRUE(runs_.wait_for(1));
  ASSERT_TRUE(is_tracked(loop));
  DALSYS_DestroyObject(event);
  EXPECT_EQ(DALSYS_DestroyObject(loop), DAL_SUCCESS);
  EXPECT_FALSE(is_tracked(loop)) << "the loop's thread ended";
}

// The table holds 32 loops; the 33rd runs untracked and a freed slot is
// taken again.  Loops are started one at a time so that the 33rd is the one
// left out.
TEST_F(DalsysWorkLoop, TheThirtyThirdLoopRunsUntracked) {
  constexpr int kLoops = DALSYS_WORKLOOP_TRACKING_SLOTS + 1;
  DALSYSWorkLoopHandle loops[kLoops + 1] = {};
  Job jobs[kLoops + 1];
  DALSYSEventObj memory[kLoops + 1]{};
  DALSYSEventHandle events[kLoops + 1] = {};
  uint32_t before_last = 0;
  auto start = [&](int i) {
    const std::string name = "wl_" + std::to_string(i);
    loops[i] = make_loop(name.c_str());
    jobs[i].id = i;
    events[i] = bind(loops[i], memory[i], jobs[i]);
    // Counted before the trigger: the run may come before the trigger returns.
    const size_t runs_before = runs_.order().size();
    trigger(events[i]);
    return runs_.wait_for(runs_before + 1);  // its thread tracked itself before this run
  };
  for (int i = 0; i < kLoops - 1; ++i) ASSERT_TRUE(start(i));
  before_last = write_index();
  ASSERT_TRUE(start(kLoops - 1));
  EXPECT_THAT(formats_since(before_last), Contains("%s: WL tracking list is full"));
  EXPECT_FALSE(is_tracked(loops[kLoops - 1]));
  for (int i = 0; i < kLoops - 1; ++i) EXPECT_TRUE(is_tracked(loops[i])) << "loop " << i;

  DALSYS_DestroyObject(events[5]);
  EXPECT_EQ(DALSYS_DestroyWorkLoopObject(loops[5]), DAL_SUCCESS);
  ASSERT_TRUE(start(kLoops));
  EXPECT_TRUE(is_tracked(loops[kLoops])) << "the freed slot is used again";
  EXPECT_EQ(dalsys_workloop_tracking.slots[dalsys_workloop_tracking.last_filled], loops[kLoops]);

  for (int i = 0; i <= kLoops; ++i) {
    if (i == 5) continue;
    DALSYS_DestroyObject(events[i]);
    EXPECT_EQ(DALSYS_DestroyWorkLoopObject(loops[i]), DAL_SUCCESS);
  }
}

}  // namespace
