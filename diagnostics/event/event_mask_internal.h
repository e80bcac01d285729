// Shared by the event files: what the mask mirror tells a reporter.
#pragma once

#include <cstdint>

namespace tp::diag {

// Whether event_mask_init has run.
bool event_masks_ready();
// The streams whose masks have |id| (below 4096): bit 0 stream 1, bit 1
// stream 2, bit 2 stream 4.
uint32_t event_streams(uint32_t id);

}  // namespace tp::diag
