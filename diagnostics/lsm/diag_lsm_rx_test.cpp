// The receive thread "DIAG_LSM_RX" against the simulated "/dev/diag": command
// packets, mask updates gated by the domain id, the drain period, the time
// source, the mode byte, the exit bit and the other processor's state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "diagnostics/lsm/diag_lsm_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"

namespace {

using ::testing::Contains;
using tp::testing::CrashIs;
using tp::testing::DiagLsmTest;
using tp::testing::kEchoRequest;
using tp::testing::kEchoResponse;
using tp::testing::register_echo_table;
using Bytes = std::vector<uint8_t>;

// 0xF8006008: message index 0xC01, gated by row 3 (subsystem 7, mask 0x8).
constexpr uint32_t kGatedMessage = 0xF8006008;

using DiagLsmRx = DiagLsmTest;

TEST_F(DiagLsmRx, AnswersAnInjectedCommandThroughARegisteredTable) {
  start();
  register_echo_table();
  // Cleared after the registration, so that the calls of start-up and of the table announcement
  // stay out of the exact list below.
  tp::sim::clear_call_log();
  ASSERT_TRUE(driver_.host_command(kEchoRequest)) << "the table's row was announced";
  driver_.wait_idle();
  // The receive thread waits again after each round, yet no DIAG_DAK_WAIT is expected:
  // methods_called() leaves the waits out.
  EXPECT_EQ(methods_called(),
            (std::vector<uint32_t>{DIAG_DAK_READ_REQ, DIAG_DAK_REQ_DONE, DIAG_DAK_SEND}))
      << "read, request done, then the response";
  EXPECT_EQ(responses(), std::vector<Bytes>{kEchoResponse});
}

// A command round whose read carries no packet that can be dispatched.
struct CommandRead {
  const char* name;
  Bytes packet;            // injected
  int forced_read;         // 0x7FFF: the driver's own answer
  uint32_t refused_delta;  // packets the dispatcher refuses as too short
};

void PrintTo(const CommandRead& row, std::ostream* os) {
  *os << row.name;
}

// The marker lies outside the results the rows force, which are -1, 0 and 4097, so it cannot be
// mistaken for one of them.
constexpr int kDriverAnswers = 0x7FFF;

// The command buffer holds 4096 bytes, so 4097 is the smallest oversized answer. serve_command()
// drops it and -1 before the dispatcher, which leaves the refusal count alone. A length of 0
// passes that check and is refused by the dispatcher, hence 1. The last row is a genuine
// three-byte read, refused in the same place.
const CommandRead kUnusableReads[] = {
    {"ReadAboveTheBuffer", kEchoRequest, 4097, 0},
    {"ReadFailed", kEchoRequest, -1, 0},
    {"EmptyRead", kEchoRequest, 0, 1},
    {"SubsystemPacketShorterThanItsHeader",
     {0x4B, tp::testing::kEchoSubsys, 0x10},
     kDriverAnswers,
     1},
};

class DiagLsmRxRead : public DiagLsmTest, public ::testing::WithParamInterface<CommandRead> {};

TEST_P(DiagLsmRxRead, DispatchesNothingAndAnswersNothing) {
  const CommandRead& row = GetParam();
  start();
  register_echo_table();
  // The counter is not assumed to start at 0, so the test compares the difference across the
  // round.
  const uint32_t refused = diagpkt_refused_packet_count();
  if (row.forced_read != kDriverAnswers) {
    // The echo request is a valid packet with a registered handler, so the forced result alone
    // makes the round unusable.
    tp::sim::fail_method(tp::sim::kDiagDevicePath, DIAG_DAK_READ_REQ, row.forced_read);
  }
  driver_.inject_command(row.packet);
  driver_.wait_idle();
  EXPECT_EQ(driver_.calls(DIAG_DAK_REQ_DONE), 0u) << "no handler ran";
  EXPECT_EQ(responses(), std::vector<Bytes>{});
  EXPECT_EQ(diagpkt_refused_packet_count() - refused, row.refused_delta);
}

INSTANTIATE_TEST_SUITE_P(Table, DiagLsmRxRead, ::testing::ValuesIn(kUnusableReads),
                         tp::testing::CaseName());

// ---------------------------------------------------------------- masks and the domain id

std::vector<tp::sim::diag::ShrunkMessage> drained_messages(tp::sim::DiagDriver& driver) {
  // Messages stay in the ring until the driver drains it, so this has to come before drained() is
  // read.
  driver.drain();
  std::vector<tp::sim::diag::ShrunkMessage> out;
  for (const tp::sim::DiagDrainedPacket& packet : driver.drained()) {
    const auto message = tp::sim::diag::decode_shrunk_message(packet.payload);
    // A decoding error fails the test without ending the loop, and the value is still appended, so
    // the returned count equals the number of packets.
    EXPECT_EQ(message.error, "");
    out.push_back(message.value);
  }
  return out;
}

TEST_F(DiagLsmRx, MaskBitsWaitForTheDomainIdWhichThenRefreshesTheMasks) {
  driver_.set_msg_mask(7, 0x8);
  start();
  // All three bits are dropped, not kept for later: handle_mask_bits() returns at once while pd_id
  // is 0. The refresh after DIAG_PD_ID_BIT is what makes up for them.
  driver_.raise(DIAG_MSG_MASK_BIT | DIAG_EVENT_MASK_BIT | DIAG_LOG_MASK_BIT);
  driver_.wait_idle();
  EXPECT_THAT(control_codes(), ::testing::Not(Contains(DIAG_IOCTL_MSG_MASK)))
      << "mask bits have no effect before the domain id is known";
  EXPECT_EQ(diagmpd_buf->pd_id, 0);

  driver_.raise(DIAG_PD_ID_BIT);
  driver_.wait_idle();
  const std::vector<tp::sim::DiagControlRequest> controls = driver_.controls();
  auto query = std::find_if(controls.begin(), controls.end(), [](const auto& c) {
    return c.code == DIAG_IOCTL_PD_ID;
  });
  ASSERT_NE(query, controls.end());
  const std::string name = "zel/modem/tidepool";
  // The 18 characters and the terminator make 19 bytes, matching the strlen() + 1 that the query
  // passes as its length.
  EXPECT_EQ(query->input, Bytes(name.c_str(), name.c_str() + name.size() + 1))
      << "the domain name with its terminator";
  // Then the log masks of streams 1 and 2 (eight equipment ids each), and
  // the message masks last.
  std::vector<uint32_t> log_streams;
  // Scanning starts behind the id query, so only requests made once the id was known are counted.
  // The first input byte of a log mask request is its stream.
  for (auto c = query + 1; c != controls.end(); ++c) {
    if (c->code == DIAG_IOCTL_LOG_MASK) log_streams.push_back(c->input.at(0));
  }
  EXPECT_EQ(log_streams, (std::vector<uint32_t>{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}));
  // handle_domain_id() refreshes events, then logs, then messages, so a message mask request has
  // to close the list.
  EXPECT_EQ(controls.back().code, DIAG_IOCTL_MSG_MASK);
  EXPECT_EQ(diagmpd_buf->pd_id, kDomainId);

  msg_v4_send(kGatedMessage);
  const auto messages = drained_messages(driver_);
  ASSERT_EQ(messages.size(), 1u) << "the refreshed mask lets the message out";
  // The low part of the message id, 0x6008, shifted right by 3 gives 0xC01.
  EXPECT_EQ(messages[0].index, 0xC01u);
}

TEST_F(DiagLsmRx, EventMaskBitsRefreshTheirStreams) {
  // These masks change only the driver's side. The client sees them when a bit makes the receive
  // thread fetch them, which is why the checks below differ from stream to stream.
  driver_.set_event_mask(4, 0x44, true);
  driver_.set_event_mask(1, 0x11, true);
  start();
  driver_.raise(DIAG_PD_ID_BIT);
  driver_.wait_idle();
  EXPECT_EQ(event_mask_check_any(1), 1) << "the domain id refreshes streams 1 and 2";
  EXPECT_EQ(event_mask_check_any(4), 0) << "but not stream 4";
  // The stream 4 bit takes effect here only because the earlier round stored the domain id.
  driver_.raise(DIAG_EVENT_MASK_S4_BIT);
  driver_.wait_idle();
  EXPECT_EQ(event_mask_check_any(4), 1);
  driver_.set_event_mask(1, 0x11, false);
  driver_.raise(DIAG_EVENT_MASK_BIT);
  driver_.wait_idle();
  EXPECT_EQ(event_mask_check_any(1), 0);
}

TEST_F(DiagLsmRx, LogMaskBitsRefreshTheirStreams) {
  driver_.set_log_mask(4, 0x1CD3, true);
  driver_.set_log_mask(2, 0x1005, true);
  start();
  driver_.raise(DIAG_PD_ID_BIT);
  driver_.wait_idle();
  // A stream's number is also its bit in the status: stream 2 shows as 0x2 and stream 4 as 0x4.
  EXPECT_EQ(log_status(0x1005), 0x2u) << "the domain id refreshes streams 1 and 2";
  EXPECT_EQ(log_status(0x1CD3), 0u) << "but not stream 4";
  driver_.raise(DIAG_LOG_MASK_S4_BIT);
  driver_.wait_idle();
  EXPECT_EQ(log_status(0x1CD3), 0x4u);
  driver_.set_log_mask(2, 0x1005, false);
  driver_.raise(DIAG_LOG_MASK_BIT);
  driver_.wait_idle();
  EXPECT_EQ(log_status(0x1005), 0u);
}

TEST_F(DiagLsmRx, AMaskUpdateEventSwitchesTheMessagesOff) {
  driver_.set_msg_mask(7, 0x8);
  start();
  driver_.raise(DIAG_PD_ID_BIT);
  driver_.wait_idle();
  // The messages were enabled by the domain id round, so clearing the mask in the driver tests a
  // real change from on to off, which waits for the next mask bit.
  driver_.set_msg_mask(7, 0);
  driver_.raise(DIAG_MSG_MASK_BIT);
  driver_.wait_idle();
  EXPECT_EQ(msg_mask_messages_enabled() & 1, 0u) << "no mask word is set any more";
  msg_v4_send(kGatedMessage);
  EXPECT_TRUE(drained_messages(driver_).empty());
}

TEST_F(DiagLsmRx, OtherProcessorDownQueriesTheDomainInfo) {
  start();
  // Both bits arrive in one round. The down bit calls diag_lsm_query_pd_info(0), which asks for
  // the domain id before the info, while the up bit only writes a log line. The last two requests
  // are therefore the id and the info.
  driver_.raise(DIAG_APPS_DOWN_BIT | DIAG_APPS_UP_BIT);
  driver_.wait_idle();
  const std::vector<tp::sim::DiagControlRequest> controls = driver_.controls();
  ASSERT_GE(controls.size(), 2u);
  EXPECT_EQ(controls[controls.size() - 2].code, DIAG_IOCTL_PD_ID);
  EXPECT_EQ(controls.back().code, DIAG_IOCTL_PD_INFO);
  EXPECT_EQ(controls.back().input, (Bytes{kDomainId, 1, 0})) << "kind 0 asks with code 0";
  EXPECT_THAT(log_lines("DiagLSM_Debug"), Contains("diag_LSM_handle_apps_down"));
  EXPECT_THAT(log_lines("DiagLSM_Debug"), Contains("diag_LSM_handle_apps_up"));
}

TEST_F(DiagLsmRx, DomainInfoKindsMapToTheRootDomainsCodes) {
  start();
  // An unknown kind is turned away before any request is made, and 0xFF is also the answer when a
  // query fails.
  EXPECT_EQ(diag_lsm_query_pd_info(3), 0xFF) << "no kind 3";
  const uint8_t codes[] = {0, 2, 1};
  for (uint32_t kind = 0; kind < 3; ++kind) {
    // Each kind gets its own answer, 0x40 to 0x42, so a value left over from the previous kind
    // cannot pass.
    driver_.set_control_answer(DIAG_IOCTL_PD_INFO, {1, {static_cast<uint8_t>(0x40 + kind)}, -1});
    EXPECT_EQ(diag_lsm_query_pd_info(kind), 0x40 + kind);
    EXPECT_EQ(driver_.controls().back().input, (Bytes{kDomainId, 1, codes[kind]}));
  }
  // The request itself succeeds with one byte. The value is refused because 0 in the ring header
  // means that the id is not yet known.
  driver_.set_control_answer(DIAG_IOCTL_PD_ID, {1, {0}, -1});
  EXPECT_EQ(diag_lsm_query_pd_id(), 0) << "an id of 0 is no id";
}

// ---------------------------------------------------------------- drain period, mode, exit

TEST_F(DiagLsmRx, DrainPeriodArmsTheDrainTimerOnceAndZeroStopsIt) {
  start();
  driver_.set_drain_period(50);
  driver_.wait_idle();
  EXPECT_EQ(osal_get_remaining_time(&diagmpd_buf->drain_timer), 50 * kTicksPerMs);
  // Time advances by exactly the period, so the timer has to expire at its deadline and not one
  // tick later.
  tp::sim::clock_advance(50 * kTicksPerMs);
  ASSERT_TRUE(tp::sim::timers_driver().wait_until_idle());
  EXPECT_EQ(driver_.calls(DIAG_DAK_DRAIN_NOTIFY), 1u) << "the expiry asks for a drain";
  EXPECT_EQ(osal_get_remaining_time(&diagmpd_buf->drain_timer), 0u) << "armed once";

  // The timer is armed again so that period 0 has something to stop; after the expiry above, the
  // remaining time would be 0 anyway.
  driver_.set_drain_period(50);
  driver_.wait_idle();
  driver_.set_drain_period(0);
  driver_.wait_idle();
  EXPECT_EQ(osal_get_remaining_time(&diagmpd_buf->drain_timer), 0u) << "period 0 stops the timer";
}

TEST_F(DiagLsmRx, ModeBitCopiesTheHeadersModeByte) {
  // The mode is a global that outlives a test, so it is first given a value other than the 7
  // expected below.
  diag_lsm_mode.store(1);
  start();
  driver_.set_mode(7);
  driver_.wait_idle();
  EXPECT_EQ(diag_lsm_mode.load(), 7);
}

TEST_F(DiagLsmRx, ExitBitEndsTheThreadBeforeTheRoundsLaterBits) {
  diag_lsm_mode.store(1);
  start();
  // The byte is written straight into the header because set_mode() also gets the mode handled,
  // which would copy the 9 before the exit round. The access is atomic since the receive thread
  // may read the same byte.
  std::atomic_ref<uint8_t>(diagmpd_buf->mode).store(9);
  // Raised together, the two bits are handled in one round, where handle_bits() tests the exit bit
  // before the mode bit.
  driver_.raise(DIAG_EXIT_BIT | DIAG_MODE_BIT);
  EXPECT_EQ(stop(), 1) << "teardown joins the thread that already ended";
  EXPECT_EQ(diag_lsm_mode.load(), 1) << "the mode bit of the exit round is not handled";
}

TEST_F(DiagLsmRx, AFailedWaitHandlesNoBitsAndTheThreadWaitsAgain) {
  start();
  register_echo_table();
  // The thread is already blocked in a wait, which still delivers the command. The forced failure
  // hits the wait after it, and just once.
  tp::sim::fail_method(tp::sim::kDiagDevicePath, DIAG_DAK_WAIT, DAK_ERR_BAD_ARGS);
  ASSERT_TRUE(driver_.host_command(kEchoRequest));
  driver_.wait_idle();  // the command round, the failed wait, then a wait that blocks
  EXPECT_EQ(driver_.calls(DIAG_DAK_READ_REQ), 1u) << "a failed wait is not a command bit";
  // The log keeps the format string unexpanded, so the match is on the literal %d.
  EXPECT_THAT(log_lines("DiagLSM_Errors"), Contains("Diag_LSM_RxThread: wait failed ret=%d"));
  ASSERT_TRUE(driver_.host_command(kEchoRequest));
  driver_.wait_idle();
  EXPECT_EQ(responses().size(), 2u) << "the thread still serves commands";
}

// ---------------------------------------------------------------- time source

int sentinel_time(uint64_t* stamp) {
  *stamp = 0x5E5E;
  return 0;
}

struct TimeSourceAnswer {
  const char* name;
  // The fields are the call's result, the bytes written and the count reported; a count of -1 lets
  // it follow the bytes.
  tp::sim::DiagControlAnswer answer;
  diag_time_fn expected;
};

void PrintTo(const TimeSourceAnswer& row, std::ostream* os) {
  *os << row.name;
}

// ioctl_one_byte() wants a non-zero result and a count of exactly 1, so the last two rows are
// ignored although their byte, 1, is a valid choice. The value 3 matches no branch. The value 2
// ends the domain and has its own test.
const TimeSourceAnswer kTimeSourceAnswers[] = {
    {"ZeroSelectsTimeGet", {1, {0}, -1}, time_get},
    {"OneSelectsTicks", {1, {1}, -1}, diag_lsm_time_get_from_ticks},
    {"ThreeChangesNothing", {1, {3}, -1}, sentinel_time},
    {"FailedRequestChangesNothing", {0, {1}, -1}, sentinel_time},
    {"WrongCountChangesNothing", {1, {1}, 0}, sentinel_time},
};

class DiagLsmRxTimeSource : public DiagLsmTest,
                            public ::testing::WithParamInterface<TimeSourceAnswer> {};

TEST_P(DiagLsmRxTimeSource, SelectsTheFunctionTheRootDomainNames) {
  start();
  // The sentinel is neither of the functions the receive thread can store, so a pointer left alone
  // differs from time_get being stored again.
  const diag_time_fn installed = diag_time_function.exchange(sentinel_time);
  driver_.set_control_answer(DIAG_IOCTL_TIME_API, GetParam().answer);
  driver_.raise(DIAG_TIME_API_BIT);
  driver_.wait_idle();
  // One exchange reads the outcome and puts the installed function back, so the sentinel does not
  // leak into later tests.
  EXPECT_EQ(diag_time_function.exchange(installed), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DiagLsmRxTimeSource, ::testing::ValuesIn(kTimeSourceAnswers),
                         tp::testing::CaseName());

TEST_F(DiagLsmRx, TimeSourceTwoEndsTheDomain) {
  // Of the byte values, 2 alone leads handle_time_source() to ERR_FATAL, and it comes back as p1
  // of the crash.
  driver_.set_control_answer(DIAG_IOCTL_TIME_API, {1, {2}, -1});
  EXPECT_CRASH(
      {
        Diag_LSM_Init();
        driver_.raise(DIAG_TIME_API_BIT);
        Diag_LSM_DeInit();  // joins the thread, which ends the domain first
      },
      {.file = "Diag_LSM", .text = "Invalid Time API to be set : %d", .p1 = 2u});
}

TEST(DiagLsmTime, TickSourceStampsZeroUntilTheTimeBaseIsUp) {
  // Starting from a non-zero value shows that the function writes the 0 and does not merely leave
  // the stamp untouched.
  uint64_t stamp = 0x1234;
  EXPECT_EQ(diag_lsm_time_get_from_ticks(&stamp), 0);
  EXPECT_EQ(stamp, 0u);
}

TEST(DiagLsmTime, TickSourceAddsTheCounterOnceTheTimeBaseIsUp) {
  // One unit of 1.25 ms is 24,000 ticks at this rate, and 19,200,000 / 24,000 = 800 with no
  // remainder, so the low 16 bits of the stamp stay zero.
  tp::sim::clock_set_manual(19'200'000);  // one second: 800 units of 1.25 ms
  time_genoff_initialized.store(1);
  uint64_t stamp = 0x1234;
  EXPECT_EQ(diag_lsm_time_get_from_ticks(&stamp), 0);
  // The flag is global, so it is cleared before the checks; the test above relies on it being 0.
  time_genoff_initialized.store(0);
  EXPECT_EQ(stamp, uint64_t{800} << 16) << "the counter, as a time stamp";
}

}  // namespace
