// health/: what the health-monitoring folder offers the rest of the domain.
//
// - The fatal-error path behind the macros of base/fatal.h (ERR_FATAL,
//   ERR_ASSERT, ...) that every subsystem ends an unrecoverable condition with.
// - The crash record shared with the root domain (err_coredump.h).
// - The error-device client that hands the record to the root domain and
//   fetches its configuration byte (err_dak_client.h).
// - The health logs "TMS RUNTIME", "TMS STARTUP" and "TMS SHUTDOWN", tms_init
//   for init group 1 and the health line every health module and run-control
//   start-up write (tms_log.h); the health formatter and bounded compare
//   (tms_fmt.h); starting a health task (tms_task.h).
// - The watchdog: the heartbeat that watches the domain's tasks and the
//   virtual-watchdog client of the root's "/dev/dog" (dog/dog.h).
// - The generic callback task "gen_cb_ctxt" that runs deferred calls
//   (gencb/gen_cb.h).
// - The dump region handed to the root and the process-information client
//   (procinfo/procinfo.h).
// - The service registry (servreg/): names, relationships and the local
//   database behind base/servreg_localdb.h (servreg_name.h), and the monitor
//   of service states and their listeners (servreg_monitor.h), brought up
//   by the locator's start-up hook (servreg_locator.h).
// - The subsystem-event listener that turns the root's event texts into
//   run-control events (ssevent/sys_m_listen.h).
// - The image version table entry in shared memory and the OEM identity copy
//   (version/image_version.h).
// - Crash injection: the start-up crash of the device tree and the
//   diagnostics command that ends the domain on request
//   (crash/err_inject_crash.h).
//
// Prefixes: err_, tms_, gen_cb_ctxt_, servreg_, dog_, pd_dump_, procinfo_,
// sys_m_listen_, version_, image_version_, oem_image_.
// Needs: the platform, the ring logs, queues and default heap of core/, the
// shrunk messages of diagnostics/, the state notifications and events of
// runcontrol/, the timer client of tasks/, the device tree of devaccess/ and
// the shared-memory items of ipc/.  Context: any thread unless a header says
// otherwise.
#pragma once

#include "base/fatal.h"
#include "health/crash/err_inject_crash.h"
#include "health/dog/dog.h"
#include "health/err_coredump.h"
#include "health/err_dak_client.h"
#include "health/gencb/gen_cb.h"
#include "health/procinfo/procinfo.h"
#include "health/servreg/servreg_locator.h"
#include "health/servreg/servreg_monitor.h"
#include "health/servreg/servreg_name.h"
#include "health/ssevent/sys_m_listen.h"
#include "health/tms_fmt.h"
#include "health/tms_log.h"
#include "health/tms_task.h"
#include "health/version/image_version.h"
