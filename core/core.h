// core/: the core runtime services of the domain, in three components.
//
// - heap/: the memory heap with its integrity checks (heap.h), its owner
//   tags and free history (heap_owner.h), and the default heap behind the
//   domain's allocation entries brimheap_malloc, brimheap_calloc,
//   brimheap_free and brimheap_memalign (default_heap.h).
// - osal/: lock objects with the lockless mode, Core_Malloc, Core_Free and
//   Core_AtomicIncrement (core_mutex.h); fixed-size element pools
//   (core_pool.h); queues (queue.h); the osal layer (osal.h): threads,
//   signals, timers, critical sections, mutexes and sleep over the kernel and
//   the timer client of tasks/.
// - ulog/: ring logs (ulog.h): handles, creation and lookup, the write
//   engine; the typed record writers (ulog_writers.h); tees that stand for
//   several logs (ulog_tee.h); control and queries (ulog_control.h); reading
//   whole records (ulog_read.h) and formatting them to text (ulog_format.h);
//   walking a ring's records (ulog_record_walker.h); the 32-bit image
//   references that records hold for addresses read back later
//   (image_ref.h).  Prefixes ULogCore_, ULogRing_, ULogTee_, ULogFmt_,
//   ULog_.  The diagnostics time stamp comes from the source that the
//   diagnostics client installs (ULogCore_SetDiagTimeSource).
// - workq/: work containers (work_container.h), queues of fixed-size work
//   items from their own pools, and work queues (work_queue.h), device-layer
//   work loops that drain their containers in priority order.  Prefixes
//   CoreWorkContainer_, CoreWorkQueue_, CoreWorkItem_.
//
// Needs: the platform, base/, the device layer's allocation and sync objects
// (devaccess/) and the timer client and tasks of tasks/.
#pragma once

#include "base/byte_order.h"
#include "base/qword.h"
#include "core/heap/default_heap.h"
#include "core/heap/heap.h"
#include "core/heap/heap_owner.h"
#include "core/osal/core_mutex.h"
#include "core/osal/core_pool.h"
#include "core/osal/osal.h"
#include "core/osal/queue.h"
#include "core/ulog/image_ref.h"
#include "core/ulog/ulog.h"
#include "core/ulog/ulog_control.h"
#include "core/ulog/ulog_format.h"
#include "core/ulog/ulog_read.h"
#include "core/ulog/ulog_record_walker.h"
#include "core/ulog/ulog_tee.h"
#include "core/ulog/ulog_writers.h"
#include "core/workq/work_container.h"
#include "core/workq/work_queue.h"
