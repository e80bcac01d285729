// The device layer's system objects: the common object header, the layer's
// allocation calls, events, synchronisation objects and the generic destroy.
//
// Every object lives either in memory the caller provides or in memory the
// layer allocates; the header records which, and destroy frees only what the
// layer allocated.  Caller memory is stamped 0xDEAD0000 when its object is
// destroyed, so that a second destroy finds no valid type.  A handle is the
// object's address; 0 and 1 are null handles.  Every entry checks the header
// (type and self pointer) before it uses an object.
//
// Results are DAL_SUCCESS or DAL_ERROR.  Failures are recorded in the event
// log (dalsys_log.h) with the function's name as the first argument; misuse of
// a synchronisation object and exhaustion of the heap are fatal.
//
// Context: every call may be made from any thread.  Only the owner of a plain
// event waits on it; triggers come from anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

inline constexpr int DAL_SUCCESS = 0;
inline constexpr int DAL_ERROR = -1;

using DALSYSObjHandle = void*;
using DALSYSEventHandle = void*;
using DALSYSSyncHandle = void*;

// ---------------------------------------------------------------- header

// Object types (bits 0-3 of header word 0).
inline constexpr uint32_t DALSYS_OBJ_TYPE_EVENT = 1;
inline constexpr uint32_t DALSYS_OBJ_TYPE_SYNC = 2;
inline constexpr uint32_t DALSYS_OBJ_TYPE_MEM = 3;
inline constexpr uint32_t DALSYS_OBJ_TYPE_WORKLOOP = 4;

inline constexpr uint32_t DALSYS_OBJ_TYPE_MASK = 0x0000000Fu;
inline constexpr uint32_t DALSYS_OBJ_ATTR_MASK = 0x000FFFF0u;  // attributes as given
inline constexpr uint32_t DALSYS_OBJ_LAYER_ALLOCATED = 0x80000000u;
// Word 0 of a destroyed object in caller memory.
inline constexpr uint32_t DALSYS_OBJ_DESTROYED_STAMP = 0xDEAD0000u;

// The first two words of every object.
struct DALSYSObjectHeader {
  uint32_t info;  // type | attributes | DALSYS_OBJ_LAYER_ALLOCATED
  void* self;     // the object's own address
};

// ---------------------------------------------------------------- allocation

// Allocates `size` bytes from the default heap into *out.
// Returns DAL_SUCCESS.  A size of 0 and exhaustion are fatal (level-1 records
// "%s: DALSYS_Malloc: size cannot be zero" and "%s: OUT OF MEMORY").
int DALSYS_Malloc(size_t size, void** out);
// Returns memory from DALSYS_Malloc to the default heap.  Always DAL_SUCCESS.
int DALSYS_Free(void* memory);

// ---------------------------------------------------------------- events

// Event attributes, kept in the header.
inline constexpr uint32_t DALSYS_EVENT_ATTR_WORKLOOP_EVENT = 0x10;  // triggers queue it on its loop
inline constexpr uint32_t DALSYS_EVENT_ATTR_CALLBACK_EVENT = 0x20;  // triggers call its callback
inline constexpr uint32_t DALSYS_EVENT_ATTR_TIMEOUT_EVENT = 0x40;   // recorded; implies 0x100
inline constexpr uint32_t DALSYS_EVENT_ATTR_TIMER_EVENT = 0x80;     // recorded; not with 0x40
inline constexpr uint32_t DALSYS_EVENT_ATTR_OWNER_ON_RESET = 0x100;  // reset takes ownership
inline constexpr uint32_t DALSYS_EVENT_ATTR_RECORDED = 0x200;        // recorded only

// Event commands of DALSYS_EventCtrlEx.
inline constexpr uint32_t DALSYS_EVENT_CTRL_TRIGGER = 0x100;
inline constexpr uint32_t DALSYS_EVENT_CTRL_RESET = 0x200;
inline constexpr uint32_t DALSYS_EVENT_CTRL_TAKE_OWNERSHIP = 0x400;

// Bit of a plain event's signal that a trigger sets and a wait consumes.
inline constexpr uint32_t DALSYS_EVENT_SIGNAL_MASK = 0x1;

// Callback of a callback event: runs on the triggering thread with the
// trigger's three argument words.
using DALSYSCallbackFunc = void (*)(void* context, uintptr_t a, uintptr_t b, uintptr_t c);

struct DALSYSWorkLoopObj;

// Callback of a work-loop event: runs on its loop's thread; a result of 1
// ends the loop's thread.
using DALSYSWorkLoopExecute = uint32_t (*)(DALSYSEventHandle event, void* context);

// The binding of a work-loop event to its loop (the variant part of the
// event).  Its fields are the work loop's: they are written by the loop's
// calls (dalsys_workloop.h), under the loop's synchronisation object once the
// event is bound.
struct DALSYSWorkLoopEvent {
  DALSYSWorkLoopObj* work_loop;  // null while unbound
  DALSYSWorkLoopExecute callback;
  void* context;
  DALSYSSyncHandle sync;      // held around the callback, or null
  uint32_t queued;            // 1 while on the loop's pending list
  DALSYSWorkLoopEvent* next;  // link of the pending list
};

