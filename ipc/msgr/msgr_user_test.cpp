/*
 * Runs the message router client against the simulated driver and checks what comes out at the far
 * end. A typical test registers client_ with one kind of delivery, posts messages, then compares
 * the items on queue_, the signals of task_ and the diagnostic messages. post() returns once the
 * receiver thread has handled the message, so the checks that follow need no waiting of their own.
 * Tests of fatal failures run the failing call inside EXPECT_CRASH.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "health/testing/crash_expect.h"
#include "ipc/msgr/msgr_user_state.h"
#include "ipc/msgr/msgr_user_test_fixture.h"
#include "platform/sim/driver.h"
#include "platform/testing/case_name.h"

namespace tp::msgr::testing {
namespace {

using ::testing::ElementsAre;
using tp::tms::testing::Message;

// Expected arguments are 32-bit words, so a pointer has to be reduced to one before it can be
// compared with a logged address.
uint32_t word(const void* p) {
  return tp::address_word(p);
}

TEST_F(MsgrTest, StartsTheReceiverAndRegistersWhatTheClientAsks) {
  sim::ThreadRecord thread;
  ASSERT_TRUE(sim::find_thread_by_name("msgr_user", &thread));
  EXPECT_EQ(thread.priority, 205);
  EXPECT_EQ(thread.stack_size, 4096u);
  EXPECT_NE(thread.stack_addr, nullptr);
  // Read from messages() directly: receive_path_messages() leaves out ids below 0xF8018000, this
  // one included.
  EXPECT_THAT(messages(), ::testing::Contains(Message{0xF8016000, {}}));

  register_client(MSGR_USER_POOL_HEAP, 8, MSGR_USER_NO_ID);
  const auto delivery = sim::msgr_driver().delivery_of(reinterpret_cast<dak_word>(client_));
  ASSERT_TRUE(delivery.has_value());
  EXPECT_EQ(delivery->task, reinterpret_cast<dak_word>(&task_));
  EXPECT_EQ(delivery->signals, kSignal);
  EXPECT_EQ(delivery->queue, reinterpret_cast<dak_word>(&queue_));
  EXPECT_EQ(delivery->pool, MSGR_USER_POOL_HEAP);
  EXPECT_EQ(delivery->room, 8);
  EXPECT_EQ(delivery->id_offset, MSGR_USER_NO_ID);
  EXPECT_EQ(delivery->third, 0x20);
  EXPECT_NE(client_[1], 0u) << "the driver writes the registration word";
  // The subscription is made by a second call in register_client(), so it is checked apart from
  // the delivery settings above.
  EXPECT_THAT(sim::msgr_driver().subscriptions_of(reinterpret_cast<dak_word>(client_)),
              ElementsAre(kMsgId));
}

TEST_F(MsgrTest, AHeapItemHoldsTheMessageBehindItsRoomAndSignalsTheTask) {
  register_client(MSGR_USER_POOL_HEAP, 8, MSGR_USER_NO_ID);
  const std::vector<uint8_t> msg = message(20);
  post(msg);
  const auto items = queued_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::memcmp(items[0] + 8, msg.data(), msg.size()), 0);
  // The 8 bytes of room and 20 of message end at byte 28; from there to the minimum message size
  // the item must hold zeros, not old heap contents.
  for (uint32_t at = 8 + 20; at < 8 + MSGR_USER_MIN_MSG_BYTES; ++at) {
    ASSERT_EQ(items[0][at], 0) << "a heap item is zeroed past a short message, byte " << at;
  }
  EXPECT_EQ(signals() & kSignal, kSignal);
  // message() fills byte i with 0x40 + i after the id, so bytes 4 and 5 (0x44, 0x45) read as the
  // little-endian 0x4544 and byte 6 as 0x46.
  EXPECT_THAT(receive_path_messages(), ElementsAre(Message{0xF8018018, {word(&task_), 20}},
                                                   Message{0xF8018020, {kMsgId, 0x4544, 0x46}}));
  msgr_user_free_msg(items[0]);
}

TEST_F(MsgrTest, AnIdOffsetStoresTheMessageIdInTheItem) {
  // The room of 16 puts the message at byte 16, which leaves bytes 8 to 11 free for the id, clear
  // of the queue link at the front.
  register_client(MSGR_USER_POOL_HEAP, 16, 8);
  post(message(12));
  const auto items = queued_items();
  ASSERT_EQ(items.size(), 1u);
  uint32_t stored = 0;
  std::memcpy(&stored, items[0] + 8, sizeof stored);
  EXPECT_EQ(stored, kMsgId);
  msgr_user_free_msg(items[0]);
}

TEST_F(MsgrTest, AMessageMarkedNotToSignalIsQueuedWithoutSignal) {
  register_client(MSGR_USER_POOL_HEAP, 8, MSGR_USER_NO_ID);
  std::vector<uint8_t> msg = message(16);
  // message() clears this byte, which is why the other tests get a signal; it has to be set after
  // the message is built.
  msg[MSGR_USER_FLAGS_AT] = 0x3;
  post(msg);
  const auto items = queued_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(signals() & kSignal, 0u);
  msgr_user_free_msg(items[0]);
}

TEST_F(MsgrTest, A300ByteMessageArrivesThroughTheLargePathOnce) {
  register_client(MSGR_USER_POOL_HEAP, 8, MSGR_USER_NO_ID);
  const std::vector<uint8_t> msg = message(300);
  post(msg);
  post(message(4));  // the large one is not announced again
  const auto items = queued_items();
  // Exactly two items show that the large message was taken off the driver by its copy; announced
  // again, it would have been queued a second time.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::memcmp(items[0] + 8, msg.data(), msg.size()), 0);
  EXPECT_THAT(receive_path_messages(), ElementsAre(Message{0xF8018018, {word(&task_), 300}},
                                                   Message{0xF8018020, {kMsgId, 0x4544, 0x46}},
                                                   Message{0xF8018018, {word(&task_), 4}},
                                                   Message{0xF8018020, {kMsgId, 0, 0}}));
  for (uint8_t* item : items) msgr_user_free_msg(item);
}

TEST_F(MsgrTest, BytesAShortMessageLacksReadAsZero) {
  register_client(MSGR_USER_POOL_HEAP, 8, MSGR_USER_NO_ID);
  // post() still routes these under kMsgId, but the logged id is read from the bytes themselves:
  // 01 02 03 with a zero added gives 0x030201. In the second message byte 4 is 0x05 and the
  // missing byte 5 counts as 0, giving 0x05.
  post({0x01, 0x02, 0x03});
  post({0x01, 0x02, 0x03, 0x04, 0x05});
  EXPECT_THAT(receive_path_messages(), ElementsAre(Message{0xF8018018, {word(&task_), 3}},
                                                   Message{0xF8018020, {0x030201, 0, 0}},
                                                   Message{0xF8018018, {word(&task_), 5}},
                                                   Message{0xF8018020, {0x04030201, 0x05, 0}}));
  const auto items = queued_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(signals() & kSignal, kSignal) << "byte 10 of a short message reads as 0";
  for (uint8_t* item : items) msgr_user_free_msg(item);
}

// ---------------------------------------------------------------- pool mode

struct PoolItem {
  // While an item is queued its first bytes serve as the q_link_type, hence the alignment. With a
  // room of 8, the 32 bytes leave 24 for the message.
  alignas(q_link_type) uint8_t bytes[32];
};

TEST_F(MsgrTest, PoolItemsTakeMessagesThatFitAndGiveBackTheOthers) {
  q_type pool{};
  q_init(&pool);
  PoolItem storage[2] = {};
  // The link is the start of the item itself, so a link taken from a queue can be cast straight
  // back to the item, as queued_items() does.
  for (PoolItem& item : storage) q_put(&pool, q_link(&item, reinterpret_cast<q_link_type*>(&item)));
  register_client(reinterpret_cast<uintptr_t>(&pool), 8, MSGR_USER_NO_ID, sizeof(PoolItem));

  post(message(24));  // 8 + 24 fills an item
  post(message(25));  // one byte too many
  const auto items = queued_items();
  ASSERT_EQ(items.size(), 1u);
  // The pool is first in, first out, so the first message takes storage[0] and the second tries
  // storage[1], which must come back.
  EXPECT_EQ(items[0], storage[0].bytes);
  EXPECT_EQ(pool.cnt, 1) << "the item that was too small went back to the pool";
  const auto all = receive_path_messages();
  // Only the last two entries are compared, because the message that was delivered has logged its
  // own entries before them.
  EXPECT_THAT(std::vector<Message>(all.end() - 2, all.end()),
              ElementsAre(Message{0xF8018038, {word(&pool), kMsgId}}, Message{0xF8018028, {15}}));
}

TEST_F(MsgrTest, AnEmptyPoolDropsTheMessageAndTheLoopGoesOn) {
  q_type pool{};
  q_init(&pool);
  register_client(reinterpret_cast<uintptr_t>(&pool), 8, MSGR_USER_NO_ID, 64);
  post(message(8));
  // The pool gets its first item only after the first post, so the one message queued below must
  // be the second.
  PoolItem item{};
  q_put(&pool, q_link(&item, reinterpret_cast<q_link_type*>(&item)));
  post(message(8));
  EXPECT_EQ(queued_items().size(), 1u);
  EXPECT_THAT(receive_path_messages(),
              ::testing::IsSupersetOf(
                  {Message{0xF8018038, {word(&pool), kMsgId}}, Message{0xF8018028, {15}}}));
}

TEST_F(MsgrTest, PoolsBeyondWhatTheDomainKeepsAreRefusedBeforeTheDriver) {
  // One pool more than can be kept, so a refusal is certain by the last one. No message is posted
  // here, so the zeroed queues need no q_init().
  static q_type pools[kMaxPools + 1] = {};
  ASSERT_EQ(msgr_user_client_init(client_), 0);
  int result = 0;
  size_t registered = 0;
  for (q_type& pool : pools) {
    result = msgr_user_register(client_, &task_, kSignal, &queue_,
                                reinterpret_cast<uintptr_t>(&pool), 8, MSGR_USER_NO_ID, 0x20,
                                &client_[1], 32);
    if (result != 0) break;
    ++registered;
  }
  EXPECT_EQ(result, MSGR_USER_ERR_POOLS_FULL);
  ASSERT_GT(registered, 0u);
  // An upper bound, not an equality: the kept pools belong to the process, so pools registered by
  // earlier tests may already fill some places.
  EXPECT_LE(registered, size_t{kMaxPools});
  const auto delivery = sim::msgr_driver().delivery_of(reinterpret_cast<dak_word>(client_));
  ASSERT_TRUE(delivery.has_value());
  // Each successful call registers the same client_ again, so the driver must still show the pool
  // of the last call that succeeded.
  EXPECT_EQ(delivery->pool, reinterpret_cast<dak_word>(&pools[registered - 1]))
      << "the refused pool never reached the driver";
}

// ---------------------------------------------------------------- failures

struct FailureCase {
  const char* name;
  uint32_t method;   // failed through the dak knob, or 0
  uint32_t length;   // of the first message posted
  size_t delivered;  // of the two messages posted
  Message expected;
};

class MsgrFailureTest : public MsgrTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MsgrFailureTest, ReportsDropsTheMessageAndGoesOn) {
  const FailureCase& c = GetParam();
  register_client(MSGR_USER_POOL_HEAP, 8, MSGR_USER_NO_ID);
  // Armed after register_client(), so the failure cannot hit the set-up calls. The result -6
  // appears in the log as the 32-bit word 0xFFFFFFFA.
  if (c.method != 0) sim::fail_method(sim::kMsgrPath, c.method, -6);
  // A failed receive is the call after the first message (the receiver is
  // already waiting in the driver).
  post(message(c.length));
  // Short enough to need no separate copy, this message shows that the receiver survived the
  // failure; where one delivery is expected, it is this one.
  post(message(12));
  const auto items = queued_items();
  EXPECT_EQ(items.size(), c.delivered);
  for (uint8_t* item : items) msgr_user_free_msg(item);
  EXPECT_THAT(receive_path_messages(), ::testing::Contains(c.expected));
}

// A failed receive loses nothing, so both messages arrive. A failed copy loses the 400-byte
// message, and one byte above the maximum is refused without any driver failure.
INSTANTIATE_TEST_SUITE_P(
    Paths, MsgrFailureTest,
    ::testing::Values(
        FailureCase{"ReceiveFails", sim::kMsgrMethodReceive, 12, 2, {0xF8018000, {0xFFFFFFFA}}},
        FailureCase{"CopyFails", sim::kMsgrMethodCopy, 400, 1, {0xF8018010, {400}}},
        FailureCase{"TooLargeToAccept",
                    0,
                    MSGR_USER_MAX_MSG_BYTES + 1,
                    1,
                    {0xF8018008, {MSGR_USER_MAX_MSG_BYTES + 1}}}),
    tp::testing::CaseName());

TEST_F(MsgrTest, ARoomThatCannotHoldTheQueueLinkDropsTheMessage) {
  // One byte less than the link needs: queueing such an item would let the link overwrite the
  // start of the message.
  register_client(MSGR_USER_POOL_HEAP, sizeof(q_link_type) - 1, MSGR_USER_NO_ID);
  post(message(12));
  EXPECT_TRUE(queued_items().empty());
  EXPECT_THAT(receive_path_messages(), ::testing::Contains(Message{0xF8018028, {18}}));
}

// Unlike free(), msgr_user_free_msg() does not accept null, so callers must check an item before
// giving it back.
TEST_F(MsgrTest, FreeingNoItemEndsTheDomain) {
  EXPECT_CRASH(msgr_user_free_msg(nullptr),
               {.file = "msgr_user", .text = "Assertion pax_msg_link_ptr != NULL failed"});
}

struct StartFailure {
  const char* name;
  bool fail_open;
  const char* text;
};

// Not derived from MsgrTest, whose SetUp() already calls msgr_user_init() and would leave no start
// to fail.
class MsgrStartTest : public ::testing::TestWithParam<StartFailure> {};

TEST_P(MsgrStartTest, EndsTheDomain) {
  // The threadsafe style runs the test binary afresh for the child process, so it does not depend
  // on threads left by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sim::install_msgr_driver();
  EXPECT_CRASH(
      {
        if (GetParam().fail_open) {
          // Armed inside the crashing statement, so the failure is set in the process that is
          // meant to end.
          sim::fail_open(sim::kMsgrPath, -3);
        } else {
          sim::fail_next_thread_create("msgr_user");
        }
        msgr_user_init();
      },
      {.file = "msgr_user", .text = GetParam().text});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MsgrStartTest,
    ::testing::Values(StartFailure{"Open", true, "msgr_user_init: dak_open failed"},
                      StartFailure{"Thread", false, "msgr_user_init: failed to start thread"}),
    tp::testing::CaseName());

}  // namespace
}  // namespace tp::msgr::testing
