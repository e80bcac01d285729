/*
 * Starts the service registry's monitor on behalf of one start-up call.
 */
#include "startup/pending_services.h"

#include "health/health.h"

void pending_servreg_loc_task_init() { servreg_monitor_init(); }
