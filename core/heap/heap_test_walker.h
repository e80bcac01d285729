// Test support for the heap: a heap over a test area, and a walker that
// checks every block, every bin and every figure of a heap against the
// heap's rules (not against its code).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/heap/heap.h"

namespace tp::heap_testing {

// Each heap bin's upper bound, as the system defines them.
inline constexpr uint32_t kBinUpperBound[MEM_HEAP_BINS] = {
    32,   48,    64,    80,    96,    128,   144,   192,   224,    256,       288,
    336,  384,   512,   592,   768,   1024,  1536,  2048,  3072,   4096,      6144,
    8192, 12288, 16384, 24576, 32768, 49152, 65536, 98304, 131072, UINT32_MAX};

uint32_t expected_bin(uint32_t block_size);

// Checks that the chain of blocks covers the area, every guard and footer,
// no two free neighbours, every bin sorted and counted with next_nonempty
// right, and the usage figures.
::testing::AssertionResult HeapIsConsistent(const mem_heap_type& heap);

// Block header of a pointer the heap handed out.
mem_block_header_type* header_of(void* ptr);

// A heap over its own area, built in SetUp, the heap object placed in front
// of the area.  Where the host allows, the mapping sits at a fixed address,
// so that a death test's child and parent agree on heap and block addresses.
class TestHeap : public ::testing::Test {
 protected:
  static constexpr size_t kDefaultArea = 1 << 20;

  void SetUp() override { build(kDefaultArea); }
  void TearDown() override;

  // Builds the heap over `area_bytes` (rebuilding replaces the old heap).
  void build(size_t area_bytes, bool with_lock = true);
  bool at_fixed_address() const { return fixed_; }
  // The address word a fatal error reports for p, when known in advance.
  std::optional<uint32_t> reported(const void* p) const;

  mem_heap_type* heap_ = nullptr;
  uint8_t* area_ = nullptr;
  size_t area_bytes_ = 0;

 private:
  void* mapping_ = nullptr;
  size_t mapping_bytes_ = 0;
  bool fixed_ = false;
};

}  // namespace tp::heap_testing
