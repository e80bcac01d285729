// The diagnostics client's start-up, teardown and receive thread.
//
// Diag_LSM_Init connects the client to the root domain's "/dev/diag": it
// opens the device, creates the client's ring logs, maps the shared ring,
// sets up the send buffer, the event structures and the drain timer, readies
// the response pools, registers for mask changes, names the message database
// and starts "DIAG_LSM_RX".  That thread is how the root domain drives the
// client: each wait on the device returns bits (diag_dak_methods.h) for a
// command packet, mask changes, the domain id, the drain period, the time
// source, the other processor's state and the exit request.
//
// Receive thread, per round, in this order:
//   0x8 command: read one packet (at most 4096 bytes) and dispatch it;
//   while the domain id is known: 0x1 / 0x10000 event masks, 0x2 / 0x8000
//     log masks, 0x4 message masks, 0x800 mask-change notification;
//   0x100 domain id, then the masks of streams 1 and 2; 0x200 drain period;
//   0x80 time source; 0x10 exit (the round's later bits are not handled);
//   0x40 reap stress tests; 0x2000 / 0x4000 other processor down / up;
//   0x1000 mode byte.
//
// Context: Diag_LSM_Init and Diag_LSM_DeInit from any thread but the
// receive thread (init group 1 in practice), serialised by the client's
// reference lock.  Blocking: start-up only on driver calls; teardown until
// the receive thread has ended, which it does when the root domain raises
// the exit bit in answer to the leaving call.
#pragma once

#include <atomic>
#include <cstdint>

#include "diagnostics/ring/diagbuf_mpd.h"

// The smallest ring the client accepts: room for the largest slot (a
// 15904-byte payload and its 10 bytes of slot) on top of the reserve that
// every allocation leaves free.  A smaller ring could refuse a writer's
// record for ever, and the refusal's own message with it.
inline constexpr uint32_t DIAG_LSM_MIN_RING_BYTES =
    DIAGBUF_MPD_MAX_PAYLOAD + 10 + static_cast<uint32_t>(DIAGBUF_MPD_RESERVE);

// Takes a reference on the client, starting it when it is the first.
// Returns 1.  Every start-up failure ends the domain (source "Diag_LSM").
int Diag_LSM_Init();

// Drops a reference; the last one stops the receive thread and tears the
// client down.  Returns 1 when references remain, when there were none, or
// when every teardown step succeeded; 0 when one failed (the client is torn
// down all the same and the device closed).
int Diag_LSM_DeInit();

// Entry of "DIAG_LSM_RX"; |arg| is ignored.  Returns only through the exit
// bit.
void Diag_LSM_RxThread(void* arg);

// Registers (|deregister| 0, control request 3) or deregisters (1, control
// request 4) for mask-change notification.  1 on success; 0 while the device
// is closed or when the request fails.
int diag_lsm_register_for_mask_change(uint32_t deregister);

// Asks the root domain for this domain's diagnostics id (control request
// 17) and stores it in the ring header.  1 when a nonzero id came back and
// was stored; 0 otherwise, nothing changed.
int diag_lsm_query_pd_id();

// Asks the root domain about the domain (control request 18) for |kind| 0, 1
// or 2, after refreshing the domain id.  The answer byte, or 0xFF for
// another kind, an unknown id or a failed request.
uint8_t diag_lsm_query_pd_info(uint32_t kind);

// 1 once the receive thread knows the domain's service-registry name; the
// built-in test commands refuse to run before.
extern std::atomic<uint8_t> diag_lsm_ready;

// The root domain's mode byte as last copied from the ring header (bit
// 0x1000); 1 until then.
extern std::atomic<uint8_t> diag_lsm_mode;
