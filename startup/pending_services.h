// The domain's calls into services that are not built yet, in one place.
//
// Each entry stands for one call and does only what its caller's own
// behaviour needs; it goes, and its call site takes the real service, when
// that service lands.  Any folder may include this header.
#pragma once

// The service locator's start-up hook (servreg_loc_task_init), whose first
// step brings up the service-registry monitor: until the locator client
// lands, this runs that step alone.
void pending_servreg_loc_task_init();

// ------------------------------------------------ diagnostics built-in commands

// Registers the two built-in tables of subsystem 18 (legacy, then version
// 2): there are no tables to register until the built-in commands land.
inline void diag_pending_register_builtin_tables() {}
