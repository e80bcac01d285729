// The header of the ring that the domain shares with the root domain.
//
// The root domain creates the header and its data area and maps both into
// the domain (method 264 of "/dev/diag"); both sides use them at once, so the
// offsets below are a shared-memory format.  Every field sits at its natural
// alignment, so the struct maps the bytes exactly on this little-endian host;
// fields that another thread or the root domain changes are accessed through
// std::atomic_ref.  One difference from a 32-bit target: `buf` holds the data
// area's offset from the header rather than its address, which would not fit
// in 32 bits (diagbuf_mpd_data gives the address).  The 64-bit fields are
// 8-aligned as on the target (i386 alone would align them to 4), which their
// 64-bit atomic adds need too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/core.h"
#include "platform/platform.h"

struct diagbuf_mpd_hdr {
  uint32_t root_word0;       // the root domain's
  uint32_t buf;              // offset of the data area from this header
  uint32_t head_with_wrap;   // bits 0-23 head position (0 .. 2 × size - 1), bits 24-31 wrap count
  uint32_t tail;             // tail position, same two-lap encoding; moved by the root domain only
  uint32_t diagbuf_size;     // bytes of the data area
  uint32_t root_word20;      // the root domain's
  velo_mutex lock;           // taken by shortening only
  uint8_t lock_reserved[8];  // the lock field is 24 bytes wide
  uint32_t committed_bytes;  // payload bytes committed since the last drain request
  uint32_t drain_threshold;  // committed bytes at which a drain is requested
  uint32_t root_word56;      // the root domain's
  osal_timer_t drain_timer;  // the osal drain timer (a timer is known by its address)
  alignas(8) uint64_t drain_period;  // ms; 0: no drain timer
  // Statistics, 64-bit counters added to atomically: messages (request
  // class 2), log records (class 1) and a third class the domain only reads.
  alignas(8) uint64_t msg_alloc_count;
  alignas(8) uint64_t msg_alloc_bytes;
  alignas(8) uint64_t msg_drop_count;
  alignas(8) uint64_t msg_drop_bytes;
  alignas(8) uint64_t log_alloc_count;
  alignas(8) uint64_t log_alloc_bytes;
  alignas(8) uint64_t log_drop_count;
  alignas(8) uint64_t log_drop_bytes;
  alignas(8) uint64_t class3_alloc_count;
  alignas(8) uint64_t class3_alloc_bytes;
  alignas(8) uint64_t class3_drop_count;
  alignas(8) uint64_t class3_drop_bytes;
  uint8_t pd_id;             // this domain's diagnostics id, stored by the client
  uint8_t reserved169[5];
  uint8_t mode;              // the root domain's mode byte
  uint8_t reserved175;
};

static_assert(offsetof(diagbuf_mpd_hdr, buf) == 4);
static_assert(offsetof(diagbuf_mpd_hdr, head_with_wrap) == 8);
static_assert(offsetof(diagbuf_mpd_hdr, tail) == 12);
static_assert(offsetof(diagbuf_mpd_hdr, diagbuf_size) == 16);
static_assert(offsetof(diagbuf_mpd_hdr, lock) == 24);
static_assert(offsetof(diagbuf_mpd_hdr, committed_bytes) == 48);
static_assert(offsetof(diagbuf_mpd_hdr, drain_threshold) == 52);
static_assert(offsetof(diagbuf_mpd_hdr, drain_timer) == 60 && sizeof(osal_timer_t) == 4);
static_assert(offsetof(diagbuf_mpd_hdr, drain_period) == 64);
static_assert(offsetof(diagbuf_mpd_hdr, msg_alloc_count) == 72);
static_assert(offsetof(diagbuf_mpd_hdr, log_alloc_count) == 104);
static_assert(offsetof(diagbuf_mpd_hdr, class3_alloc_count) == 136);
static_assert(offsetof(diagbuf_mpd_hdr, pd_id) == 168);
static_assert(offsetof(diagbuf_mpd_hdr, mode) == 174);
static_assert(sizeof(diagbuf_mpd_hdr) == 176);

// Start of the ring's data area.
inline uint8_t* diagbuf_mpd_data(diagbuf_mpd_hdr* hdr) {
  return reinterpret_cast<uint8_t*>(hdr) + hdr->buf;
}
