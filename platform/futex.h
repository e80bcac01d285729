// Internal to the stand-in: the host futex calls under the kernel objects.
#pragma once

#include <cstdint>
#include <ctime>

namespace tp::sim::internal {

// Blocks while *word == expected, at most `timeout` when given.
void futex_wait(uint32_t* word, uint32_t expected, const timespec* timeout = nullptr);
int futex_wake(uint32_t* word, int count);

}  // namespace tp::sim::internal
