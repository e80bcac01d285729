// Ring logs: named power-of-two ring buffers of compact binary records.
//
// A log is created once (ULogCore_Create) and kept for the life of the
// domain; writers append records and never wait for a reader, dropping the
// oldest records to make room.  Every record starts with a 32-bit header:
// format number in bits 0-15, length (header included, padding excluded) in
// bits 16-31.  The header is stored with length 0 and the length is OR-ed in
// last: a header of 0xFFFF or less is a record still being written, which no
// writer may drop and no reader may take.  Records start on 4-byte
// boundaries and may wrap around the end of the buffer at any byte.
//
// This header holds the handle, its index blocks, creation and lookup
// (ulog_handle.cpp) and the write engine that every writer goes through
// (ulog_write_engine.cpp).  The typed record writers are in ulog_writers.h.
//
// Locks: the list lock guards the list of logs, creation and enabling; each
// log's own recursive lock guards its indexes.  Order: list lock, then log
// lock.  While the lockless flag of core_mutex.h is set neither is taken, and
// every unlock releases exactly what its lock took.  Logs of lock type 4 write
// lock-free: one 64-bit compare-and-swap of {tail, write} reserves a record.
//
// 32/64-bit: the index blocks and the records keep their exact little-endian
// layout (another party may read them); the handle takes the host's natural
// layout in the order of the fields below, so its pointers are 8 bytes here.
//
// Tees (ulog_tee.h) are handles of negative kind that stand for several logs;
// every operation here tests the kind and refuses or routes a tee as its
// comment says.  Control and queries are in ulog_control.h, the reader in
// ulog_read.h, the text formatter in ulog_format.h.
//
// Known limitations:
//  - A lock-free writer that stops between its compare-and-swap and the store
//    of its record header for a whole lap of the ring leaves stale bytes where
//    a writer that must drop that very slot reads a header; the fixed record
//    layout leaves no room for a sequence field that would tell.  (The reader
//    is not exposed: it reads only below reservations whose header is
//    stored, see ULogWriteBlock.)  Size lock-free logs well above the bytes
//    their writers can write while one of them is preempted.
//  - Emptying a lock-free log (reset, enable, and the engine's own reset of
//    damaged indexes) first closes it to new reservations, then
//    waits until every writer inside a record has committed it, so that no
//    new record is reserved over bytes an older writer still stores.  Writes
//    that meet the closed log are refused (-1, status bit 3); the emptying
//    call blocks for as long as the slowest writer inside takes to finish,
//    so it must not run where such a writer cannot (a thread that preempts
//    it for good, or the writer's own timestamp function).
//  - A log's storage (buffer, size) changes only under its lock, but the
//    reader takes records without that lock: resizing or re-enabling a log
//    must not run while the same log is read (the diagnostics command thread
//    does both).  A tee's membership may change only while nothing is being
//    written to it.
//
// Context: any thread.  Blocks: only on the list lock and the log locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/osal/core_mutex.h"

// ---------------------------------------------------------------- results

inline constexpr int32_t ULOG_ERROR = -1;       // null/invalid handle, not enabled, refused
inline constexpr int32_t ULOG_ERR_BADNAME = 1;  // null, or not 1 to 23 characters
inline constexpr int32_t ULOG_ERR_BADARG = 2;   // bad argument, name not found, not readable
inline constexpr int32_t ULOG_ERR_ALREADYCREATED =
    4;  // a log of that name exists (handle returned)
inline constexpr int32_t ULOG_ERR_ALREADYENABLED = 6;
inline constexpr int32_t ULOG_ERR_INCOMPLETE = 7;     // not initialised, or storage missing
inline constexpr int32_t ULOG_ERR_NOTWRITABLE = 8;    // attributes lack 0x200
inline constexpr int32_t ULOG_ERR_TEE = 9;            // null handle, or given a tee
inline constexpr int32_t ULOG_ERR_MALLOC = 10;        // allocating storage failed
inline constexpr int32_t ULOG_ERR_ATTACH = 11;        // attaching storage failed
inline constexpr int32_t ULOG_ERR_NAMELIST = 12;      // a name list did not fit
inline constexpr int32_t ULOG_ERR_LOCK = 14;          // creating the log's lock failed
inline constexpr int32_t ULOG_ERR_OVERRUN = 15;       // records lost since the last read
inline constexpr int32_t ULOG_ERR_NOTSUPPORTED = 16;  // lock type 2

