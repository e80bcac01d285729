// wex wait objects over each signal source, with timeouts on the manual
// clock.  A helper thread moves the clock once the wait's timer is armed and
// afterwards sets the wait bit as well, so a timer that never fires fails a
// check instead of hanging the test.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ipc/ipc.h"
#include "tasks/tasks_test_support.h"

namespace {

using tp::tasks_test::run_in_task;

// Checks the wait objects against a clock that moves only when a test moves it. The parameterised
// tests run once per signal source through with_object, which builds the object, hands it to the
// body and takes it down; the plain tests cover bad masks, teardown, null objects and defaults.
// Timed tests start a helper thread, wait, join the helper and only then check, since the helper
// may still be setting bits after the wait has returned. The constant is the number of timer ticks
// in a millisecond, so 5 ms is 96,000 ticks.
constexpr uint64_t kMs = 19'200;

enum class Source { kTask, kExternal, kEmbedded };

// The names serve both as test name suffixes, where GoogleTest allows no spaces or punctuation,
// and in failure messages.
const char* name_of(Source source) {
  return source == Source::kTask       ? "TaskSignals"
         : source == Source::kExternal ? "ExternalSignal"
                                       : "EmbeddedSignal";
}

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw value.
void PrintTo(Source source, std::ostream* os) {
  *os << name_of(source);
}

class WexOsSig : public tp::tasks_test::TimerTest {
 protected:
  // Runs |body| on a wait object of |source| with default masks (in a task
  // for task signals), then deinitialises it.
  void with_object(Source source, const std::function<void(wex_os_sig&)>& body) {
    auto run = [&] {
      wex_os_sig sig{};
      wex_os_params_default(&sig.params);
      // Read inside the lambda, which runs in the new task, so this is the task that will wait and
      // not the test thread.
      if (source == Source::kTask) sig.params.tcb = pax_self();
      if (source == Source::kExternal) sig.params.ext_signal = &external_;
      wex_os_sig_init(&sig);
      // A failed assertion returns from this lambda only, skipping the body and the deinit.
      ASSERT_EQ(sig.valid, 1);
      body(sig);
      wex_os_sig_deinit(&sig);
    };
    if (source == Source::kTask) {
      run_in_task(run);
    } else {
      run();
    }
  }

  // The bits of the object's signal.
  static uint32_t bits(wex_os_sig& sig) {
    // Clearing an empty mask changes nothing; the call is made for its return value, the bits
    // currently set.
    if (sig.params.tcb != nullptr) return pax_clear_sigs(sig.params.tcb, 0);
    return velo_signal_get(sig.params.ext_signal != nullptr ? sig.params.ext_signal : &sig.signal);
  }

  // On another thread: once the wait's timer is armed, moves the clock by
  // |ticks|, lets the expiry be delivered, then sets the wait bit.
  std::thread advance_then_set(wex_os_sig& sig, uint64_t ticks) {
    // Holds references to the fixture and the object, so the test must join the thread before the
    // body returns.
    return std::thread([this, &sig, ticks] {
      // Moving the clock before the timer is armed would have no effect on its deadline, and the
      // wait would then see its full timeout left.
      EXPECT_TRUE(driver().wait_until_armed(1));
      advance_and_deliver(ticks);
      wex_os_sig_set(&sig);
    });
  }

