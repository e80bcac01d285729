// Internal to health/servreg/: the monitor's call into the locator client,
// which is not built yet.  It goes, and its call site takes the real call,
// when the locator client lands.
#pragma once

// Start-up: registering for the locator's availability; nothing to do yet.
void servreg_pending_register_loc_avail();
