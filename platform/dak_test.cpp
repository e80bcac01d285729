/*
 * Drives the dak front end against a recording driver inside the simulated kernel and checks what
 * crosses in each direction. The fixture registers one driver under a device path and a path
 * prefix and turns the call log on. The fixture tests open the device, invoke methods on the
 * handle, and read either the driver's recorded fields or the log. The last test needs no driver,
 * because it talks to handle 4 directly.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"

namespace {

// Echoes its method and words back, so tests see what crossed.
class EchoDriver : public tp::sim::Driver {
 public:
  // Writes `signal` through the first extra word only when the caller passed a non-null one, so a
  // plain open is left alone. Sessions count from 1, so the n-th open in a test gets session n.
  int open(std::string_view path, std::span<const dak_word> extra) override {
    last_path = std::string(path);
    if (!extra.empty() && extra[0] != 0) *reinterpret_cast<int*>(extra[0]) = signal;
    return ++sessions;
  }
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override {
    // Refused before anything is recorded, so `last_session` and `last_words` still describe the
    // previous accepted call. Several expectations below rely on this.
    if (method < 256) return DAK_ERR_NO_METHOD;
    last_session = session;
    // A span owns nothing, so the words are copied for tests to read after the call has returned.
    last_words.assign(words.begin(), words.end());
    // Makes the answer depend on the method: 300 answers 44, 273 answers 17.
    return static_cast<int>(method - 256);
  }
  void close(int session) override { closed = session; }

  int sessions = 0;
  int last_session = -1;
  int closed = -1;
  int signal = -1;
  std::string last_path;
  std::vector<dak_word> last_words;
};

// googletest builds a new fixture for each test, so session numbers restart at 1, while the
// registrations, log and injected failures belong to the process and must be undone in TearDown.
class Dak : public ::testing::Test {
 protected:
  void SetUp() override {
    tp::sim::register_driver("/dev/echo", &echo_);
    tp::sim::register_driver_prefix("dump/", &echo_);
    tp::sim::enable_call_log(true);
  }
  void TearDown() override {
    // The driver is a member of the fixture, so it must leave the registry before the fixture is
    // destroyed, or the registry would keep a dangling pointer.
    tp::sim::unregister_driver(&echo_);
    tp::sim::clear_failures();
    tp::sim::clear_call_log();
  }
  EchoDriver echo_;
};

// Each round closes its handle before the next open, so the loop covers handle numbers over many
// open and close cycles. The session follows the open count: round 0 reaches session 1, round 39
// session 40.
TEST_F(Dak, HandlesAreNeverZeroOrFourAndReachTheirSession) {
  for (int i = 0; i < 40; ++i) {
    const int h = velo_dak_open("/dev/echo");
    ASSERT_GE(h, 16);
    ASSERT_NE(h, 4);
    EXPECT_EQ(velo_dak_handle_invoke(h, 300, 1, 2), 44);
    EXPECT_EQ(echo_.last_session, i + 1);
    EXPECT_EQ(velo_dak_close(h), 0);
    EXPECT_EQ(echo_.closed, i + 1);
  }
}

TEST_F(Dak, WordsCarryPointersAnd64BitValuesHighWordFirst) {
  const int h = velo_dak_open("/dev/echo");
  int target = 0;
  const uint64_t value = 0x0000000100000002ull;
  // DAK_U64 expands to two arguments, so the driver sees four words: the pointer, 1 (high half), 2
  // (low half) and -1.
  ASSERT_EQ(velo_dak_handle_invoke(h, 273, &target, DAK_U64(value), -1), 17);
  ASSERT_EQ(echo_.last_words.size(), 4u);
  EXPECT_EQ(echo_.last_words[0], reinterpret_cast<dak_word>(&target));
  EXPECT_EQ(echo_.last_words[1], 1u);
  EXPECT_EQ(echo_.last_words[2], 2u);
  // Widening -1 to a pointer-sized word sets its upper bits too, so only the low 32 bits are
  // compared, as a signed value.
  EXPECT_EQ(static_cast<int32_t>(echo_.last_words[3]), -1);
}

TEST_F(Dak, FailuresOfTheCallItselfAreNegative) {
  struct Case {
    const char* name;
    int result;
    int expected;
  };
  const int h = velo_dak_open("/dev/echo");
  // Opened and closed first, so the table can use a number that was once valid and not merely one
  // that never existed.
  const int closed = velo_dak_open("/dev/echo");
  velo_dak_close(closed);
  const Case cases[] = {
      {"unknown path", velo_dak_open("/dev/none"), DAK_ERR_NO_DEVICE},
      {"unknown handle", velo_dak_handle_invoke(7777, 256), DAK_ERR_BAD_HANDLE},
      {"handle 0", velo_dak_handle_invoke(0, 256), DAK_ERR_BAD_HANDLE},
      {"closed handle", velo_dak_handle_invoke(closed, 256), DAK_ERR_BAD_HANDLE},
      {"unknown method", velo_dak_handle_invoke(h, 12), DAK_ERR_NO_METHOD},
      {"unknown handle-4 method", velo_dak_handle_invoke(DAK_GENERIC_HANDLE, 9999),
       DAK_ERR_NO_METHOD},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

TEST_F(Dak, PrefixDriversSeeTheWholePath) {
  EXPECT_GE(velo_dak_open("dump/tidepool"), 16);
  EXPECT_EQ(echo_.last_path, "dump/tidepool");
}

TEST_F(Dak, InjectedFailuresReachTheCallerThenStop) {
  // The injected result is used up by one open; the next one reaches the driver and yields a
  // normal handle.
  tp::sim::fail_open("/dev/echo", -9);
  EXPECT_EQ(velo_dak_open("/dev/echo"), -9);
  const int h = velo_dak_open("/dev/echo");
  ASSERT_GE(h, 16);
  tp::sim::fail_method("/dev/echo", 261, 5, 2);
  EXPECT_EQ(velo_dak_handle_invoke(h, 261), 5);
  EXPECT_EQ(velo_dak_handle_invoke(h, 261), 5);
  EXPECT_EQ(velo_dak_handle_invoke(h, 261), 5) << "the driver's own answer is 261 - 256";
  EXPECT_EQ(velo_dak_handle_invoke(h, 262), 6);
}

// Calls nobody observes skip the injector, log and trace: they must answer
// exactly as observed calls do, and arming an injector must reach them.
TEST_F(Dak, ObservedAndUnobservedCallsAnswerAlike) {
  const int h = velo_dak_open("/dev/echo");
  ASSERT_GE(h, 16);
  const int closed = velo_dak_open("/dev/echo");
  ASSERT_EQ(velo_dak_close(closed), 0);
  // Only the first call changes the recorded fields. Method 5 is below 256 and is refused before
  // recording, and the other two use handles with no open session. The appended values are
  // therefore session 1 and word count 2.
  auto answers = [&] {
    std::vector<int> out = {velo_dak_handle_invoke(h, 300, 1, 2), velo_dak_handle_invoke(h, 5),
                            velo_dak_handle_invoke(closed, 300),
                            velo_dak_handle_invoke(h + 8000, 300)};
    out.push_back(echo_.last_session);
    out.push_back(static_cast<int>(echo_.last_words.size()));
    return out;
  };
  // The baseline is taken with the call log on, as SetUp left it, so this run is the observed one.
  const std::vector<int> observed = answers();
  EXPECT_EQ(observed, (std::vector<int>{44, DAK_ERR_NO_METHOD, DAK_ERR_BAD_HANDLE,
                                        DAK_ERR_BAD_HANDLE, 1, 2}));
  struct Setting {
    const char* name;
    bool log;
    bool trace;
    bool pending_failure;  // armed for another method
  };
  // Each setting has the log off and differs in what else is active. The pending failure names
  // method 999, which `answers` does not call, so it must change no result.
  for (const Setting& setting : {Setting{"nothing", false, false, false},
                                 Setting{"trace", false, true, false},
                                 Setting{"failure elsewhere", false, false, true}}) {
    SCOPED_TRACE(setting.name);
    tp::sim::enable_call_log(setting.log);
    tp::sim::set_trace(setting.trace);
    if (setting.pending_failure) tp::sim::fail_method("/dev/echo", 999, -7, 1);
    EXPECT_EQ(answers(), observed);
    // Reset inside the loop so that each setting is tested alone.
    tp::sim::set_trace(false);
    tp::sim::clear_failures();
  }
  // With log and trace both off, the armed failure is the only reason for a call to leave the
  // unobserved path.
  tp::sim::enable_call_log(false);
  tp::sim::fail_method("/dev/echo", 300, -7, 1);
  EXPECT_EQ(velo_dak_handle_invoke(h, 300), -7) << "injected while nothing else observes";
  EXPECT_EQ(velo_dak_handle_invoke(h, 300), 44) << "once only";
  EXPECT_EQ(velo_dak_close(h), 0);
  EXPECT_EQ(velo_dak_handle_invoke(h, 300), DAK_ERR_BAD_HANDLE);
}

TEST_F(Dak, CallLogRecordsOpensAndInvokes) {
  const int h = velo_dak_open("/dev/echo");
  velo_dak_handle_invoke(h, 258, 42);
  // An invoke passes only a handle, yet its entry carries the device path. The open's entry holds
  // the new handle as its result.
  const auto log = tp::sim::call_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, DAK_METHOD_OPEN);
  EXPECT_EQ(log[0].result, h);
  EXPECT_EQ(log[1].path, "/dev/echo");
  EXPECT_EQ(log[1].method, 258u);
  ASSERT_EQ(log[1].words.size(), 1u);
  EXPECT_EQ(log[1].words[0], 42u);
}

TEST_F(Dak, SignalHandlesWaitPollAndClear) {
  const int group = tp::sim::create_signal_group();
  const int a = tp::sim::create_signal(group);
  const int b = tp::sim::create_signal(group);
  // Must be set before the open, since the driver hands the signal out while opening.
  echo_.signal = a;
  int handed = -1;
  ASSERT_GE(velo_dak_open("/dev/echo", &handed), 16);
  EXPECT_EQ(handed, a) << "drivers hand signal handles back through out words";

  EXPECT_EQ(velo_dak_handle_invoke(a, DAK_SIGNAL_POLL), 0);
  // The wait is on the group while only `b` is raised, so any member must wake it. It holds in
  // either order: a signal raised before the wait begins ends it as well.
  std::thread raiser([&] { tp::sim::raise_signal(b); });
  EXPECT_EQ(velo_dak_handle_invoke(group, DAK_SIGNAL_WAIT), 0);
  raiser.join();
  // Waiting does not consume the signal: `b` still polls as set until it is cleared explicitly,
  // and `a` was not touched.
  EXPECT_EQ(velo_dak_handle_invoke(a, DAK_SIGNAL_POLL), 0);
  EXPECT_NE(velo_dak_handle_invoke(b, DAK_SIGNAL_POLL), 0);
  EXPECT_EQ(velo_dak_handle_invoke(b, DAK_SIGNAL_CLEAR), 0);
  EXPECT_EQ(velo_dak_handle_invoke(b, DAK_SIGNAL_POLL), 0);
}

TEST(DakGeneric, ProcessAttributesImagesAndUserCallbacks) {
  tp::sim::set_process_attr("tidepool", 5);
  tp::sim::set_config_images(0x1000, 0);
  velo_process_attr attr{};
  ASSERT_EQ(velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_PROCESS_ATTR, &attr), 0);
  EXPECT_STREQ(attr.name, "tidepool");
  EXPECT_EQ(attr.kind, 5);
  uintptr_t image = 1;
  ASSERT_EQ(velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_CFGIMG_PROCESS, &image), 0);
  EXPECT_EQ(image, 0x1000u);
  ASSERT_EQ(velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_CFGIMG_DOMAIN, &image), 0);
  // The variable still held 0x1000 from the previous call, so reading 0 proves that the method
  // wrote it. An address of 0 is an answer here, not a failure.
  EXPECT_EQ(image, 0u);
  // The unary plus turns the lambda into a plain function pointer, which velo_dak_word accepts; a
  // closure object would fail its static_assert.
  auto callback = +[](int) { return 0; };
  ASSERT_EQ(velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_USER_CALLBACK_0 + 1, callback),
            0);
  // Method 145 is the base 144 plus 1, so the function lands in slot 1.
  EXPECT_EQ(tp::sim::user_callback(1), reinterpret_cast<uintptr_t>(callback));

  tp::sim::fail_generic_method(DAK_METHOD_CFGIMG_PROCESS, -7);
  EXPECT_EQ(velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_CFGIMG_PROCESS, &image), -7);
  EXPECT_EQ(velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_CFGIMG_PROCESS, &image), 0);
  tp::sim::clear_failures();
}

}  // namespace