// ---------------------------------------------------------------- attributes

inline constexpr uint32_t ULOG_ATTR_MEMORY_SOURCE_MASK = 0xFFu;  // must be 1 when bit 0 is set
inline constexpr uint32_t ULOG_ATTR_MEMORY_DALSYS = 0x1u;        // storage from DALSYS_Malloc
inline constexpr uint32_t ULOG_ATTR_NEVER_ENABLED = 0x4u;  // accepted for 0x200; never enabled
inline constexpr uint32_t ULOG_ATTR_READABLE = 0x100u;
inline constexpr uint32_t ULOG_ATTR_WRITABLE = 0x200u;
inline constexpr uint32_t ULOG_ATTR_LOCAL = 0x10000u;  // handle (and storage) allocated here
inline constexpr uint32_t ULOG_ATTR_DIAG_BUFFER =
    0x20000u;                                             // handle and storage from the root domain
inline constexpr uint32_t ULOG_ATTR_CREATE = 0x1000000u;  // create if absent
inline constexpr uint32_t ULOG_ATTR_FIND_ONLY = 0x2000000u;  // fail with 2 when absent
// What the local logs of this system are created with.
inline constexpr uint32_t ULOG_ATTRS_LOCAL_LOG = 0x10301u;

enum ULogLockType : uint32_t {
  ULOG_LOCK_NONE = 0,         // locked paths, no lock taken
  ULOG_LOCK_MUTEX = 1,        // CoreMutex type 0
  ULOG_LOCK_UNSUPPORTED = 2,  // refused with 16
  ULOG_LOCK_MUTEX_TYPE2 = 3,  // CoreMutex type 2
  ULOG_LOCK_FREE = 4,         // lock-free writes; the lock serves control and reading
};

// ---------------------------------------------------------------- state and status bits

// The write block's lockfree_writers word of a log of lock type 4: the
// writers that reserved a record and have not stored its header yet (bits
// 0-14), the writers inside a record until its commit (bits 15-30, a count
// that includes the first), and ULOG_LOCKFREE_CLOSED while a reset or an
// enable waits them out.  One word on the line of the index pair, so that a
// writer enters with a single increment on the line it swaps anyway.
inline constexpr uint32_t ULOG_LOCKFREE_UNSTAMPED = 1u;
inline constexpr uint32_t ULOG_LOCKFREE_UNSTAMPED_MASK = 0x7FFFu;
inline constexpr uint32_t ULOG_LOCKFREE_WRITER = 1u << 15;
inline constexpr uint32_t ULOG_LOCKFREE_CLOSED = 0x80000000u;

// Handle state word.
inline constexpr uint32_t ULOG_STATE_INITIALIZED = 0x01;
inline constexpr uint32_t ULOG_STATE_ENABLED = 0x02;
inline constexpr uint32_t ULOG_STATE_MULTIPART = 0x04;
inline constexpr uint32_t ULOG_STATE_ALLOC_FAILED = 0x08;
inline constexpr uint32_t ULOG_STATE_ATTACH_FAILED = 0x10;  // with 0x08: the lock failed
inline constexpr uint32_t ULOG_STATE_READER_SYNCED = 0x20;
inline constexpr uint32_t ULOG_STATE_OVERRUN_REPORTED = 0x80;

// Write block status bits (low half of the word at offset 8).
inline constexpr uint32_t ULOG_STATUS_READER_DROPPED =
    0x01;                                               // the reader's next record was dropped
inline constexpr uint32_t ULOG_STATUS_OVERSIZE = 0x02;  // a record larger than the buffer
inline constexpr uint32_t ULOG_STATUS_READER_SKIPPED =
    0x04;                                            // the reader skipped an oversize record
inline constexpr uint32_t ULOG_STATUS_RESET = 0x08;  // the log was reset
inline constexpr uint32_t ULOG_STATUS_TAIL_UNCOMMITTED = 0x10;  // room needed an uncommitted record

// Hold word (set only in handles the root domain provides).
inline constexpr uint32_t ULOG_HOLD_READER_REWIND = 0x1;
inline constexpr uint32_t ULOG_HOLD_WRITES = 0x2;

// ---------------------------------------------------------------- sizes and limits

