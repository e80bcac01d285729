// A refused calloc product reaches the root domain as shrunk message
// 0xF8000000 (count, size, 0); the fixture plays the root domain with the
// gating row of the heap's message switched on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/heap/default_heap.h"
#include "diagnostics/ring/diag_ring_test_fixture.h"
#include "platform/testing/case_name.h"

namespace {

constexpr uint32_t kHeapMessageIndex = 0;  // id 0xF8000000: gating row 0 (subsystem 0, mask 0x4)

struct CallocCase {
  const char* name;
  size_t count;
  size_t size;
  bool reported;
  std::vector<uint32_t> args;  // the message's words when reported
};

class HeapCallocReport : public tp::testing::RingTest,
                         public ::testing::WithParamInterface<CallocCase> {};

TEST_P(HeapCallocReport, RefusedProductSendsTheHeapMessage) {
  const CallocCase& c = GetParam();
  enable_messages(0, 0x4);
  void* p = brimheap_calloc(c.count, c.size);
  EXPECT_EQ(p == nullptr, c.reported) << "only an overflowing product is refused here";
  brimheap_free(p);
  driver_.drain();
  const auto messages = drained_messages();
  if (!c.reported) {
    EXPECT_TRUE(messages.empty()) << "a product that fits is no failure to report";
    return;
  }
  ASSERT_EQ(messages.size(), 1u) << "one message per refused product";
  EXPECT_EQ(messages[0].index, kHeapMessageIndex);
  EXPECT_EQ(messages[0].args, c.args);
}

constexpr size_t kBeyond32Bits = sizeof(size_t) > 4 ? size_t{1} << 32 : SIZE_MAX;

INSTANTIATE_TEST_SUITE_P(
    Products, HeapCallocReport,
    ::testing::Values(
        CallocCase{"FitsTheOverflowTest", 1024, 4, false, {}},
        CallocCase{"HighWordSet", 0x10000, 0x10000, true, {0x10000, 0x10000, 0}},
        CallocCase{"ProductWrapsTheWord", 0x80000000, 4, true, {0x80000000, 4, 0}},
        // An operand wider than the message's word is reported as the
        // largest word rather than cut to its low bits.
        CallocCase{"OperandBeyondAWord", kBeyond32Bits, 3, true, {0xFFFFFFFF, 3, 0}}),
    tp::testing::CaseName());

}  // namespace
