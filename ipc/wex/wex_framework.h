// Start-up of the wex frameworks.
#pragma once

// Once only (later calls do nothing): the supported-message registry, the
// client framework, the router's service and client transports, the common
// handlers of messages 30 and 31, and the ping service.  Run-control
// start-up, init group 1, after the router reader has started.
void wex_framework_init();