inline constexpr uint32_t ULOG_MAX_NAME_LEN = 23;  // characters; the field holds 24
inline constexpr uint32_t ULOG_MIN_BUFFER_SIZE = 64;
inline constexpr uint32_t ULOG_MAX_RECORD_LOCKED = 16160;  // bytes, padding included
inline constexpr uint32_t ULOG_MAX_RECORD_LOCKFREE = 1024;
inline constexpr uint32_t ULOG_MAX_DROPS_LOCKED = 2020;  // drops for one record before a reset
inline constexpr uint32_t ULOG_MAX_DROPS_LOCKFREE = 128;
inline constexpr uint32_t ULOG_MIN_DROP_STRIDE = 8;  // a smaller dropped stride is damage

// Creation values of the buffer-log drain fields.
inline constexpr uint16_t ULOG_DRAIN_PERCENTAGE_DEFAULT = 80;
inline constexpr uint16_t ULOG_DRAIN_PARAMETER_DEFAULT = 10;
inline constexpr uint8_t ULOG_DRAIN_MODE_DEFAULT = 2;
// Time-stamp source taking the diagnostics time.
inline constexpr uint8_t ULOG_TIMESTAMP_SOURCE_DIAG = 2;

// ---------------------------------------------------------------- records

// The first word of every record.
using ULogRecordHeader = uint32_t;
inline constexpr uint32_t ULOG_HEADER_FORMAT_MASK = 0xFFFF;
inline constexpr uint32_t ULOG_HEADER_LENGTH_SHIFT = 16;

inline constexpr uint32_t ulog_header_format(ULogRecordHeader header) {
  return header & ULOG_HEADER_FORMAT_MASK;
}
inline constexpr uint32_t ulog_header_length(ULogRecordHeader header) {
  return header >> ULOG_HEADER_LENGTH_SHIFT;
}
inline constexpr bool ulog_header_committed(ULogRecordHeader header) {
  return header > ULOG_HEADER_FORMAT_MASK;
}
// Bytes a record of `length` takes in the ring.
inline constexpr uint32_t ulog_stride(uint32_t length) {
  return (length + 3) & ~3u;
}
// The stride a header announces (its length rounded up to 4).
inline constexpr uint32_t ulog_header_stride(ULogRecordHeader header) {
  return ((header >> ULOG_HEADER_LENGTH_SHIFT) + 3) & 0x1FFFCu;
}

// ---------------------------------------------------------------- index blocks

// Read index block: exact layout, 8 bytes.
struct ULogReadBlock {
  uint32_t read;   // where the next read starts
  uint32_t flags;  // bit 0: a read of a rewinding log found nothing
};
static_assert(sizeof(ULogReadBlock) == 8 && offsetof(ULogReadBlock, flags) == 4);

// Write index block: exact layout, 24 bytes, 8-aligned for the 64-bit pair.
struct alignas(8) ULogWriteBlock {
  uint32_t write;   // write index of the locked paths
  uint32_t tail;    // oldest record kept, locked paths
  uint32_t status;  // bits 0-15 ULOG_STATUS_*, bits 16-31 reserved (0)
  // Reserved in the shared layout; a log of lock type 4 (always a local log)
  // counts here its writers (ULOG_LOCKFREE_*): those without their header
  // yet, so that the reader never takes the stale bytes there for a record,
  // and those inside a record, so that a reset or an enable waits for them.
  // Enabling leaves it alone: a writer may be inside.
  uint32_t lockfree_writers;
  // The lock-free {tail, write} pair of lock type 4: tail in the low word
  // (offset 16), write in the high word (offset 20); read and replaced as one.
  uint64_t lockfree_pair;
};
static_assert(sizeof(ULogWriteBlock) == 24);
static_assert(offsetof(ULogWriteBlock, tail) == 4);
static_assert(offsetof(ULogWriteBlock, status) == 8);
static_assert(offsetof(ULogWriteBlock, lockfree_pair) == 16);

// ---------------------------------------------------------------- handle

struct ULogHandle;

// The four write operations of a log, in this order.
struct ULogInterface {
  int32_t (*write)(ULogHandle* handle, uint32_t length1, const void* part1, uint32_t length2,
                   const void* part2);
  int32_t (*multipart_begin)(ULogHandle* handle);
  void (*multipart_end)(ULogHandle* handle);
  int32_t (*write_lockfree)(ULogHandle* handle, uint32_t length1, const void* part1,
                            uint32_t length2, const void* part2);
};

