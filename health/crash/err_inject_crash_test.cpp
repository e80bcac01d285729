// Crash injection through the simulated "/dev/diag" and "/dev/timers" on the
// manual clock, and the crash kinds as death tests.
#include "health/crash/err_inject_crash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devaccess/devaccess.h"
#include "diagnostics/lsm/diag_lsm_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "health/tms_log.h"
#include "platform/rootdomain/timers.h"
#include "platform/testing/wait_until.h"

std::span<const uint8_t> eic_delay30_blob();
std::span<const uint8_t> eic_delay90_blob();
std::span<const uint8_t> eic_disabled_blob();
std::span<const uint8_t> eic_bad_kind_blob();
std::span<const uint8_t> eic_none_blob();

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kTicksPerSecond = 19'200'000;
// The default configuration's image id is 0x12: command code 0x1203.
const Bytes kCommand = {0x4B, ERR_INJECT_CRASH_SUBSYS, 0x03, 0x12};

// The request is taken by value, so the shared kCommand stays as it is: with(kCommand, {0, 5})
// makes the six bytes 4B 25 03 12 00 05, kind 0 with a delay of 5.
Bytes with(Bytes request, std::initializer_list<uint8_t> tail) {
  request.insert(request.end(), tail);
  return request;
}

// A refusal echoes the whole request behind one error byte, so a six-byte request gets seven bytes
// back. A success is told apart by echoing just the four-byte header.
Bytes error_answer(const Bytes& request) {
  Bytes answer = {DIAGPKT_ERR_CANNOT_SERVE};
  answer.insert(answer.end(), request.begin(), request.end());
  return answer;
}

class CrashInjection : public tp::testing::DiagLsmTest {
 protected:
  void SetUp() override {
    DiagLsmTest::SetUp();
    start();
    tms_init();
  }

  // Replaces the domain's blob; the one it replaces lives on (blobs are
  // registered for the life of the process), reachable from here.
  static void use_blob(std::span<const uint8_t> blob) {
    static auto* const replaced = new std::vector<const void*>;  // never destroyed
    const void* previous = nullptr;
    if (fdt_get_blob_handle(&previous, FDT_OWN_BLOB_SLOT) == 0) replaced->push_back(previous);
    // ASSERT_EQ needs a function returning void, and a failure leaves just this helper; the test
    // that called it carries on.
    ASSERT_EQ(fdt_register_blob(blob.data(), static_cast<uint32_t>(blob.size()), FDT_OWN_BLOB_SLOT),
              0);
  }

  // Sends a command as the host does and returns the answer.
  Bytes command(const Bytes& request) {
    // Counting first keeps the answers of earlier commands in the same test out of the check. The
    // wait must come before the second count, or an answer still on its way would be missed. On a
    // wrong count the empty result also makes the caller's comparison fail.
    const size_t before = responses().size();
    EXPECT_TRUE(driver_.host_command(request)) << "the command's row was announced";
    driver_.wait_idle();
    const std::vector<Bytes> all = responses();
    if (all.size() != before + 1) {
      ADD_FAILURE() << "expected one answer, got " << all.size() - before;
      return {};
    }
    return all.back();
  }

  // The device is asked by the timer's address. The result is empty while the device knows no such
  // timer, which the helpers below treat as not armed and as 0 seconds left.
  static std::optional<tp::sim::TimerState> crash_timer() {
    return tp::sim::timers_driver().find_timer(&err_inject_crash_timer);
  }
  static bool crash_timer_armed() {
    const auto timer = crash_timer();
    return timer.has_value() && timer->armed;
  }
  // Seconds from now to the crash timer's deadline.
  static uint64_t crash_timer_seconds_left() {
    // The division drops fractions, so exact expectations hold just because the manual clock
    // stands still between arming and asking: 60 s is 1,152,000,000 ticks and gives 60, but one
    // tick later this would give 59. The subtraction is unsigned, so the deadline must not lie in
    // the past.
    const auto timer = crash_timer();
    return timer.has_value() ? (timer->deadline_ticks - velo_timer_get_ticks()) / kTicksPerSecond
                             : 0;
  }
  // Moving the clock makes timers due; waiting for the driver to go idle lets their expiry finish
  // before the caller checks the outcome.
  static void advance_seconds(uint64_t seconds) {
    tp::sim::clock_advance(seconds * kTicksPerSecond);
    ASSERT_TRUE(tp::sim::timers_driver().wait_until_idle());
  }
  // The rows of subsystem 37 announced to the root domain.
  std::vector<tp::sim::diag::AnnouncedRow> announced_rows() const {
    std::vector<tp::sim::diag::AnnouncedRow> rows;
    for (const auto& table : driver_.announced_tables()) {
      for (const auto& row : table) {
        if (row.subsystem_id == ERR_INJECT_CRASH_SUBSYS) rows.push_back(row);
      }
    }
    return rows;
  }
  static std::string runtime_text() {
    std::string text;
    for (const std::string& line : log_lines(TMS_RUNTIME_LOG_NAME)) text += line + "\n";
    return text;
  }
};

