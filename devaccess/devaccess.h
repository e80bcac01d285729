// devaccess/: the device access layer of the domain.
//
// - System objects (dalsys_objects.h): the common object header, the layer's
//   allocation calls DALSYS_Malloc and DALSYS_Free, events (plain, callback
//   and work-loop events), synchronisation objects with an optional priority
//   boost, and the generic destroy.
// - Memory objects over fresh memory or a physical range such as hardware
//   registers (dalsys_memregion.h).
// - Work loops: named threads that run the callbacks of the work-loop events
//   bound to them, in trigger order (dalsys_workloop.h).
// - Device attach by name, locally or through the root domain's device
//   dispatcher, and remote handles whose interface calls become dak methods
//   (dal_device.h).
// - Start-up, once (DALSYS_InitOnce): the chip version, the
//   device-configuration directory selected by SoC id, the dispatcher and the
//   work-loop tracking (dalsys_init.h).
// - The lock-free event log (dalsys_log.h): DALSYS_LogEvent, whose level-1
//   records end the domain through the fatal-error path of health/.
// - Device-tree blobs (devtree.h): the five-slot blob registry that the start
//   code fills from the configuration image (devtree_user_pd_init), node
//   handles and the typed property readers; filled before the domain's
//   threads exist and read without locks.  libfdt parses the blobs.
// - The PDC interrupt client's upcalls over "/dak/pdcInt" and the user
//   interrupt service thread "UIST" (pdc_interrupt.h).
//
// Prefixes: DALSYS, DAL, _DoRemote, devcfg_, devtree_, fdt_ (beside libfdt's
// own), cfgimg_, pdcDak_, uInterruptController_.  Needs from other folders:
// the fatal-error path (health/) and the default heap behind malloc and free.
// Every call may be made from any thread of the domain; which calls block is
// said beside each.
#pragma once

#include "devaccess/dal_device.h"
#include "devaccess/dalsys_init.h"
#include "devaccess/dalsys_log.h"
#include "devaccess/dalsys_memregion.h"
#include "devaccess/dalsys_objects.h"
#include "devaccess/dalsys_workloop.h"
#include "devaccess/devtree.h"
#include "devaccess/pdc_interrupt.h"