// A member of a tee.
struct ULogTeeNode {
  ULogTeeNode* next;  // members in ascending handle address
  ULogHandle* log;
};

// What a tee keeps where a log keeps its name (a tee has none).  32-bit
// offsets in the comments; on a 64-bit host the union below grows to hold it.
struct ULogTeeFields {
  ULogTeeNode* members;  // 0x08 first member
  ULogTeeNode* cursor;   // 0x0C first enabled member at the last ULogCore_GetInterface
  uint32_t count;        // 0x10 members
  CoreMutex* lock;       // 0x14 guards the member list
  ULogHandle* self;      // 0x18 the handle callers hold
};

using ULogTimestampFn = uint64_t (*)();
using ULogNotifyCallback = void (*)(ULogHandle* handle, uint8_t transport_mode);

// A ring log.  Fields in the order of the shared layout; the comments give
// the 32-bit offsets.  state, hold and the write block are touched by other
// threads without the log's lock and only through atomic operations.
struct ULogHandle {
  ULogHandle* next;                      // 0x00 list link
  int32_t kind;                          // 0x04 4 once created; negative for a tee
  union {
    char name[ULOG_MAX_NAME_LEN + 1];  // 0x08 a log's name
    ULogTeeFields tee;                 // 0x08 a tee's members (kind < 0)
  };
  uint32_t state;                        // 0x20 ULOG_STATE_*
  uint8_t* buffer;                       // 0x24
  uint32_t size;                         // 0x28 power of two, >= 64
  uint32_t mask;                         // 0x2C size - 1
  uint32_t requested_size;               // 0x30
  uint32_t pending_size;                 // 0x34 set by a resize before creation
  uint32_t attributes;                   // 0x38 ULOG_ATTR_*
  uint32_t lock_type;                    // 0x3C ULogLockType
  CoreMutex* lock;                       // 0x40
  ULogHandle* owner;                     // 0x44 carries the enabled bit
  ULogReadBlock* read_block;             // 0x48
  ULogWriteBlock* write_block;           // 0x4C
  uint32_t record_length;                // 0x50 record being written (under the lock)
  uint32_t record_start;                 // 0x54
  uint32_t reserved58;                   // 0x58 -1 at creation
  const char* header_text;               // 0x5C
  uint32_t hold;                         // 0x60 ULOG_HOLD_*
  uint32_t multipart_start;              // 0x64
  uint8_t interface_kind;                // 0x68 0 ring table, 2 the table below
  uint8_t reserved69;                    // 0x69
  uint8_t in_use;                        // 0x6A bit 0 set at creation
  uint8_t reset_count;                   // 0x6B
  uint32_t reserved6C;                   // 0x6C
  const ULogInterface* interface_table;  // 0x70
  ULogTimestampFn timestamp_fn;          // 0x74
  uint32_t read_lock;                    // 0x78
  uint16_t drain_percentage;             // 0x7C
  uint16_t drain_parameter;              // 0x7E
  uint32_t drain_threshold;              // 0x80
  uint8_t drain_mode;                    // 0x84
  uint8_t timestamp_source;              // 0x85
  uint8_t default_transport_mode;        // 0x86
  uint8_t transport_mode;                // 0x87
  ULogNotifyCallback notify_callback;    // 0x88
  uint32_t lockfree_refusals;            // 0x8C
  ULogHandle* self;                      // 0x90
};
#if UINTPTR_MAX == UINT32_MAX
// The shared layout, where pointers are 32 bits as on the target.
static_assert(sizeof(ULogHandle) == 148);
static_assert(offsetof(ULogHandle, kind) == 0x04);
static_assert(offsetof(ULogHandle, name) == 0x08 && offsetof(ULogHandle, tee) == 0x08);
static_assert(offsetof(ULogHandle, state) == 0x20);
static_assert(offsetof(ULogHandle, buffer) == 0x24);
static_assert(offsetof(ULogHandle, size) == 0x28);
static_assert(offsetof(ULogHandle, mask) == 0x2C);
static_assert(offsetof(ULogHandle, requested_size) == 0x30);
static_assert(offsetof(ULogHandle, pending_size) == 0x34);
static_assert(offsetof(ULogHandle, attributes) == 0x38);
static_assert(offsetof(ULogHandle, lock_type) == 0x3C);
static_assert(offsetof(ULogHandle, lock) == 0x40);
static_assert(offsetof(ULogHandle, owner) == 0x44);
static_assert(offsetof(ULogHandle, read_block) == 0x48);
static_assert(offsetof(ULogHandle, write_block) == 0x4C);
static_assert(offsetof(ULogHandle, record_length) == 0x50);
static_assert(offsetof(ULogHandle, record_start) == 0x54);
static_assert(offsetof(ULogHandle, reserved58) == 0x58);
static_assert(offsetof(ULogHandle, header_text) == 0x5C);
static_assert(offsetof(ULogHandle, hold) == 0x60);
static_assert(offsetof(ULogHandle, multipart_start) == 0x64);
static_assert(offsetof(ULogHandle, interface_kind) == 0x68);
static_assert(offsetof(ULogHandle, in_use) == 0x6A);
static_assert(offsetof(ULogHandle, reset_count) == 0x6B);
static_assert(offsetof(ULogHandle, reserved6C) == 0x6C);
static_assert(offsetof(ULogHandle, interface_table) == 0x70);
static_assert(offsetof(ULogHandle, timestamp_fn) == 0x74);
static_assert(offsetof(ULogHandle, read_lock) == 0x78);
static_assert(offsetof(ULogHandle, drain_percentage) == 0x7C);
static_assert(offsetof(ULogHandle, drain_parameter) == 0x7E);
static_assert(offsetof(ULogHandle, drain_threshold) == 0x80);
static_assert(offsetof(ULogHandle, drain_mode) == 0x84);
static_assert(offsetof(ULogHandle, timestamp_source) == 0x85);
static_assert(offsetof(ULogHandle, default_transport_mode) == 0x86);
static_assert(offsetof(ULogHandle, transport_mode) == 0x87);
static_assert(offsetof(ULogHandle, notify_callback) == 0x88);
static_assert(offsetof(ULogHandle, lockfree_refusals) == 0x8C);
static_assert(offsetof(ULogHandle, self) == 0x90);
#endif

