/*
 * Tests the G-Link dispatcher against a simulated driver: a test opens a channel and delivers
 * callback records, the dispatcher thread fetches them and calls the context's callbacks, and a
 * recorder keeps each callback's name and argument words for comparison. Link-notifier calls go to
 * a list of their own, and log lines are read back from the error log. The fatal cases run inside
 * EXPECT_CRASH, which checks the source name and the assertion text. The list functions and the
 * buffer provider are called directly, without a dispatcher.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "health/testing/crash_expect.h"
#include "health/tms_test_support.h"
#include "ipc/glink/glink_test_fixture.h"
#include "platform/testing/case_name.h"

namespace tp::glink::testing {
namespace {

using ::testing::ElementsAre;

// The driver writes the record the dispatcher reads, field for field, and
// both sides number the methods alike.
static_assert(sizeof(glink_dak_cb_info) == sizeof(sim::GlinkCbRecord));
// Equal sizes would not reveal two fields that had changed places, so the offsets are compared
// too.
static_assert(offsetof(glink_dak_cb_info, channel) == offsetof(sim::GlinkCbRecord, channel));
static_assert(offsetof(glink_dak_cb_info, context) == offsetof(sim::GlinkCbRecord, context));
static_assert(offsetof(glink_dak_cb_info, args) == offsetof(sim::GlinkCbRecord, args));
static_assert(kMethodGetCbInfo == sim::kGlinkMethodGetCbInfo);
static_assert(kMethodRxData == sim::kGlinkMethodRxData);
static_assert(kMethodGetLinkState == sim::kGlinkMethodGetLinkState);

// A record's text is the format string, not the finished line, so the tests expect "%d" where a
// reader of the log would look for a number.
std::vector<std::string> error_log_lines() {
  std::vector<std::string> lines;
  for (const auto& record : tp::tms::testing::records_on("G-LINK ERROR ULOG")) {
    lines.push_back(record.text);
  }
  return lines;
}

// ---------------------------------------------------------------- forwarding

struct ForwardCase {
  const char* name;
  uint8_t type;
  uintptr_t args[3];
  // An empty name means that no callback may be called.
  const char* callback;
  std::vector<uintptr_t> tail;  // what follows (context, private data)
};

class GlinkForwardTest : public GlinkTest, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(GlinkForwardTest, CallsTheEventsCallbackWithContextPrivateDataAndArguments) {
  const ForwardCase& c = GetParam();
  glink_channel_ctx* ctx = open_channel();
  deliver({record(c.type, ctx, c.args[0], c.args[1], c.args[2])});
  std::vector<Call> expected;
  if (*c.callback != '\0') {
    // The recorded calls begin with the context and its private data, so a case lists only the
    // words after them. Event4 delivers 41, 42 and 43 but expects 41 alone, because event4 takes
    // one argument.
    expected.push_back({c.callback, {w(ctx), w(&priv_)}});
    expected[0].args.insert(expected[0].args.end(), c.tail.begin(), c.tail.end());
  }
  EXPECT_EQ(recorder().calls(), expected);
}

// StateOpen sends 0x100 to show that the state is cut to its low byte: the callback gets 0, which
// is not the closed value 1, so the context stays. Type 10 has no case in the dispatcher's switch
// and is passed over without stopping the fetching.
INSTANTIATE_TEST_SUITE_P(
    Events, GlinkForwardTest,
    ::testing::Values(ForwardCase{"TxDone", 2, {11, 12, 13}, "tx_done", {11, 12, 13}},
                      ForwardCase{"Event4", 4, {41, 42, 43}, "event4", {41}},
                      ForwardCase{"Event5", 5, {51, 52, 53}, "event5", {51}},
                      ForwardCase{"Event9", 9, {91, 92, 93}, "event9", {91}},
                      ForwardCase{"StateOpen", 3, {0x100, 0, 0}, "state", {0}},
                      ForwardCase{"UnknownTypeCallsNothing", 10, {1, 2, 3}, "", {}}),
    tp::testing::CaseName());

TEST_F(GlinkTest, AnEventWithoutItsCallbackCallsNothing) {
  glink_channel_ctx* ctx = open_channel();
  ctx->tx_done = nullptr;
  ctx->event4 = nullptr;
  ctx->rx_sigs = nullptr;
  deliver({record(2, ctx, 1), record(4, ctx, 2), record(6, ctx, 7)});
  EXPECT_THAT(recorder().calls(), ElementsAre());
  EXPECT_EQ(ctx->rx_sigs_word, 7u) << "the receive-signal word is stored without a callback too";
}

// The stored word starts at 0, so the callback sees 0 then 5, and on the second record 5 then 9.
// Storing the word before the call would give it the new value twice.
TEST_F(GlinkTest, ReceiveSignalsGetThePreviousWordThenStoreTheNewOne) {
  glink_channel_ctx* ctx = open_channel();
  deliver({record(6, ctx, 5), record(6, ctx, 9)});
  EXPECT_THAT(recorder().calls(), ElementsAre(Call{"rx_sigs", {w(ctx), w(&priv_), 0, 5}},
                                              Call{"rx_sigs", {w(ctx), w(&priv_), 5, 9}}));
}

TEST_F(GlinkTest, SeveralRecordsOfOneSignalAreDispatchedInOrder) {
  glink_channel_ctx* ctx = open_channel();
  deliver({record(4, ctx, 1), record(9, ctx, 2), record(5, ctx, 3)});
  EXPECT_THAT(recorder().calls(), ElementsAre(Call{"event4", {w(ctx), w(&priv_), 1}},
                                              Call{"event9", {w(ctx), w(&priv_), 2}},
                                              Call{"event5", {w(ctx), w(&priv_), 3}}));
  // The first line comes from the start-up, the other three from one record each. The type 0
  // record that ends the fetching is not logged.
  EXPECT_THAT(error_log_lines(),
              ElementsAre("DAK USER init: %d,user_handle: %d", "DAK notify event: %d",
                          "DAK notify event: %d", "DAK notify event: %d"));
  EXPECT_TRUE(tp::tms::testing::records_on("G-LINK ULOG").empty())
      << "every line goes to the error log";
}

// ---------------------------------------------------------------- data received

enum class Receiver { kVector, kPlain, kNone };

struct RxCase {
  const char* name;
  Receiver receiver;
  // The last case offers exactly 5 bytes: data as large as its descriptor is accepted, and only
  // larger data is fatal.
  size_t descriptor_bytes = 16;  // the 5-byte "hello" goes in
};

class GlinkRxTest : public GlinkTest, public ::testing::WithParamInterface<RxCase> {};

TEST_P(GlinkRxTest, CopiesIntoTheDescriptorAndHandsItToTheReceiver) {
  glink_channel_ctx* ctx = open_channel();
  // The dispatcher prefers the vector receiver when both are set, so the plain case has to clear
  // it, and the case without a receiver clears both.
  if (GetParam().receiver != Receiver::kVector) ctx->rx_vector = nullptr;
  if (GetParam().receiver == Receiver::kNone) ctx->rx = nullptr;
  // Only the address matters: it must come back unchanged as the packet's private word.
  const int pkt_priv = 0;
  glink_rx_desc* desc = offer_rx(ctx, GetParam().descriptor_bytes, &pkt_priv);
  // The argument words are the descriptor, the data size and a word that is passed on to the
  // receiver as it is. The bytes are what the driver copies into the descriptor's buffer when the
  // dispatcher asks for them.
  deliver({record(1, ctx, w(desc), 5, 77, {'h', 'e', 'l', 'l', 'o'})});

  EXPECT_EQ(count(ctx, &glink_channel_ctx::pending), 0u);
  switch (GetParam().receiver) {
    case Receiver::kVector:
      // The vector receiver gets the descriptor itself, with glink_dak_rx_vbuf to reach the buffer
      // and a null second provider. The plain receiver below gets the buffer's address instead.
      EXPECT_THAT(recorder().calls(),
                  ElementsAre(Call{"rx_vector",
                                   {w(ctx), w(&priv_), w(&pkt_priv), w(desc), 5, 77,
                                    reinterpret_cast<uintptr_t>(&glink_dak_rx_vbuf), 0}}));
      break;
    case Receiver::kPlain:
      EXPECT_THAT(
          recorder().calls(),
          ElementsAre(Call{"rx", {w(ctx), w(&priv_), w(&pkt_priv), w(desc->buffer), 5, 77}}));
      break;
    case Receiver::kNone:
      EXPECT_THAT(recorder().calls(), ElementsAre());
      EXPECT_EQ(count(ctx, &glink_channel_ctx::delivered), 0u) << "the descriptor is freed";
      // Leaves before the checks below, because the dispatcher has freed the descriptor and desc
      // must not be read any more.
      return;
  }
  EXPECT_EQ(count(ctx, &glink_channel_ctx::delivered), 1u);
  EXPECT_EQ(std::memcmp(desc->buffer, "hello", 5), 0);
  // Once a receiver has been given the descriptor, the dispatcher no longer frees it, so the test
  // does.
  std::free(desc);
}

INSTANTIATE_TEST_SUITE_P(Receivers, GlinkRxTest,
                         ::testing::Values(RxCase{"VectorReceive", Receiver::kVector},
                                           RxCase{"Receive", Receiver::kPlain},
                                           RxCase{"NoCallbackFreesIt", Receiver::kNone},
                                           RxCase{"DataThatFillsItsDescriptor", Receiver::kPlain,
                                                  5}),
                         tp::testing::CaseName());

// The callback gets the packet's private word, not the descriptor, which the dispatcher frees as
// soon as the callback returns.
TEST_F(GlinkTest, AReturnedDescriptorReachesItsCallbackAndIsFreed) {
  glink_channel_ctx* ctx = open_channel();
  const int pkt_priv = 0;
  glink_rx_desc* desc = offer_rx(ctx, 8, &pkt_priv);
  deliver({record(8, ctx, w(desc))});
  EXPECT_THAT(recorder().calls(),
              ElementsAre(Call{"rx_returned", {w(ctx), w(&priv_), w(&pkt_priv)}}));
  EXPECT_EQ(count(ctx, &glink_channel_ctx::pending), 0u);
}

// Two descriptors are offered so that the loop which empties the pending list has to go round more
// than once.
TEST_F(GlinkTest, StateClosedFreesPendingDescriptorsAndUnlistsTheContext) {
  glink_channel_ctx* ctx = open_channel();
  offer_rx(ctx, 8, nullptr);
  offer_rx(ctx, 8, nullptr);
  deliver({record(3, ctx, GLINK_DAK_STATE_CLOSED)});
  // The state callback runs before the context is freed. From here on ctx is only an address to
  // compare, and its fields must not be read.
  EXPECT_THAT(recorder().calls(), ElementsAre(Call{"state", {w(ctx), w(&priv_), 1}}));
  EXPECT_FALSE(channel_listed(ctx)) << "a closed context leaves the channel list (and is freed)";
}

TEST_F(GlinkTest, StateOtherThanClosedKeepsTheContext) {
  glink_channel_ctx* ctx = open_channel();
  offer_rx(ctx, 8, nullptr);
  deliver({record(3, ctx, 0)});
  EXPECT_TRUE(channel_listed(ctx));
  EXPECT_EQ(count(ctx, &glink_channel_ctx::pending), 1u);
}

// ---------------------------------------------------------------- link state

struct NotifierCall {
  // Copies, not pointers: the names live in buffers on the dispatcher's stack and are gone once
  // the notifier returns.
  std::string xport, remote;
  uint8_t state;
  void* priv;
};
// Filled on the dispatcher thread without a lock, so the tests read it only after deliver() has
// returned.
std::vector<NotifierCall> notifier_calls;

void record_notifier(const glink_link_state_info* info, void* priv) {
  notifier_calls.push_back({info->xport, info->remote_ss, info->link_state, priv});
}

TEST_F(GlinkTest, LinkStateReachesTheNotifierWithTerminatedNames) {
  int priv = 0;
  glink_link_notifier notifier{record_notifier, &priv};
  // Longer than the 32-byte name buffer: the dispatcher writes a terminator at index 31, which
  // leaves 31 characters.
  const std::string long_name(40, 'x');
  sim::glink_driver().set_link(0x51, {2, "smem", long_name});
  // For event 7 the context is the notifier record, not a channel, and the first argument names
  // the link whose state is read.
  deliver({record(7, &notifier, 0x51)});
  ASSERT_EQ(notifier_calls.size(), 1u);
  EXPECT_EQ(notifier_calls[0].xport, "smem");
  EXPECT_EQ(notifier_calls[0].remote, std::string(31, 'x')) << "names end within 32 bytes";
  EXPECT_EQ(notifier_calls[0].state, 2);
  EXPECT_EQ(notifier_calls[0].priv, &priv);
  EXPECT_THAT(
      error_log_lines(),
      ::testing::Contains(
          "DAK notify link: xport=0x%x, remote_ss=0x%x, state=%d, priv=0x%x, notifier=0x%x"));
}

TEST_F(GlinkTest, AFailedLinkStateReadIsLoggedAndStopsTheFetchingUntilTheNextSignal) {
  glink_link_notifier notifier{record_notifier, nullptr};
  glink_channel_ctx* ctx = open_channel();
  sim::fail_method(sim::kGlinkPath, sim::kGlinkMethodGetLinkState, -7);
  sim::enable_call_log(true);
  sim::GlinkDriver& driver = sim::glink_driver();
  // Injected without deliver(), because the second record is meant to stay queued. The call log
  // shows when the dispatcher has reached the failing read.
  driver.inject({record(7, &notifier, 0x52), record(4, ctx, 1)});
  ASSERT_TRUE(tp::testing::wait_until("the link state is asked for", [] {
    for (const sim::CallRecord& call : sim::call_log()) {
      if (call.method == sim::kGlinkMethodGetLinkState) return true;
    }
    return false;
  }));
  // The link record was already fetched when its state read failed, so it is not tried again. The
  // event 4 record was not fetched yet and stays with the driver.
  EXPECT_EQ(driver.pending(), 1u) << "the record behind the failure waits for the next signal";
  // Adds no record; the new signal alone makes the dispatcher fetch the one left behind.
  deliver({});
  EXPECT_THAT(recorder().calls(), ElementsAre(Call{"event4", {w(ctx), w(&priv_), 1}}));
  EXPECT_TRUE(notifier_calls.empty());
  EXPECT_THAT(error_log_lines(), ::testing::Contains("GLINK_DAK_GET_LINK_STATE failed: %d"));
  sim::enable_call_log(false);
}

// ---------------------------------------------------------------- start-up and helpers

TEST(GlinkStartup, AFailedOpenIsLoggedAndReturned) {
  // No fixture here, since this test needs the open itself to fail.
  sim::install_glink_driver();
  sim::fail_open(sim::kGlinkPath, -3);
  EXPECT_EQ(glink_dak_user_init(), -3);
  EXPECT_FALSE(g_glink.initialised.load());
  // The line can be found because the logs are created before the device is opened.
  EXPECT_THAT(error_log_lines(), ElementsAre("DAK open failed: %d"));
  sim::clear_failures();
}

// The full name, GLINK_DAK_CbDispatch, has 20 characters, and the thread attributes take the first
// 16, so the lookup must use the cut form.
TEST_F(GlinkTest, TheDispatcherRunsAtPriority210UnderItsCutName) {
  sim::ThreadRecord thread;
  ASSERT_TRUE(sim::find_thread_by_name("GLINK_DAK_CbDisp", &thread));
  EXPECT_EQ(thread.priority, 210);
  EXPECT_EQ(thread.stack_size, 2048u);
  EXPECT_TRUE(g_glink.initialised.load());
}

TEST(GlinkRxVbuf, GivesTheRestOfTheBufferFromAnOffsetBelowItsSize) {
  uint8_t bytes[10] = {};
  glink_rx_desc desc{{nullptr}, nullptr, bytes, sizeof bytes};
  // 99 is a value that no successful call could give for a 10-byte buffer, so a change to it is
  // seen.
  size_t size = 99;
  EXPECT_EQ(glink_dak_rx_vbuf(&desc, 3, &size), bytes + 3);
  EXPECT_EQ(size, 7u);
  size = 99;
  // An offset equal to the size leaves no byte to hand out and is refused, just like a larger one.
  EXPECT_EQ(glink_dak_rx_vbuf(&desc, 10, &size), nullptr);
  EXPECT_EQ(glink_dak_rx_vbuf(nullptr, 0, &size), nullptr);
  EXPECT_EQ(glink_dak_rx_vbuf(&desc, 0, nullptr), nullptr);
  EXPECT_EQ(size, 99u) << "a refused call leaves the size alone";
}

// Removes the tail and then the head, so both ends have to be repaired: after c goes the tail is
// b, and after a goes the head is b as well.
TEST(GlinkList, AppendsAtTheTailAndRemovesOnlyWhatItHolds) {
  glink_list list;
  glink_list_init(&list);
  glink_list_link a{}, b{}, c{}, stranger{};
  for (glink_list_link* link : {&a, &b, &c}) glink_list_append(&list, link);
  EXPECT_EQ(glink_list_remove(&list, &stranger), -1);
  EXPECT_EQ(glink_list_remove(&list, &c), 0);
  EXPECT_EQ(list.tail, &b) << "removing the tail moves the tail back";
  EXPECT_EQ(glink_list_remove(&list, &a), 0);
  EXPECT_EQ(glink_list_first(&list), &b);
  EXPECT_EQ(glink_list_count(&list), 1u);
  EXPECT_EQ(glink_list_remove(&list, &a), -1) << "an element is removed once";
}

// ---------------------------------------------------------------- fatal paths

TEST_F(GlinkTest, AFailedFetchEndsTheDomain) {
  sim::fail_method(sim::kGlinkPath, sim::kGlinkMethodGetCbInfo, -5);
  EXPECT_CRASH(deliver_and_wait_for_end({}),
               {.file = "glink_dak", .text = "Assertion FALSE failed"});
}

// The context is checked before the type is looked at, so a record of any type other than 0 would
// end the same way.
TEST_F(GlinkTest, ARecordWithoutContextEndsTheDomain) {
  EXPECT_CRASH(deliver_and_wait_for_end({record(2, nullptr)}),
               {.file = "glink_dak", .text = "Assertion FALSE failed"});
}

TEST_F(GlinkTest, DataWithoutADescriptorEndsTheDomain) {
  EXPECT_CRASH(deliver_and_wait_for_end({record(1, open_channel(), 0, 4)}),
               {.file = "glink_dak", .text = "Assertion rx_buffer != NULL failed"});
}

// The first record returns the descriptor, which takes it off the pending list and frees it. The
// second names the same address, and the search compares addresses only, so the freed memory is
// not read before the fatal error.
TEST_F(GlinkTest, ADescriptorNotPendingEndsTheDomain) {
  EXPECT_CRASH(
      {
        glink_channel_ctx* ctx = open_channel();
        glink_rx_desc* desc = offer_rx(ctx, 8, nullptr);
        deliver({record(8, ctx, w(desc))});
        deliver_and_wait_for_end({record(1, ctx, w(desc), 4)});
      },
      {.file = "glink_dak", .text = "Assertion rx_buffer in pending list failed"});
}

// The crash parameters are the data size, 5, and the descriptor's size, 4. The check has to come
// before the driver is asked to copy, as the copy would run past the buffer.
TEST_F(GlinkTest, DataLargerThanTheDescriptorEndsTheDomainBeforeTheCopy) {
  EXPECT_CRASH(
      {
        glink_channel_ctx* ctx = open_channel();
        glink_rx_desc* desc = offer_rx(ctx, 4, nullptr);
        deliver_and_wait_for_end({record(1, ctx, w(desc), 5, 0, std::vector<uint8_t>(5, 1))});
      },
      {.file = "glink_dak", .text = "Assertion size <= rx_buffer->size failed", .p1 = 5, .p2 = 4});
}

// The receive method is made to return 4: a positive result is as fatal as a negative one, because
// the dispatcher accepts only 0.
TEST_F(GlinkTest, AFailedCopyEndsTheDomain) {
  sim::fail_method(sim::kGlinkPath, sim::kGlinkMethodRxData, 4);
  EXPECT_CRASH(
      {
        glink_channel_ctx* ctx = open_channel();
        glink_rx_desc* desc = offer_rx(ctx, 8, nullptr);
        deliver_and_wait_for_end({record(1, ctx, w(desc), 2, 0, {1, 2})});
      },
      {.file = "glink_dak", .text = "Assertion ret == 0 failed"});
}

// The first record leaves the descriptor in the delivered list, where the user still holds it.
// Closing then would free the context under that user, so the dispatcher ends the domain instead.
TEST_F(GlinkTest, ClosingAChannelWithDataDeliveredEndsTheDomain) {
  EXPECT_CRASH(
      {
        glink_channel_ctx* ctx = open_channel();
        glink_rx_desc* desc = offer_rx(ctx, 8, nullptr);
        deliver({record(1, ctx, w(desc), 2, 0, {1, 2})});
        deliver_and_wait_for_end({record(3, ctx, GLINK_DAK_STATE_CLOSED)});
      },
      {.file = "glink_dak", .text = "Assertion FALSE failed"});
}

}  // namespace
}  // namespace tp::glink::testing
