// Ring-log control and queries: disabling, resizing, rewinding the reader,
// listing the logs, and the accessors the diagnostics buffer logs and the
// ring-log diagnostics commands use.  Creation, enabling and the reset are
// in ulog.h.
//
// Locks: disable and resize take the list lock, then the log's lock; the
// reader rewind and the interface reset only the log's lock; the notify
// callback and transport-mode accessors none.  Context: any thread, but a
// resize must not run while the same log is read (ulog.h).
#pragma once

#include <cstdint>

#include "core/ulog/ulog.h"

// Value ids of ULogCore_QueryValue.
inline constexpr uint32_t ULOG_VALUE_HANDLE_SIZE = 1;       // bytes of a ULogHandle
inline constexpr uint32_t ULOG_VALUE_READ_BLOCK_SIZE = 2;   // 8
inline constexpr uint32_t ULOG_VALUE_WRITE_BLOCK_SIZE = 3;  // 24
inline constexpr uint32_t ULOG_VALUE_RESERVED = 4;          // always 0
inline constexpr uint32_t ULOG_VALUE_READ_FLAGS = 0x100;    // read and cleared

// The largest buffer a resize gives a log: a size from a host request must
// not be able to take the domain's memory.
inline constexpr uint32_t ULOG_MAX_RESIZE_BYTES = 1u << 20;

// Stops writes to the log (records kept).  0; -1 null handle, no owner, not
// enabled or the owner not writable; 9 a tee.
int32_t ULogCore_Disable(ULogHandle* handle);

// Gives the log a buffer of the largest power of two not above `size` (at
// least 64); every record is lost; an enabled log stays enabled.  The size is
// also kept as the pending size for a creation not made yet.
// Returns:
//   0   resized.
//   -1  refused, nothing else changed: null handle; not writable, a buffer
//       log or created with 0x4; lock type 4 (its writers take no lock the
//       swap could wait for); above ULOG_MAX_RESIZE_BYTES; a log without a
//       lock that has a buffer; the size it has already; not initialised.
//   9   a tee.
//   10  no buffer can be had (memory source not 1): state bit 3 set, the log
//       keeps its buffer and records.
int32_t ULogCore_Resize(ULogHandle* handle, uint32_t size);

// Makes the next ULogCore_Read resynchronise with the records still in the
// log; a log whose hold bit 0 is set also moves its read index to the tail.
// 0 (also for a log not initialised); 2 null handle; 9 a tee.
int32_t ULogCore_ResetReader(ULogHandle* handle);

// One value of the log into *out:
//   ULOG_VALUE_READ_FLAGS   the read flags, then cleared; -1 for a null
//                           handle or one without a read block.
//   1, 2, 3                 sizes of the handle and the two index blocks.
//   4                       0.
//   0                       *out = 0, result -1.
// Any other id, and a null out: -1.
int32_t ULogCore_QueryValue(ULogHandle* handle, uint32_t id, uint32_t* out);

// Packs the names of the logs (newest first), each with its NUL, into
// `buffer` of `size` bytes, skipping the first `start` logs.  *total counts
// every log in the list, *count the names copied; copying stops at the first
// name that does not fit.
// Returns 0; 2 size 0 or a null pointer; 12 not even the first name fits.
int32_t ULogCore_ListLogs(uint32_t start, uint32_t* total, uint32_t size, uint32_t* count,
                          char* buffer);

// Copies the log's header text from `offset` into `buffer` (terminated, at
// most `size` bytes); *length = what the buffer holds.  A log without header
// text, or an offset at or past its end, gives the empty string.
// Returns 0; -1 null handle, buffer or length, or size 0; 9 a tee.
int32_t ULogCore_GetHeaderText(ULogHandle* handle, uint32_t offset, char* buffer, uint32_t size,
                               uint32_t* length);

// Stores the callback a buffer log calls when its transport mode changes.
// 0; 9 null handle; 10 no memory for the domain's copy of it.
int32_t ULogCore_SetNotifyCallback(ULogHandle* handle, ULogNotifyCallback callback);
// Calls the callback last stored for the log with (handle, mode), when one is
// set.  The callback is taken from the domain's own copy, never from the
// handle: a buffer log's handle lives in memory the root domain writes.
void ULogCore_NotifyTransportMode(ULogHandle* handle, uint8_t mode);
// *mode = the transport mode (0 circular, 1 streaming).  0; -1 null handle or out.
int32_t ULogCore_GetTransportMode(ULogHandle* handle, uint8_t* mode);
// 1 for a null handle, a log whose writes are held and a streaming log; else 0.
int32_t ULogCore_IsTransportHeld(ULogHandle* handle);
// Writers go through the ring's table again (interface kind 0).  0; 9 null handle.
int32_t ULogCore_RestoreRingInterface(ULogHandle* handle);
// No setting is supported: 16 for a setting of 0 to 127, 2 above; 9 null handle.
int32_t ULogCore_RefuseSetting(ULogHandle* handle, uint8_t setting);