// ---------------------------------------------------------------- handles and lookup

// Creates the log `name` (1 to 23 characters) of `size` bytes (rounded down
// to a power of two, at least 64; 0: no buffer) and enables it.  `unused` is
// ignored (callers pass 2).
// Returns the enable result on creation (0, or 7 for a log without buffer),
// *out set; 4 when the log exists, *out = it; 1 bad name; 2 null out, no
// 0x4/0x200, no 0x10000/0x20000, or no buffer-log provider; 16 lock type 2;
// 10 storage allocation failed; 11 attaching it failed; 14 no lock.  A failed
// creation leaves the handle listed and not initialised; creating the name
// again retries.
int32_t ULogCore_Create(ULogHandle** out, const char* name, uint32_t size, uint32_t attributes,
                        ULogLockType lock_type, uint32_t unused);

// Finds `name`, or makes an empty handle for it (kind 0, state 0) when
// `attributes` has 0x1000000.  Returns 0 (*out set), -1 null out, 1 bad name,
// 2 absent and not to be made.
int32_t ULogCore_HandleGet(ULogHandle** out, const char* name, uint32_t attributes);
// ULogCore_HandleGet with 0x1000000: a handle without storage that a later
// ULogCore_Create of the name completes.
int32_t ULogCore_FindOrCreateHandle(ULogHandle** out, const char* name);
// The log named `name` (case-insensitive), or null.
ULogHandle* ULogCore_FindByName(const char* name);
// Copies the name of a listed handle into `name` (24 bytes).  0, or 2 when
// the handle is not listed.
int32_t ULogCore_NameFromHandle(ULogHandle* handle, char* name);

// Enables writing: empties the index blocks and sets the owner's enabled bit.
// Returns 0; -1 null handle or tee; 6 enabled already; 7 incomplete; 8 not
// writable.
int32_t ULogCore_Enable(ULogHandle* handle);
// Empties the log (records lost, status bit 3, reset count + 1).  0, or -1 for
// a null handle or a tee.  On a lock-free log it waits for the writers
// inside a record, refusing new ones meanwhile (see Known limitations).
int32_t ULogCore_Reset(ULogHandle* handle);

// Take and release the log's lock for lock types 1, 3 and 4 while the
// lockless flag is clear; recursive.  An unlock releases a hold of this
// thread's only when its lock took one.
void ULogCore_Lock(ULogHandle* handle);
void ULogCore_Unlock(ULogHandle* handle);

