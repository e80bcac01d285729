// The service locator's start-up hook, which brings up the service registry.
#pragma once

// Init group 1, after the generic callback task: gives the root the
// domain's service-registry name (process-information kind 2), then starts
// the monitor.  Failures of the monitor's start-up are fatal.
void servreg_loc_task_init();
