// The diagnostics client's connection to the root domain: the device handle
// of "/dev/diag", the process id it announces and the shared ring header;
// and the client-wide state that several of its parts share (the time
// source).  Start-up (Diag_LSM_Init) writes the connection before any other
// thread of the client runs, teardown last; every part of the client reads it.
#pragma once

#include <atomic>
#include <cstdint>

#include "diagnostics/ring/diagbuf_mpd_hdr.h"

// dak handle of "/dev/diag"; -1 while the device is closed.
extern std::atomic<int32_t> diag_dak_handle;

// The domain's process id (velo_getpid), passed with the ring mapping and in
// every table announcement.
extern uint32_t diag_lsm_pid;

// The shared ring's header, written by the root domain through method 264;
// null until the ring is mapped.  Its address is the first argument of
// methods 264, 268 and 276.
extern diagbuf_mpd_hdr* diagmpd_buf;

// True while "/dev/diag" is open.
inline bool diag_dak_is_open() {
  return diag_dak_handle.load(std::memory_order_relaxed) >= 0;
}

// The diagnostics time source: writes a 64-bit time stamp; null until one is
// installed, and the writers then stamp 0.  The receive thread may switch it
// while any thread reads it.
using diag_time_fn = int (*)(uint64_t* time_stamp);
extern std::atomic<diag_time_fn> diag_time_function;

// The diagnostics time stamp: the time source's, or 0 without one.
uint64_t diag_time_stamp();

// Installs the default time source (time_get) once, and makes the ring logs'
// diagnostics time stamps read the installed source; 1 when this call
// installed it, 0 when it was installed already.  Any thread.
int diag_lsm_time_api_init();

// The alternate time source: 0, plus the current tick count once the
// time-base client is up.  Returns 0.
int diag_lsm_time_get_from_ticks(uint64_t* time_stamp);

namespace tp::diag {

// Where a stream's mask sits in the log and event mask mirrors: stream 4 at
// 0, stream 1 at 1, stream 2 at 2.
inline constexpr int kStream4 = 0;
inline constexpr int kStream1 = 1;
inline constexpr int kStream2 = 2;

// The mirror index of |stream| (1, 2 or 4); -1 for any other.
inline int mask_of_stream(uint32_t stream) {
  switch (stream) {
    case 1: return kStream1;
    case 2: return kStream2;
    case 4: return kStream4;
    default: return -1;
  }
}

}  // namespace tp::diag
