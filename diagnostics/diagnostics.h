// diagnostics/: the diagnostics client, the domain's side of the platform's
// diagnostics.
//
// Offers so far: the client's start-up and teardown (Diag_LSM_Init for init
// group 1, Diag_LSM_DeInit) and its receive thread "DIAG_LSM_RX"
// (diag_lsm.h), with the client's own ring logs (diag_lsm_ulog.h); the
// configuration read from the device tree, with diag_config_init for init
// group 1 (diag_config.h); the methods of the root domain's device
// "/dev/diag" with the bits of its wait and the codes of its control
// requests, the statistics of the ring shared with the root domain
// (diag_dak_methods.h); the shared ring's header layout (diagbuf_mpd_hdr.h)
// and its writers, drain trigger and drain timer (diagbuf_mpd.h); shrunk
// messages, the message-mask mirror, the message RAM trace and the message
// database's identity (msg_v4.h); command dispatch tables and response
// records (diagpkt.h); extended messages (msg_ext.h); log records and their
// masks (log_record.h); events and their masks (event_report.h); the health
// report (diag_health_report.h); listeners and their test command
// (diag_lsm_listener.h); the mask-change notification (diag_mask_notify.h);
// the stress-test task records and their reaping (diag_lsm_stress_task.h);
// buffer logs in the root domain's storage (diagbuffer.h); the ring-log
// commands of subsystem 77 (ulogdiag.h), the built-in command tables
// (diag_lsm_test_tbl.h) and the built-in commands of subsystem 18
// (diag_lsm_test_cmd.h).
//
// The stress-test tasks of the test command's sub-commands 0 and 12
// (diag_lsm_stress.h); the numbered test buffer logs, their event and
// formatted-message writers and the buffer-log test command
// (diagbuffer_test_log.h).
//
// Prefixes: diag_, diagcfg_, diagpkt_, diagbuf_, Diag_LSM_, msg_, f3_trace_,
// log_, event_, diagbuffer_, ULogDiag_.
// Needs: the platform's kernel and dak interface, the byte-order helpers and
// the osal layer and ring logs of core/, the device-tree readers of devaccess/ and the
// fatal-error path of health/.  Contexts: see each header; nothing here may be
// called from a kernel callback that must not block on a driver call.
#pragma once

#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/builtin/diag_lsm_test_cmd.h"
#include "diagnostics/lsm/diag_config.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/lsm/diag_lsm_test_tbl.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/ring/diagbuf_mpd.h"
#include "diagnostics/ring/diagbuf_mpd_hdr.h"
#include "diagnostics/pkt/diagpkt.h"
#include "diagnostics/event/event_report.h"
#include "diagnostics/health/diag_health_report.h"
#include "diagnostics/listen/diag_lsm_listener.h"
#include "diagnostics/listen/diag_lsm_stress_task.h"
#include "diagnostics/listen/diag_mask_notify.h"
#include "diagnostics/log/log_record.h"
#include "diagnostics/msg/msg_ext.h"
#include "diagnostics/msg/msg_v4.h"
#include "diagnostics/ulogdiag/ulogdiag.h"
#include "diagnostics/stress/diag_lsm_stress.h"
#include "diagnostics/buftest/diagbuffer_test_log.h"