// The command ends after its code, with neither kind nor delay, so the handler has to supply kind
// 0 and one second.
TEST_F(CrashInjection, AFourByteCommandCrashesWithKindZeroAfterOneSecond) {
  err_inject_crash_init();
  EXPECT_EQ(command(kCommand), kCommand);
  EXPECT_EQ(crash_pending.load(), 1);
  EXPECT_EQ(err_inject_crash_pending.kind, ERR_INJECT_CRASH_FATAL);
  EXPECT_EQ(err_inject_crash_pending.delay, 1);
  ASSERT_TRUE(crash_timer_armed());
  EXPECT_EQ(crash_timer_seconds_left(), 1u);
  EXPECT_CRASH(advance_seconds(1),
               {.file = "err_inject_crash", .text = "Crash injected via Diag"});
}

// All cases share one initialisation, so each depends on the one before leaving crash_pending at
// 0; otherwise the next command would be answered as a repeat and not refused.
TEST_F(CrashInjection, ARefusedCommandIsAnsweredWithErrorAndLeavesNothingPending) {
  struct Case {
    const char* what;
    Bytes request;
    bool fail_arm;
  };
  // The first request has a kind and no delay, the second has both. The third is valid in itself,
  // so that its refusal can come just from the failing timer call; it stands last so the injected
  // failure cannot touch the other two.
  const Case cases[] = {
      {"kind 1 is not a crash kind", with(kCommand, {1}), false},
      {"kind 5 is not a crash kind", with(kCommand, {5, 0}), false},
      {"the crash timer cannot be armed", with(kCommand, {0, 5}), true},
  };
  err_inject_crash_init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fail_arm) {
      tp::sim::fail_method(tp::sim::kTimersPath, tp::sim::timers::kMethodSet,
                           tp::sim::kTimersBadArgument);
    }
    EXPECT_EQ(command(c.request), error_answer(c.request));
    EXPECT_EQ(crash_pending.load(), 0);
    EXPECT_FALSE(crash_timer_armed());
  }
  EXPECT_NE(runtime_text().find("ERR:EIC timer_set failed: 15"), std::string::npos)
      << runtime_text();
}

// Kind 4 and delay 9 both differ from the pending 0 and 5, so overwriting either field would show.
// The second command still gets the success echo.
TEST_F(CrashInjection, ASecondCommandWhilePendingIsAnsweredAndChangesNothing) {
  err_inject_crash_init();
  ASSERT_EQ(command(with(kCommand, {0, 5})), kCommand);
  // The clock does not move between the two commands, so arming again for 9 s would push this
  // deadline back by 4 s, or 76,800,000 ticks.
  const uint64_t deadline = crash_timer()->deadline_ticks;

  EXPECT_EQ(command(with(kCommand, {4, 9})), kCommand);
  EXPECT_EQ(crash_pending.load(), 1);
  EXPECT_EQ(err_inject_crash_pending.kind, ERR_INJECT_CRASH_FATAL);
  EXPECT_EQ(err_inject_crash_pending.delay, 5);
  EXPECT_EQ(crash_timer()->deadline_ticks, deadline);
}

// The crash comes from another thread, so the child must stay alive after sending: the wait's
// condition is never true and the crash is meant to end it. Joining standard output to standard
// error puts trace and crash line in one stream, where the pattern can check their order.
TEST_F(CrashInjection, DelayZeroAnswersThenCrashesAtOnce) {
  err_inject_crash_init();
  // The trace prints the answer's send (method 258) before the crash line;
  // it goes to standard output, which the death test does not read.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        tp::testing::attach_crash_record();
        tp::sim::set_trace(true);
        driver_.host_command(with(kCommand, {0, 0}));
        EXPECT_TRUE(tp::testing::wait_until("the crash", [] { return false; }));
      },
      ::testing::ExitedWithCode(tp::sim::kExitRaised),
      ::testing::AllOf(::testing::ContainsRegex("/dev/diag m=258 [^\n]*\n(.|\n)*Crash injected"),
                       tp::testing::CrashIs({.file = "err_inject_crash",
                                             .text = "Crash injected via Diag"})));
}