struct DALSYSEventObj {
  DALSYSObjectHeader header;
  uint32_t owner;  // kernel thread id of the thread that may wait; plain events only
  union {
    struct {
      velo_signal signal;
      velo_mutex mutex;  // serialises triggers
    } plain;
    struct {
      DALSYSCallbackFunc function;
      void* context;
    } callback;
    DALSYSWorkLoopEvent work_loop;
  };
};

// Creates an event.
//   attributes  DALSYS_EVENT_ATTR_* bits; 0x20 makes a callback event (also
//               with 0x10), 0x10 a work-loop event, neither a plain event,
//               owned by the creating thread
//   out         receives the handle; cleared first
//   memory      sizeof(DALSYSEventObj) bytes of the caller's, or null to
//               allocate (freed again by the destroy)
// Returns DAL_SUCCESS, or DAL_ERROR for a null `out` or both 0x40 and 0x80
// (*out stays null).
int DALSYS_EventCreate(uint32_t attributes, DALSYSEventHandle* out, void* memory);

// Sets the callback and context of a callback event (attribute 0x20).
// Returns DAL_SUCCESS, or DAL_ERROR when `event` is not a callback event.
int DALSYS_SetupCallbackEvent(DALSYSEventHandle event, DALSYSCallbackFunc function, void* context);

// Controls an event.
//   0x100 trigger: a callback event calls its callback (DAL_ERROR when none is
//         set); a work-loop event is queued on its loop (its result); a plain
//         event sets its signal bit (DAL_ERROR without an owner).
//   0x200 reset: a plain event with 0x100 takes the caller as owner, then
//         clears its signal; other events do nothing.
//   0x400 a plain event with 0x100 takes the caller as owner.
// Other commands, null handles and non-events give DAL_ERROR.  Never blocks
// beyond the event's trigger lock.
int DALSYS_EventCtrlEx(DALSYSEventHandle event, uint32_t command, uintptr_t a, uintptr_t b,
                       uintptr_t c);

// Waits until a plain event has been triggered, then consumes the trigger.
// Triggers are not counted: several before one wait let exactly one pass.
// Blocks: until a trigger.  Returns DAL_SUCCESS, or DAL_ERROR at once for a
// null handle, a non-event or a caller that is not the owner.
int DALSYS_EventWait(DALSYSEventHandle event);

// ---------------------------------------------------------------- synchronisation

// Attributes of a synchronisation object (the only accepted values).
inline constexpr uint32_t DALSYS_SYNC_ATTR_PLAIN = 0x10;
inline constexpr uint32_t DALSYS_SYNC_ATTR_PLAIN_ALT = 0x20;
inline constexpr uint32_t DALSYS_SYNC_ATTR_BOOST = 0x40;
inline constexpr uint32_t DALSYS_SYNC_ATTR_BOOST_ALT = 0x80;

// The priority a boosting object raises a less urgent holder to.
inline constexpr uint16_t DALSYS_SYNC_BOOST_PRIORITY = 64;

struct DALSYSSyncObj {
  DALSYSObjectHeader header;
  uint16_t saved_priority;  // the first holder's priority (boosting objects)
  uint16_t nesting;         // entries of the holder (boosting objects)
  velo_mutex mutex;         // recursive
};

// Creates a synchronisation object: a recursive lock; 0x40 and 0x80 also
// boost the holder to priority 64 while it holds the object.
//   memory  sizeof(DALSYSSyncObj) bytes of the caller's, or null to allocate
// Returns DAL_SUCCESS, or DAL_ERROR for a null `out` or another attribute
// (caller memory is then stamped, layer memory freed, *out stays null).
int DALSYS_SyncCreate(uint32_t attributes, DALSYSSyncHandle* out, void* memory);

// Enter and leave: recursive; each enter needs one leave by the same thread.
// Blocks: enter waits while another thread holds the object.  A null handle,
// a non-synchronisation object or an unsupported attribute is fatal.
void DALSYS_SyncEnter(DALSYSSyncHandle sync);
void DALSYS_SyncLeave(DALSYSSyncHandle sync);

// Destroys a synchronisation object.  Returns DAL_SUCCESS, or DAL_ERROR when
// `sync` is not one.
int DALSYS_DestroySyncObject(DALSYSSyncHandle sync);

namespace tp::dalsys {

// Holds a synchronisation object for a scope.
class SyncScope {
 public:
  explicit SyncScope(DALSYSSyncHandle sync) : sync_(sync) { DALSYS_SyncEnter(sync_); }
  ~SyncScope() { DALSYS_SyncLeave(sync_); }
  SyncScope(const SyncScope&) = delete;
  SyncScope& operator=(const SyncScope&) = delete;

 private:
  DALSYSSyncHandle sync_;
};

}  // namespace tp::dalsys

// ---------------------------------------------------------------- destroy

// Destroys any object by its type.  A null handle gives DAL_SUCCESS; a
// destroyed object in caller memory or an unknown type gives DAL_ERROR.
// A destroyed object that the layer allocated is gone: its handle must not be
// used again.
int DALSYS_DestroyObject(DALSYSObjHandle object);
