// Start-up and teardown of the diagnostics client against the simulated
// "/dev/diag", from the default configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "diagnostics/lsm/diag_lsm_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"

namespace {

using ::testing::Contains;
using tp::testing::CrashIs;
using tp::testing::DiagLsmTest;
using tp::testing::ExpectedCrash;
using tp::testing::kEchoCode;
using tp::testing::kEchoRequest;
using tp::testing::kEchoResponse;
using tp::testing::kEchoSubsys;
using tp::testing::register_echo_table;
using tp::testing::wait_until;
using Bytes = std::vector<uint8_t>;

using DiagLsmStartup = DiagLsmTest;

// The methods of start-up: those of the receive thread's table
// announcements (control request 1), which interleave with them, left out.
std::vector<uint32_t> startup_methods() {
  std::vector<uint32_t> out;
  for (const auto& call : tp::sim::call_log()) {
    // A table announcement uses the same method as the mask-change registration, so its first word
    // alone tells the two apart. The empty check comes first, so a call without words is not
    // indexed.
    const bool announcement = call.method == DIAG_DAK_IOCTL && !call.words.empty() &&
                              call.words[0] == DIAG_IOCTL_TABLE_REG;
    // The waits are dropped as well, because their number depends on how far the receive thread
    // has got and a fixed list could not match it.
    if (call.path == tp::sim::kDiagDevicePath && call.method != DAK_METHOD_OPEN &&
        call.method != DIAG_DAK_WAIT && !announcement) {
      out.push_back(call.method);
    }
  }
  return out;
}

// Comparing whole vectors pins both the order and the count, so a repeated call fails as surely as
// a swapped one. The single DIAG_DAK_IOCTL is the mask-change registration, since announcements
// are filtered out.
TEST_F(DiagLsmStartup, ConnectsToTheRootDomainInOrder) {
  start();
  EXPECT_EQ(startup_methods(), (std::vector<uint32_t>{DIAG_DAK_GET_MPD_BUF, DIAG_DAK_SET_SEND_BUF,
                                                     DIAG_DAK_SETUP_EVENT, DIAG_DAK_IOCTL,
                                                     DIAG_DAK_GET_DIAG_ID, DIAG_DAK_SEND}))
      << "ring, send buffer, event structures, mask-change registration, diag id, database";
  const tp::sim::DiagClientInfo info = driver_.client();
  EXPECT_EQ(info.process_id, velo_getpid());
  EXPECT_EQ(driver_.ring_size(), kRingBytes);
  EXPECT_EQ(info.send_buffer_bytes, kSendBufferBytes);
  EXPECT_EQ(info.event_heap_bytes, kEventHeapBytes);
  EXPECT_EQ(info.domain_name, "zel/modem/tidepool");
  EXPECT_TRUE(info.mask_change_registered);
  // The ring is used in place: the receive thread reads pd_id, drain_period and mode through this
  // pointer, so it has to be the driver's own header and not a copy.
  EXPECT_EQ(diagmpd_buf, reinterpret_cast<diagbuf_mpd_hdr*>(driver_.ring_header()));
  // The receive thread stores 1 once the local database gives it a domain name, then registers its
  // two built-in tables. With no name and the flag still 0 it would register neither.
  EXPECT_EQ(diag_lsm_ready.load(), 1) << "the domain name is known";
  EXPECT_EQ(driver_.announced_tables().size(), 2u) << "the built-in test and version-2 tables";
}

TEST_F(DiagLsmStartup, RegistersForMaskChangesWithOneRowOfItsProcessId) {
  start();
  const std::vector<tp::sim::DiagControlRequest> controls = driver_.controls();
  ASSERT_FALSE(controls.empty());
  EXPECT_EQ(controls[0].code, DIAG_IOCTL_MASK_REG);
  // The whole input is compared, so apart from the row count at offset 0 and the little-endian
  // process id at offset 24, the 32 bytes have to be zero.
  Bytes expected(32, 0);
  expected[0] = 1;  // one row
  tp::store_le32(expected.data() + 24, static_cast<uint32_t>(velo_getpid()));
  EXPECT_EQ(controls[0].input, expected);
}

TEST_F(DiagLsmStartup, SendsTheMessageDatabaseRecordOnce) {
  start();
  // Worked out by hand: kind 5, the device handle, the database build's
  // 16-byte id, the path padded to 50 bytes, 2 bytes of padding.
  Bytes expected(76, 0);
  // The offsets follow from the sizes: kind at 0, handle at 4, id at 8 to 23, path at 24 to 73,
  // padding at 74 and 75. The zero fill stands for the bytes not written below, so stray data in
  // the padding fails the comparison.
  expected[0] = 5;
  tp::store_le32(expected.data() + 4, static_cast<uint32_t>(diag_dak_handle.load()));
  const uint8_t id[16] = {'t', 'i', 'd', 'e', 'p', 'o', 'o',  'l',
                          '-', 'm', 's', 'g', 'd', 'b', 0xA5, 0x5A};
  std::copy(std::begin(id), std::end(id), expected.begin() + 8);
  const std::string path = "/readonly/firmware/image/modem_oem/kral6m.bvd";
  // The path has 45 characters, which leaves 5 zero bytes in its 50-byte field, the first of them
  // serving as terminator.
  std::copy(path.begin(), path.end(), expected.begin() + 24);
  EXPECT_EQ(driver_.sends(), std::vector<Bytes>{expected});
  EXPECT_EQ(driver_.client().database_path, path) << "method 270 names the same database";
}

TEST_F(DiagLsmStartup, RunsTheReceiveThreadWithItsAttributes) {
  start();
  tp::sim::ThreadRecord rx{};
  ASSERT_TRUE(tp::sim::find_thread_by_name("DIAG_LSM_RX", &rx));
  EXPECT_EQ(rx.priority, 197);
  EXPECT_EQ(rx.stack_size, 16376u) << "the 16384-byte stack less 8 for alignment";
  // Rounding a start address up to a multiple of 8 costs at most 7 bytes, which the 8 bytes taken
  // off the size cover.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(rx.stack_addr) % 8, 0u);
  EXPECT_FALSE(rx.callback_thread);
}

TEST_F(DiagLsmStartup, WritesItsRingLogsAndInstallsTheTimeSource) {
  start();
  EXPECT_THAT(log_lines("DiagLSM_Errors"), Contains("Init of diag_err_log_handle is successful"));
  EXPECT_THAT(log_lines("DiagLSM_Debug"), Contains("LSM diag init"));
  // This line is the first thing the receive thread itself writes, so it shows that the thread ran
  // and was not merely created.
  EXPECT_THAT(log_lines("DiagLSM_Debug"), Contains("Diag_LSM_RxThread"));
  EXPECT_THAT(log_lines("DiagLSM_TRAX"), Contains("Init of diag_trax_log_handle is successful"));
  EXPECT_THAT(log_lines("diagUlogDT"), Contains("Init of diag_dt_dbg_ulog_handle is successful"));
  EXPECT_THAT(log_lines("diagUlogDT"), Contains("/sw/diag/diagcfg_param"));
  EXPECT_THAT(log_lines("diagUlogDT"), Contains("diag_config_init already initialized"))
      << "start-up runs the configuration again";
  // This is the function in place before any time-source request. The receive thread can replace
  // it later, when DIAG_TIME_API_BIT is raised.
  EXPECT_EQ(diag_time_function.load(), &time_get);
}

TEST_F(DiagLsmStartup, TheSmallestAcceptedRingHoldsTheLargestRecord) {
  // The size has to be set before start(), which asks for the ring. The simulated driver maps only
  // whole words, hence 2 bytes above the minimum; the failure table below tries 2 bytes under it.
  diag_multipd_buf_size = DIAG_LSM_MIN_RING_BYTES + 2;  // whole words
  start();
  EXPECT_EQ(driver_.ring_size(), DIAG_LSM_MIN_RING_BYTES + 2);
  void* largest =
      diagbuf_mpd_alloc(0x55, DIAGBUF_MPD_MAX_PAYLOAD, 0, DIAGBUF_ALLOC_REQUEST_MSG, 0, 0);
  ASSERT_NE(largest, nullptr) << "an empty ring of this size takes a 15904-byte payload";
  diagbuf_mpd_commit(largest);
}

TEST_F(DiagLsmStartup, ASecondInitOnlyTakesAReference) {
  start();
  // start() took the first reference and this call takes the second, so the Diag_LSM_DeInit()
  // below leaves one and the final stop() drops it.
  ASSERT_EQ(Diag_LSM_Init(), 1);
  EXPECT_EQ(driver_.calls(DIAG_DAK_GET_MPD_BUF), 1u) << "nothing is opened or mapped again";
  EXPECT_EQ(Diag_LSM_DeInit(), 1);
  EXPECT_EQ(driver_.calls(DIAG_DAK_LEAVING), 0u) << "one reference remains";
  register_echo_table();
  ASSERT_TRUE(driver_.host_command(kEchoRequest));
  driver_.wait_idle();
  // The two sends are the database record from start-up and the echo response. Had the second init
  // sent the record again, there would be three.
  EXPECT_EQ(driver_.sends().size(), 2u) << "the client still answers";
  EXPECT_EQ(stop(), 1);
  EXPECT_EQ(driver_.calls(DIAG_DAK_LEAVING), 1u);
}

TEST_F(DiagLsmStartup, StartsAgainAfterTheLastReferenceWasDropped) {
  start();
  ASSERT_EQ(stop(), 1);
  start();
  EXPECT_EQ(driver_.calls(DIAG_DAK_GET_MPD_BUF), 2u) << "connected anew";
  // Teardown withdraws the tables, so the echo table has to be registered again after the second
  // start.
  register_echo_table();
  ASSERT_TRUE(driver_.host_command(kEchoRequest));
  driver_.wait_idle();
  // The expected list holds just the echo answer: responses() does not report the database record
  // sent at start-up.
  EXPECT_EQ(responses(), std::vector<Bytes>{kEchoResponse}) << "a new receive thread answers";
}

TEST_F(DiagLsmStartup, DeInitWithoutAReferenceDoesNothing) {
  // The result is 1 even with nothing to release, so the return value cannot show whether anything
  // was closed. The empty method list does.
  EXPECT_EQ(Diag_LSM_DeInit(), 1);
  EXPECT_EQ(methods_called(), std::vector<uint32_t>{});
}

// ---------------------------------------------------------------- teardown

TEST_F(DiagLsmStartup, DeInitWhileTheThreadWaitsStopsItThenFreesAndCloses) {
  start();
  register_echo_table();
  // The timer lives in the ring header, so its address is taken while the ring is still mapped.
  // After stop() it serves only as the key for find_timer().
  const osal_timer_t* drain_timer = &diagmpd_buf->drain_timer;
  ASSERT_TRUE(tp::sim::timers_driver().find_timer(drain_timer).has_value());
  tp::sim::clear_call_log();
  EXPECT_EQ(stop(), 1);
  // Both control requests share one method number, and the codes checked next tell them apart. One
  // request withdraws the tables together, although the echo table was added to the two built-in
  // ones.
  EXPECT_EQ(methods_called(), (std::vector<uint32_t>{DIAG_DAK_IOCTL, DIAG_DAK_IOCTL,
                                                     DIAG_DAK_LEAVING, DAK_METHOD_CLOSE}))
      << "tables and mask-change registration withdrawn, leaving told, then the device closed";
  const std::vector<uint32_t> codes = control_codes();
  // Only the last two codes are compared, so requests made at start-up may stand before them.
  EXPECT_EQ(std::vector<uint32_t>(codes.end() - 2, codes.end()),
            (std::vector<uint32_t>{DIAG_IOCTL_TABLE_DEREG, DIAG_IOCTL_MASK_DEREG}));
  EXPECT_FALSE(driver_.client().mask_change_registered);
  EXPECT_TRUE(driver_.announced_tables().empty());
  EXPECT_FALSE(diag_dak_is_open());
  EXPECT_EQ(diagpkt_buf_alloc(16, DIAGPKT_POOL_RSP), nullptr) << "the pools are freed";
  EXPECT_FALSE(tp::sim::timers_driver().find_timer(drain_timer).has_value())
      << "the drain timer is deleted";
}

// A handler that holds the receive thread until the test lets it go.
std::atomic<bool> handler_entered{false};
velo_signal handler_release{};

void* held_handler(void* req, uint16_t length) {
  // This runs on the receive thread. The flag is set before blocking so that the test can tell the
  // thread is inside the handler; the echo answer is built only after the release, when teardown
  // is already under way.
  handler_entered.store(true);
  velo_signal_wait(&handler_release, 1, VELO_SIGNAL_ANY);
  return tp::testing::diag_echo_handler(req, length);
}

constexpr diagpkt_table_entry kHeldTable[] = {{kEchoCode, kEchoCode, held_handler}};

TEST_F(DiagLsmStartup, DeInitLetsARunningHandlerAnswerBeforeFreeingItsRecords) {
  // The flag and the signal are globals that outlive a test, so both are reset before a request
  // can reach the handler.
  handler_entered.store(false);
  velo_signal_clear(&handler_release, 1);
  start();
  // The row covers the same subsystem and code as the echo table, so the ordinary echo request
  // lands in held_handler.
  diagpkt_dispatch_table_reg_dereg(0, DIAGPKT_CLASS_SUBSYS, kEchoSubsys, 0xFF, kHeldTable, 1,
                                   DIAGPKT_DISPATCH_REG);
  ASSERT_TRUE(driver_.host_command(kEchoRequest));
  ASSERT_TRUE(wait_until("the handler runs", [] { return handler_entered.load(); }));
  int result = -1;
  // stop() waits for the receive thread, so calling it here would block for good: only this test
  // releases the handler. The plain int is enough because it is read after join().
  std::thread teardown([&] { result = stop(); });
  // Teardown has told the root domain that the client leaves and now waits
  // for the receive thread, whose handler still runs.
  const auto leaving = wait_until("teardown tells the root domain the client leaves",
                                  [&] { return driver_.calls(DIAG_DAK_LEAVING) != 0; });
  // The release and the join come before the assertion on leaving. A failed ASSERT returns at
  // once, and destroying a std::thread that is still joinable terminates the process.
  velo_signal_set(&handler_release, 1);
  teardown.join();
  ASSERT_TRUE(leaving);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(responses(), std::vector<Bytes>{kEchoResponse})
      << "the response pools outlive the handler";
}

// ---------------------------------------------------------------- fatal start-up failures

struct StartupFailure {
  const char* name;
  // Sets the ring size or arms the fault. It takes no arguments, so a lambda used here must not
  // capture anything.
  void (*arrange)();
  ExpectedCrash crash;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const StartupFailure& row, std::ostream* os) {
  *os << row.name;
}

// The simulated timer driver's method that defines a timer with a notification.
constexpr uint32_t kTimerDefineNotify = 270;

// The two head-limit rows sit on either side of the bound: 0x7FFFFF is the first size refused and
// 0x7FFFFE the last accepted. As 0x7FFFFE is not a multiple of 4, it then fails at mapping, and
// that different text proves it passed the first check.
const StartupFailure kStartupFailures[] = {
    {"OpenRefused",
     [] { tp::sim::fail_open(tp::sim::kDiagDevicePath, DAK_ERR_NO_DEVICE); },
     {.file = "Diag_LSM", .text = "Diag_LSM_Init : DAK open failed "}},
    {"RingReachesTheHeadLimit",
     [] { diag_multipd_buf_size = 0x7FFFFF; },
     {.file = "Diag_LSM",
      .text = "Assertion diagcfg_multipd_buf_size < DIAGBUF_HEAD_MASK/2 failed"}},
    {"RingBelowTheHeadLimitPassesTheCheck",
     [] { diag_multipd_buf_size = 0x7FFFFE; },
     // The simulated root domain maps only whole words.
     {.file = "Diag_LSM",
      .text = "Failed to get diagmpd_buf for Userpd, Size =%d ret_val=%d ",
      .p1 = 0x7FFFFEu,
      .p2 = static_cast<uint32_t>(DAK_ERR_BAD_ARGS)}},
    {"RingTooSmallForOneLargestRecord",
     [] { diag_multipd_buf_size = DIAG_LSM_MIN_RING_BYTES - 2; },
     {.file = "Diag_LSM",
      .text = "Diag_LSM_Init : ring of %d bytes is below the %d that one largest record needs",
      .p1 = DIAG_LSM_MIN_RING_BYTES - 2,
      .p2 = DIAG_LSM_MIN_RING_BYTES}},
    {"RingNotMapped",
     [] {
       // This row leaves the configured size alone, so the 0x20000 expected in p1 is the default
       // ring size.
       tp::sim::fail_method(tp::sim::kDiagDevicePath, DIAG_DAK_GET_MPD_BUF, DAK_ERR_NO_DEVICE);
     },
     {.file = "Diag_LSM",
      .text = "Failed to get diagmpd_buf for Userpd, Size =%d ret_val=%d ",
      .p1 = 0x20000u,
      .p2 = static_cast<uint32_t>(DAK_ERR_NO_DEVICE)}},
    {"SendBufferRefused",
     [] { tp::sim::fail_method(tp::sim::kDiagDevicePath, DIAG_DAK_SET_SEND_BUF, -7); },
     {.file = "Diag_LSM",
      .text = "Failed to set send buffer for Userpd, Size=%d ret_val=%d ",
      .p1 = 0x4000u,
      .p2 = static_cast<uint32_t>(-7)}},
    {"EventStructsRefused",
     [] { tp::sim::fail_method(tp::sim::kDiagDevicePath, DIAG_DAK_SETUP_EVENT, -1); },
     {.file = "Diag_LSM",
      .text = "Diag_LSM_Init : Failed to setup event structs of size = %d",
      .p1 = 0x2000u}},
    {"DrainTimerRefused",
     [] { tp::sim::fail_method(tp::sim::kTimersPath, kTimerDefineNotify, -1); },
     {.file = "Diag_LSM", .text = "Failed to create drain timer for Userpd "}},
    {"MaskChangeRegistrationRefused",
     [] { tp::sim::fail_method(tp::sim::kDiagDevicePath, DIAG_DAK_IOCTL, 0); },
     {.file = "Diag_LSM", .text = "Diag_LSM_Init : registerformaskchange failed "}},
    {"DiagIdRefused",
     [] { tp::sim::fail_method(tp::sim::kDiagDevicePath, DIAG_DAK_GET_DIAG_ID, 0); },
     {.file = "Diag_LSM", .text = "Diag_LSM_Init : Request for diagID from rootpd failed"}},
    {"DiagIdCallFailed",
     [] {
       // A negative result has to end start-up with the same text as the 0 in the row above.
       tp::sim::fail_method(tp::sim::kDiagDevicePath, DIAG_DAK_GET_DIAG_ID, DAK_ERR_BAD_HANDLE);
     },
     {.file = "Diag_LSM", .text = "Diag_LSM_Init : Request for diagID from rootpd failed"}},
    {"ReceiveThreadRefused",
     [] { tp::sim::fail_next_thread_create("DIAG_LSM_RX"); },
     {.file = "Diag_LSM", .text = "Diag_LSM_Init : createwaitthread failed "}},
};

class DiagLsmStartupFailure : public DiagLsmTest,
                              public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(DiagLsmStartupFailure, EndsTheDomainWithItsText) {
  const StartupFailure& row = GetParam();
  // The fault is armed inside the block, ahead of Diag_LSM_Init(), which is expected to end the
  // domain and not to return.
  EXPECT_CRASH(
      {
        row.arrange();
        Diag_LSM_Init();
      },
      row.crash);
}

// GoogleTest requires the generated case names to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, DiagLsmStartupFailure, ::testing::ValuesIn(kStartupFailures),
                         tp::testing::CaseName());

}  // namespace