// Image id 0x12 goes in the high byte and index 3 in the low byte, giving 0x1203. The command
// carries the code low byte first, hence 03 12 in kCommand.
TEST_F(CrashInjection, TheCommandCodeCarriesTheImageId) {
  EXPECT_EQ(tms_diag_cmd_entry(3, err_inject_crash_diag_handler).cmd_code_lo, 0x1203);
  err_inject_crash_init();
  const std::vector<tp::sim::diag::AnnouncedRow> rows = announced_rows();
  ASSERT_EQ(rows.size(), 1u) << "one row, no empty rows claiming code 0";
  EXPECT_EQ(rows[0].row_count, 1u);
  EXPECT_EQ(rows[0].command_class, DIAGPKT_CLASS_SUBSYS);
  EXPECT_EQ(rows[0].first_code, 0x1203);
  EXPECT_EQ(rows[0].last_code, 0x1203);
  EXPECT_EQ(rows[0].root_field, ERR_INJECT_CRASH_ROOT_FIELD);
}

// The missing node makes tms_diag_cmd_entry return an all-zero row. Registered as it is, that row
// announces the range 0 to 0, so code 0x1203 finds no taker while code 0 is still delivered.
TEST_F(CrashInjection, WithoutTheTmsDiagNodeTheCommandCannotBeReached) {
  use_blob(eic_none_blob());
  const diagpkt_table_entry row = tms_diag_cmd_entry(3, err_inject_crash_diag_handler);
  EXPECT_EQ(row.cmd_code_lo, 0);
  EXPECT_EQ(row.cmd_code_hi, 0);
  EXPECT_EQ(row.func_ptr, nullptr);

  err_inject_crash_init();
  const std::vector<tp::sim::diag::AnnouncedRow> rows = announced_rows();
  ASSERT_EQ(rows.size(), 1u) << "the table is registered with its empty row";
  EXPECT_EQ(rows[0].first_code, 0);
  EXPECT_EQ(rows[0].last_code, 0);
  EXPECT_FALSE(driver_.host_command(kCommand));
  // The empty row's code reaches the domain, whose dispatcher skips the row.
  EXPECT_TRUE(driver_.host_command(Bytes{0x4B, ERR_INJECT_CRASH_SUBSYS, 0x00, 0x00}));
  // Waiting first gives a wrong answer the time to arrive, so the zero count means that none was
  // sent.
  driver_.wait_idle();
  EXPECT_EQ(responses().size(), 0u);
  EXPECT_EQ(crash_pending.load(), 0);
}

// A start-up delay below 60 s is raised to 60, unlike a command's delay, which is kept even at 0
// or 5. Advancing 59 s and then 1 s pins the crash to the sixtieth second.
TEST_F(CrashInjection, AStartUpCrashOfThirtySecondsWaitsSixty) {
  use_blob(eic_delay30_blob());
  err_inject_crash_init();
  EXPECT_EQ(crash_pending.load(), 1);
  EXPECT_EQ(err_inject_crash_pending.delay, 60);
  EXPECT_EQ(crash_timer_seconds_left(), 60u);
  advance_seconds(59);
  EXPECT_TRUE(crash_timer_armed()) << "alive at 59 s";
  EXPECT_CRASH(advance_seconds(1),
               {.file = "err_inject_crash", .text = "Crash injected via Diag"});
}

// 90 is above the 60-second floor and is kept. The kind differs from 0 here, so a start-up path
// that ignored the configured kind would be noticed.
TEST_F(CrashInjection, AStartUpCrashOfNinetySecondsWaitsNinety) {
  use_blob(eic_delay90_blob());
  err_inject_crash_init();
  EXPECT_EQ(crash_pending.load(), 1);
  EXPECT_EQ(err_inject_crash_pending.kind, ERR_INJECT_CRASH_AUX_MSG);
  EXPECT_EQ(crash_timer_seconds_left(), 90u);
}

