// Internal to core/: what the osal files share.
#pragma once

namespace tp::osal {

// Makes the layer's first timer group deferrable and the second not.
void init_timer_groups();

}  // namespace tp::osal