  velo_signal external_{};
};

class WexOsSigSources : public WexOsSig, public ::testing::WithParamInterface<Source> {};

TEST_P(WexOsSigSources, SetWakesTheWaiterAndClearTakesBothBits) {
  with_object(GetParam(), [&](wex_os_sig& sig) {
    std::thread setter([&] { wex_os_sig_set(&sig); });
    // The setter may run before or after the wait begins. Either order passes, because the bit
    // stays set until it is cleared.
    wex_os_sig_wait(&sig, 0);
    setter.join();
    EXPECT_EQ(sig.timed_out, 0);
    EXPECT_EQ(bits(sig) & WEX_OS_DEFAULT_WAIT_MASK, WEX_OS_DEFAULT_WAIT_MASK);
    wex_os_sig_clear(&sig);
    EXPECT_EQ(bits(sig) & (WEX_OS_DEFAULT_WAIT_MASK | WEX_OS_DEFAULT_TIMER_MASK), 0u);
  });
}

TEST_P(WexOsSigSources, TheTimerRaisesTheTimerMaskInTheObjectsSignal) {
  with_object(GetParam(), [&](wex_os_sig& sig) {
    ASSERT_EQ(sig.timer_defined, 1);
    const auto timer = driver().find_timer(&sig.timer);
    ASSERT_TRUE(timer.has_value());
    EXPECT_EQ(timer->mask, WEX_OS_DEFAULT_TIMER_MASK);
    if (GetParam() == Source::kTask) {
      EXPECT_EQ(timer->type, TIMER_PAX_SIGS_NOTIFY);
      // The driver keeps the notified object as an integer word, so the addresses are compared in
      // that form.
      EXPECT_EQ(timer->object, reinterpret_cast<dak_word>(sig.params.tcb));
    } else {
      EXPECT_EQ(timer->type, TIMER_SIGNAL_NOTIFY);
      const velo_signal* expected = GetParam() == Source::kExternal ? &external_ : &sig.signal;
      EXPECT_EQ(timer->object, reinterpret_cast<dak_word>(expected));
    }
  });
}

TEST_P(WexOsSigSources, ATimedWaitRunsOutOnTheManualClock) {
  with_object(GetParam(), [&](wex_os_sig& sig) {
    std::thread clock = advance_then_set(sig, 5 * kMs);
    wex_os_sig_wait(&sig, 5);
    clock.join();
    // The wait bit is set by the helper as well, yet this holds, because the wait looks at the
    // timer's remaining time, which is 0.
    EXPECT_EQ(sig.timed_out, 1);
    EXPECT_NE(bits(sig) & WEX_OS_DEFAULT_TIMER_MASK, 0u) << "the timer raised its bit";
  });
}

TEST_P(WexOsSigSources, ASecondWaitKeepsTheFirstDeadline) {
  with_object(GetParam(), [&](wex_os_sig& sig) {
    // Moves 57,600 of the 96,000 ticks, so the wait bit ends the wait with 38,400 ticks still to
    // run.
    std::thread early = advance_then_set(sig, 3 * kMs);
    wex_os_sig_wait(&sig, 5);
    early.join();
    EXPECT_EQ(sig.timed_out, 0) << "woken with 2 ms left";
    // Without this the wait bit from the first round would end the second wait at once.
    wex_os_sig_clear(&sig);

    // The clock stands still during the second wait: its timer keeps the
    // 2 ms it had rather than starting 5 ms again.
    std::thread setter([&] { wex_os_sig_set(&sig); });
    wex_os_sig_wait(&sig, 5);
    setter.join();
    EXPECT_EQ(sig.timed_out, 0);
    EXPECT_EQ(timer_get_64(&sig.timer, T_TICK), 2 * kMs) << "the timer was not restarted";
  });
}

TEST_P(WexOsSigSources, AWakeUpAfterATimeoutIsNotReportedAsOne) {
  with_object(GetParam(), [&](wex_os_sig& sig) {
    std::thread clock = advance_then_set(sig, 5 * kMs);
    wex_os_sig_wait(&sig, 5);
    clock.join();
    ASSERT_EQ(sig.timed_out, 1);
    // Takes away the timer bit as well, which would otherwise end the next wait before the setter
    // has run.
    wex_os_sig_clear(&sig);

    std::thread setter([&] {
      // The expired timer is no longer active, so the second wait has to arm it anew. The clock
      // then stands still with the full 5 ms left, and the wake-up must not count as a timeout.
      EXPECT_TRUE(driver().wait_until_armed(1)) << "the next timed wait arms the timer again";
      wex_os_sig_set(&sig);
    });
    wex_os_sig_wait(&sig, 5);
    setter.join();
    EXPECT_EQ(sig.timed_out, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(, WexOsSigSources,
                         ::testing::Values(Source::kTask, Source::kExternal, Source::kEmbedded),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           // Gives each instance a readable suffix, such as TaskSignals, in place
                           // of an index.
                           return std::string(name_of(info.param));
                         });

TEST_F(WexOsSig, AWaitWithoutTimeoutNeverArmsTheTimer) {
  with_object(Source::kEmbedded, [&](wex_os_sig& sig) {
    // Set beforehand, so the wait returns at once and no second thread is needed.
    wex_os_sig_set(&sig);
    wex_os_sig_wait(&sig, 0);
    EXPECT_EQ(sig.timed_out, 0);
    const auto timer = driver().find_timer(&sig.timer);
    ASSERT_TRUE(timer.has_value());
    EXPECT_FALSE(timer->armed);
  });
}

TEST_F(WexOsSig, AWaitMaskOfNoneOrSeveralBitsLeavesTheObjectInvalid) {
  // No bit, two adjacent bits, and the highest with the lowest bit: the object needs exactly one.
  for (const uint32_t wait_mask : {0x0u, 0x3u, 0x80000001u}) {
    SCOPED_TRACE(wait_mask);
    wex_os_sig sig{};
    sig.params = wex_os_params{nullptr, &external_, wait_mask, WEX_OS_DEFAULT_TIMER_MASK};
    wex_os_sig_init(&sig);
    EXPECT_EQ(sig.valid, 0);
    EXPECT_TRUE(driver().timers().empty()) << "no timer for an invalid object";

    velo_signal_set(&external_, 0x10);
    wex_os_sig_set(&sig);
    wex_os_sig_clear(&sig);
    wex_os_sig_wait(&sig, 5);  // returns at once: nothing to wait for
    EXPECT_EQ(velo_signal_get(&external_), 0x10u) << "an invalid object touches nothing";
    // The fixture's signal is shared by the three rounds, so each one leaves it empty for the
    // next.
    velo_signal_clear(&external_, 0xFFFFFFFF);
  }
}

TEST_F(WexOsSig, ATimerMaskOfSeveralBitsMeansTimedWaitsNeverTimeOut) {
  wex_os_sig sig{};
  // The timer mask 0x6 has two bits, so initialising replaces it with 0 and defines no timer.
  sig.params = wex_os_params{nullptr, nullptr, 0x1, 0x6};
  wex_os_sig_init(&sig);
  ASSERT_EQ(sig.valid, 1);
  EXPECT_EQ(sig.params.timer_mask, 0u);
  EXPECT_EQ(sig.timer_defined, 0);
  EXPECT_TRUE(driver().timers().empty());

  std::thread clock([&] {
    // Moves the clock without waiting for an armed timer, since none exists here. It goes 100 ms
    // on, far beyond the 5 ms asked for, and only the set ends the wait.
    advance_and_deliver(100 * kMs);
    wex_os_sig_set(&sig);
  });
  wex_os_sig_wait(&sig, 5);
  clock.join();
  EXPECT_EQ(sig.timed_out, 0);
  wex_os_sig_deinit(&sig);
}

TEST_F(WexOsSig, DeinitUndefinesTheTimerAndInvalidatesTheObject) {
  wex_os_sig sig{};
  sig.params = wex_os_params{nullptr, &external_, 0x4, 0x8};
  wex_os_sig_init(&sig);
  ASSERT_TRUE(driver().find_timer(&sig.timer).has_value());
  wex_os_sig_deinit(&sig);
  EXPECT_EQ(sig.valid, 0);
  EXPECT_EQ(sig.timer_defined, 0);
  EXPECT_FALSE(driver().find_timer(&sig.timer).has_value());
  // The external signal belongs to the fixture and outlives the object, so it can still be read to
  // show that bit 0x4 did not arrive.
  wex_os_sig_set(&sig);
  EXPECT_EQ(velo_signal_get(&external_), 0u);
}

TEST_F(WexOsSig, NullObjectsAreIgnored) {
  wex_os_params_default(nullptr);
  wex_os_sig_init(nullptr);
  wex_os_sig_init_default(nullptr);
  wex_os_sig_clear(nullptr);
  wex_os_sig_set(nullptr);
  wex_os_sig_wait(nullptr, 5);
  wex_os_sig_deinit(nullptr);
  // Checks the record of calls as well as the list of timers, so a timer defined and then removed
  // again would be noticed.
  EXPECT_TRUE(timer_calls().empty()) << "no timer is defined, armed or undefined";
  EXPECT_TRUE(driver().timers().empty());
}

TEST_F(WexOsSig, DefaultsAreNoTaskNoSignalMasksOneAndTwo) {
  wex_os_sig sig{};
  // Starts from values that all differ from the defaults, so a field left untouched fails a check.
  // The task block serves only as a non-null pointer and is replaced before the object is set up.
  sig.params = wex_os_params{&ex_handler_tcb, &external_, 0x40, 0x80};
  wex_os_sig_init_default(&sig);
  EXPECT_EQ(sig.params.tcb, nullptr);
  EXPECT_EQ(sig.params.ext_signal, nullptr);
  EXPECT_EQ(sig.params.wait_mask, 1u);
  EXPECT_EQ(sig.params.timer_mask, 2u);
  EXPECT_EQ(sig.valid, 1);
  wex_os_sig_deinit(&sig);
}

}  // namespace
