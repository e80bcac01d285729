// Queues: step programs against a plain oracle, the header as end marker,
// null arguments, and many threads putting and getting at once.
#include "core/osal/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <ostream>
#include <thread>
#include <vector>

#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"

namespace {

struct Item {
  q_link_type link;  // first member: the link's address is the item's
  int value;
};

enum class Op { kPut, kGet, kDelete };

// A get takes no operand, so the programs below pass 0 and the test ignores it.
struct Step {
  Op op;
  int value;  // the item put or deleted
};

struct Program {
  const char* name;
  std::vector<Step> steps;
};
// googletest finds this overload by argument-dependent lookup, so a failing case shows its
// program's name.
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class QueueProgram : public ::testing::TestWithParam<Program> {};

// After every step the queue's links, in order, are the oracle's items,
// the count matches, the last link closes on the header and the tail is
// the last link (or the header).
TEST_P(QueueProgram, MatchesTheOracleAfterEveryStep) {
  // A step's value indexes this array, so programs must stay within 0 to 7.
  Item items[8];
  for (int i = 0; i < 8; ++i) {
    // The array starts uninitialised, and some programs delete items that were never put, so each
    // next is nulled first.
    q_link(&items[i], &items[i].link);
    items[i].value = i;
  }
  q_type q;
  q_init(&q);
  // Holds item values, which equal their indexes, with the front standing for the queue's head.
  std::deque<int> oracle;
  for (const Step& step : GetParam().steps) {
    switch (step.op) {
      case Op::kPut:
        q_put(&q, &items[step.value].link);
        oracle.push_back(step.value);
        break;
      case Op::kGet: {
        q_link_type* got = q_get(&q);
        if (oracle.empty()) {
          EXPECT_EQ(got, nullptr);
        } else {
          ASSERT_NE(got, nullptr);
          EXPECT_EQ(reinterpret_cast<Item*>(got)->value, oracle.front());
          EXPECT_EQ(got->next_ptr, nullptr) << "a removed link is unlinked";
          oracle.pop_front();
        }
        break;
      }
      case Op::kDelete:
        q_delete(&q, &items[step.value].link);
        // Erasing an absent value does nothing, matching q_delete on a link that is not queued.
        std::erase(oracle, step.value);
        break;
    }
    ASSERT_EQ(q.cnt, static_cast<int32_t>(oracle.size()));
    std::vector<int> walked;
    for (q_link_type* l = q_peek(&q); l != nullptr; l = q_next(&q, l)) {
      walked.push_back(reinterpret_cast<Item*>(l)->value);
    }
    // A fatal check, because the tail checks below index items by the oracle's last entry. In
    // "fifo", after the put of 4 both sides hold 2, 3, 4.
    ASSERT_EQ(walked, std::vector<int>(oracle.begin(), oracle.end()));
    if (oracle.empty()) {
      EXPECT_EQ(q.link.next_ptr, &q.link);
      EXPECT_EQ(q.tail_ptr, &q.link);
    } else {
      EXPECT_EQ(q.tail_ptr, &items[oracle.back()].link);
      EXPECT_EQ(q.tail_ptr->next_ptr, &q.link) << "the last link closes on the header";
    }
  }
  q_destroy(&q);
  // Destroying leaves null here, unlike an empty queue, whose head and tail name the header.
  EXPECT_EQ(q.link.next_ptr, nullptr);
  EXPECT_EQ(q.tail_ptr, nullptr);
  EXPECT_EQ(q.cnt, 0);
}

// In "delete_last_moves_tail", deleting 2 must move the tail back to 1, so that 3 is chained
// behind 1 and the gets yield 1, then 3. With a stale tail, 3 would hang off the removed link and
// be lost.
INSTANTIATE_TEST_SUITE_P(
    Steps, QueueProgram,
    ::testing::Values(
        Program{"get_from_empty", {{Op::kGet, 0}}},
        Program{"put_get_restores_the_header", {{Op::kPut, 1}, {Op::kGet, 0}, {Op::kGet, 0}}},
        Program{"fifo", {{Op::kPut, 1}, {Op::kPut, 2}, {Op::kPut, 3}, {Op::kGet, 0},
                         {Op::kPut, 4}, {Op::kGet, 0}, {Op::kGet, 0}, {Op::kGet, 0}}},
        Program{"delete_only_link", {{Op::kPut, 5}, {Op::kDelete, 5}, {Op::kPut, 6}}},
        Program{"delete_last_moves_tail", {{Op::kPut, 1}, {Op::kPut, 2}, {Op::kDelete, 2},
                                           {Op::kPut, 3}, {Op::kGet, 0}, {Op::kGet, 0}}},
        Program{"delete_middle_and_first", {{Op::kPut, 1}, {Op::kPut, 2}, {Op::kPut, 3},
                                            {Op::kDelete, 2}, {Op::kDelete, 1}, {Op::kGet, 0}}},
        Program{"delete_absent_or_empty", {{Op::kDelete, 4}, {Op::kPut, 1}, {Op::kDelete, 7},
                                           {Op::kGet, 0}}}),
    tp::testing::CaseName());

TEST(Queue, InitReturnsTheQueueAndLinkReturnsTheLink) {
  q_type q;
  EXPECT_EQ(q_init(&q), &q);
  Item item;
  // Starts non-null, so the null seen afterwards can only come from q_link.
  item.link.next_ptr = &item.link;
  EXPECT_EQ(q_link(&item, &item.link), &item.link);
  EXPECT_EQ(item.link.next_ptr, nullptr);
  EXPECT_EQ(q_peek(&q), nullptr);
}

TEST(Queue, NullArgumentsEndTheDomain) {
  // This style runs the test binary afresh for each death test instead of continuing in a forked
  // copy, which matters once a process has had threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  q_type q;
  q_init(&q);
  q_link_type link{};
  EXPECT_CRASH(q_init(nullptr), {.file = "queue", .text = "Assertion q_ptr != NULL failed"});
  EXPECT_CRASH(q_put(&q, nullptr), {.file = "queue", .text = "Assertion link_ptr != NULL failed"});
  EXPECT_CRASH(q_get(nullptr), {.file = "queue", .text = "Assertion q_ptr != NULL failed"});
  EXPECT_CRASH(q_next(&q, nullptr),
               {.file = "queue", .text = "Assertion q_link_ptr != NULL failed"});
  EXPECT_CRASH(q_delete(&q, nullptr),
               {.file = "queue", .text = "Assertion q_delete_ptr != NULL failed"});
  // Both arguments are null, yet the expected text names the link, since the item is not used.
  EXPECT_CRASH(q_link(nullptr, nullptr),
               {.file = "queue", .text = "Assertion link_ptr != NULL failed"});
  EXPECT_CRASH(q_put(nullptr, &link), {.file = "queue", .text = "Assertion q_ptr != NULL failed"});
}

// 16 threads each put their own items and get whatever comes: every item
// comes out exactly once.
TEST(Queue, SixteenThreadsLoseNothing) {
  constexpr int kThreads = 16;
  constexpr int kPerThread = 2000;
  // Sized once and never grown, because the queue holds pointers into these elements.
  std::vector<Item> items(kThreads * kPerThread);
  q_type q;
  q_init(&q);
  std::vector<std::atomic<int>> seen(items.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread owns its own range: thread 3 at i = 5 uses item 6005.
        Item& item = items[t * kPerThread + i];
        item.value = t * kPerThread + i;
        q_put(&q, q_link(&item, &item.link));
        // The item may be another thread's. Its value was stored before its put, and the queue's
        // mutex makes that store visible here.
        if (q_link_type* got = q_get(&q)) ++seen[reinterpret_cast<Item*>(got)->value];
      }
    });
  }
  // Joining first means the drain and the final checks race with no thread.
  for (auto& thread : threads) thread.join();
  while (q_link_type* got = q_get(&q)) ++seen[reinterpret_cast<Item*>(got)->value];
  // A lost item would show 0 and one handed out twice 2, so comparing with 1 catches both.
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto& n) { return n == 1; }))
      << "every item must come out exactly once";
  EXPECT_EQ(q.cnt, 0);
}

}  // namespace