// The root domain's handles for logs created with 0x20000: fills *out with
// the provided handle for `name` of `size` bytes.  Returns 0, or the nonzero
// result that ULogCore_Create passes on.
using ULogBufferLogProvider = int32_t (*)(ULogHandle** out, const char* name, uint32_t size);
// Installed by the diagnostics buffer logs; null (the start) refuses such
// creations with 2.
void ULogCore_SetBufferLogProvider(ULogBufferLogProvider provider);

// Where a buffer-log provider gets a handle with its storage: answers the
// method's result and *handle, for `size` bytes.
using ULogProvidedHandleSource = int32_t (*)(ULogHandle** handle, uint32_t size);
// For buffer-log providers, under the list lock: the listed log `name` into
// *out (result 0); else `source`, whose handle, when it answers >= 0 with
// one, becomes its own self, takes the name (cut to 23 characters) and is
// listed at the head.  Returns 0 for a listed log, else source's result (7
// for an answer >= 0 without a handle); *out is written only with a handle.
int32_t ULogCore_ListProvidedHandle(ULogHandle** out, const char* name, uint32_t size,
                                    ULogProvidedHandleSource source);

// ---------------------------------------------------------------- write engine

// The table writers use for `handle` into *out (may be null): the ring's,
// the log's own (interface kind 2, never for a buffer log), or for a tee the
// tee's, whose first enabled member becomes the tee's cursor.  Returns 1 when
// the log (for a tee: a member) is enabled, else 0; a log of interface kind 1
// has no table and answers 0.

int32_t ULogCore_GetInterface(ULogHandle* handle, const ULogInterface** out);

// Reserves a record of `length` bytes and format `format`, header and time
// stamp written, write index behind them.  The caller then stores its words
// (ULogCore_StoreReservedWord), commits (ULogCore_CommitReservation) and
// calls ULogCore_Unlock.
// Returns 0 reserved (lock held); 1 a tee or a log with its own table
// (nothing held); 2 refused: not enabled, held, not writable, too long or
// oversized (status bit 1), room only past an uncommitted record (bit 4), or
// a lock-free log (nothing held).
int32_t ULogCore_ReserveRecord(ULogHandle* handle, uint32_t length, uint32_t format);
// The same; *start (may be null) receives the record's start index.
int32_t ULogCore_ReserveRecordEx(ULogHandle* handle, uint32_t length, uint32_t format,
                                 uint32_t* start);

// Slot 0: writes a record of two parts, part 1 starting with its header (length
// 0) and, when part 2 follows, a multiple of 4 bytes long.  0, or -1 when not
// enabled, held, not writable, above 16160 bytes, shorter than a header and a
// byte, as large as the buffer (status bit 1) or refused for room (bit 4).
// A lock-free log takes the lock-free write.
int32_t ULogRing_Write(ULogHandle* handle, uint32_t length1, const void* part1, uint32_t length2,
                       const void* part2);
// Slot 1: opens a multipart record and keeps the log's lock until
// ULogRing_MultipartEnd.  1 started, 0 not (lock-free logs included, and a
// multipart record already open).
int32_t ULogRing_MultipartBegin(ULogHandle* handle);
// Slot 2: commits the open multipart record and releases the lock.
void ULogRing_MultipartEnd(ULogHandle* handle);
// Slot 3: the lock-free write of a log of lock type 4 (at most 1024 bytes).
// 0, or -1 with the status word replaced by this write's own status.
int32_t ULogRing_WriteLockFree(ULogHandle* handle, uint32_t length1, const void* part1,
                               uint32_t length2, const void* part2);

// The diagnostics time into *time_stamp: 0, or -1 (value 0) while the
// diagnostics client has no time source.
int32_t ULogCore_GetDiagTimestamp(uint64_t* time_stamp);

// Where ULogCore_GetDiagTimestamp reads the diagnostics time.  The
// diagnostics client sits above the ring logs, so it installs its source at
// start-up; the source returns nonzero while it has no time.  Null removes it.
using ULogDiagTimeSource = int (*)(uint64_t* time_stamp);
void ULogCore_SetDiagTimeSource(ULogDiagTimeSource source);

// Stores one word of a reserved record at (write & mask); write += 4.
void ULogCore_StoreReservedWord(ULogHandle* handle, uint32_t word);
// Commits a reserved record: ORs its length into the header at its start.
void ULogCore_CommitReservation(ULogHandle* handle);
