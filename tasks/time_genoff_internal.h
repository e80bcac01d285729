// Internal to tasks/: the local base table shared by the time-base client's
// files.  The update thread is the only writer.
#pragma once

#include <atomic>
#include <cstdint>

#include "tasks/time_genoff.h"

namespace tp::time_genoff {

inline constexpr uint32_t TIME_GENOFF_METHOD_SET = 256;
inline constexpr uint32_t TIME_GENOFF_METHOD_FETCH_UPDATE = 259;  // blocks
inline constexpr uint32_t TIME_GENOFF_METHOD_SNAPSHOT = 261;

// The "/dev/time_genoff" handle; -1 before time_genoff_client_init.
extern std::atomic<int> g_handle;

// Stores one update from the root into its public base.  A public base
// above 18 or a malformed or missing private base ends the domain; a
// well-formed private id past the table is dropped.
void store_update(const time_genoff_update_type& update);

// Method 259 failed (a result other than 0, 1 and 2); the thread backed off.
extern std::atomic<uint32_t> g_fetch_failures;

}  // namespace tp::time_genoff
