// Internal to the stand-in: the kernel's generic methods on dak handle 4.
#pragma once

#include <cstdint>
#include <span>

#include "platform/dak.h"

namespace tp::sim::internal {

// Serves every handle-4 method except open.  DAK_ERR_NO_METHOD for others.
int handle4_invoke(uint32_t method, std::span<const dak_word> words);
// Memory methods 50, 51, 53-56 (kernel_memory.cpp).
int memory_invoke(uint32_t method, std::span<const dak_word> words);

}  // namespace tp::sim::internal
