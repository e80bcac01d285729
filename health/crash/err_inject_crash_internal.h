// Shared by the crash-injection files.
#pragma once

#include <cstdint>

namespace tp::eic {

// Arms the crash timer for `seconds`, no reload.  A failure writes a health
// line naming the call, clears crash_pending and returns false.
bool arm_crash_timer(uint32_t seconds);

}  // namespace tp::eic
