// Internal to startup/: the init table the group functions run.
#pragma once

#include <cstddef>
#include <span>

namespace tp::startup {

using InitFunction = int (*)();

struct InitGroup {
  uint8_t number;
  std::span<const InitFunction> functions;
};

// Runs one group: stores its number, stores each callee in the function word
// before calling it, ignores results, and ends with the handshake.
void run_init_group(const InitGroup& group);

}  // namespace tp::startup
