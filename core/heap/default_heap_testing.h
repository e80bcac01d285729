// Test support: running the default heap dry, for the paths that handle a
// refused allocation.
#pragma once

#include <cstddef>
#include <vector>

#include "core/heap/default_heap.h"

namespace tp::testing {

// Takes every block the default heap will give, largest sizes first, until
// it refuses even the smallest; returns them, for a test that gives them
// back with brimheap_free.
inline std::vector<void*> exhaust_default_heap() {
  std::vector<void*> taken;
  for (size_t size = size_t{1} << 20; size >= 8; size /= 2) {
    while (void* block = brimheap_malloc(size)) taken.push_back(block);
  }
  return taken;
}

}  // namespace tp::testing