// Kind 0x101 does not fit the byte that err_inject_crash_id_valid takes. Cut to a byte it would be
// 1, which is no crash kind either.
TEST_F(CrashInjection, StartUpCrashesThatAreOffOrInvalidArmNothing) {
  struct Case {
    const char* what;
    std::span<const uint8_t> (*blob)();
  };
  const Case cases[] = {
      {"enable 0", eic_disabled_blob},
      {"kind 0x101", eic_bad_kind_blob},
      {"no eic node", eic_none_blob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_blob(c.blob());
    err_inject_crash_init();
    EXPECT_EQ(crash_pending.load(), 0);
    EXPECT_FALSE(crash_timer_armed());
  }
}

// Just the define call is made to fail, yet arming then fails as well, and that second failure is
// what clears crash_pending. The define line is checked with its status 15, the set line without
// one.
TEST_F(CrashInjection, ACrashTimerThatCannotBeDefinedLeavesNothingPending) {
  use_blob(eic_delay30_blob());
  tp::sim::fail_method(tp::sim::kTimersPath, tp::sim::timers::kMethodDefine,
                       tp::sim::kTimersBadArgument);
  err_inject_crash_init();
  EXPECT_EQ(crash_pending.load(), 0) << "the start-up crash could not be armed";
  const std::string text = runtime_text();
  EXPECT_NE(text.find("ERR:EIC timer_def failed: 15"), std::string::npos) << text;
  EXPECT_NE(text.find("ERR:EIC timer_set failed"), std::string::npos) << text;
}

// The kinds themselves.
class CrashKinds : public ::testing::Test {
 protected:
  // The threadsafe style runs the death test's child as a fresh start of the test program, so it
  // does not inherit locks held by other threads at a fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // The fields are kind, delay and armed. err_inject_crash_now looks at kind and armed alone, so
  // the delay of 0 has no effect here.
  static err_inject_crash_record armed(uint8_t kind) { return {kind, 0, 1}; }
};

TEST_F(CrashKinds, OnlyKindsZeroTwoThreeAndFourAreValid) {
  // The counter is wider than the uint8_t parameter on purpose: a uint8_t would wrap from 255 to 0
  // and the loop would not end.
  for (unsigned kind = 0; kind <= 255; ++kind) {
    const bool valid = kind == 0 || kind == 2 || kind == 3 || kind == 4;
    EXPECT_EQ(err_inject_crash_id_valid(static_cast<uint8_t>(kind)), valid ? 1 : 0) << kind;
  }
}

// This runs in the test process itself, without a child. The kind is a fatal one, so ignoring
// armed would take the whole test program down. crash_pending is set beforehand because clearing
// it is the one effect expected.
TEST_F(CrashKinds, AnUnarmedRecordDoesNothing) {
  err_inject_crash_record record{ERR_INJECT_CRASH_FATAL, 1, 0};
  crash_pending.store(1);
  err_inject_crash_now(&record);
  EXPECT_EQ(crash_pending.load(), 0);
}

TEST_F(CrashKinds, KindZeroTakesTheFatalErrorPath) {
  err_inject_crash_record record = armed(ERR_INJECT_CRASH_FATAL);
  EXPECT_CRASH(err_inject_crash_now(&record),
               {.file = "err_inject_crash", .text = "Crash injected via Diag"});
}

// The expected auxiliary text ends in a space because the format "MSG: %s " does.
TEST_F(CrashKinds, KindFourCarriesItsAuxiliaryText) {
  err_inject_crash_record record = armed(ERR_INJECT_CRASH_AUX_MSG);
  EXPECT_CRASH(err_inject_crash_now(&record),
               {.file = "err_inject_crash",
                .text = "Dynamic EIC: this should not be kernel log SFR",
                .aux = "MSG: Dynamic EIC: This should be SFR in kernel log and "
                       "coredump.err.aux_msg "});
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(CrashKinds, KindTwoFaultsOnTheNullRead) {
  err_inject_crash_record record = armed(ERR_INJECT_CRASH_NULL_ACCESS);
  // A sanitizer catches the fault, prints a report and ends the process in its own way, so the
  // report's text is matched. Without one the signal itself is checked, and the empty pattern
  // accepts whatever was printed.
  if (kSanitized) {
    EXPECT_DEATH(err_inject_crash_now(&record), "SEGV|null");
  } else {
    EXPECT_EXIT(err_inject_crash_now(&record), ::testing::KilledBySignal(SIGSEGV), "");
  }
}

TEST_F(CrashKinds, KindThreeFaultsOnTheDivision) {
  err_inject_crash_record record = armed(ERR_INJECT_CRASH_DIV0);
  if (kSanitized) {
    EXPECT_DEATH(err_inject_crash_now(&record), "division by zero|FPE");
  } else {
    EXPECT_EXIT(err_inject_crash_now(&record), ::testing::KilledBySignal(SIGFPE), "");
  }
}

}  // namespace
