// Internal to startup/: the init table the group functions run.
#pragma once

#include <cstdint>
#include <span>

#include "startup/startup.h"

namespace tp::startup {

// One row of a group: names the callee in the function word, then calls it.
// Init functions take no arguments; whatever they return is ignored (they
// report their own failures), so rows serve int and void functions alike.
using InitStep = void (*)();

template <auto InitFunction>
void init_step() {
  rcinit_lite_current_function = reinterpret_cast<uintptr_t>(InitFunction);
  (void)InitFunction();
}

struct InitGroup {
  uint8_t number;
  std::span<const InitStep> steps;
};

// Runs one group: stores its number, runs its rows in order, and ends with
// the handshake (named in the function word first).
void run_init_group(const InitGroup& group);

// The groups with init tables, in the order start-up runs them: 1 to 5,
// then 8 (groups 6 and 7 have no table, only their handshake).
std::span<const InitGroup> init_groups();

}  // namespace tp::startup
