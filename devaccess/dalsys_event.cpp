// Device-layer events: plain events (a signal one owning thread waits on),
// callback events and work-loop events.
//
// A plain event's owner is written by reset and command 0x400 (the calling
// thread takes it) and read by triggers and waits on any thread, so it is
// accessed atomically.  It orders nothing: the event's mutex serialises
// triggers, and the signal bit carries the trigger itself.
#include <atomic>

#include "devaccess/dalsys_log.h"
#include "devaccess/dalsys_object_internal.h"
#include "devaccess/dalsys_objects.h"
#include "devaccess/dalsys_workloop.h"

namespace {

using tp::dalsys::event_kind;
using tp::dalsys::EventKind;
using tp::dalsys::object_attributes;
using tp::dalsys::object_of;

std::atomic_ref<uint32_t> owner_of(DALSYSEventObj& event) {
  return std::atomic_ref<uint32_t>(event.owner);
}

// The attribute bits an event keeps: 0x40 brings 0x100 with it; bits the
// layer does not know are dropped.
uint32_t kept_attributes(uint32_t attributes) {
  constexpr uint32_t kKnown = DALSYS_EVENT_ATTR_WORKLOOP_EVENT | DALSYS_EVENT_ATTR_CALLBACK_EVENT |
                              DALSYS_EVENT_ATTR_TIMEOUT_EVENT | DALSYS_EVENT_ATTR_TIMER_EVENT |
                              DALSYS_EVENT_ATTR_OWNER_ON_RESET | DALSYS_EVENT_ATTR_RECORDED;
  // For example, 0x40 ends up as 0x140, and 0x4100 as 0x100 because 0x4000 is not in the mask.
  uint32_t kept = attributes & kKnown;
  if ((kept & DALSYS_EVENT_ATTR_TIMEOUT_EVENT) != 0) kept |= DALSYS_EVENT_ATTR_OWNER_ON_RESET;
  return kept;
}

// Shared by reset and the take-ownership command. Without the attribute it does nothing, and the
// creating thread remains the owner.
void take_ownership_on_reset(DALSYSEventObj& event) {
  if ((object_attributes(event.header) & DALSYS_EVENT_ATTR_OWNER_ON_RESET) != 0) {
    owner_of(event).store(velo_thread_get_id(), std::memory_order_relaxed);
  }
}

// The event's kind decides where the work happens: a callback runs at once on the triggering
// thread, a work-loop event is queued, and a plain event has its signal bit set. The three words
// reach only a callback.
int trigger(DALSYSEventObj& event, uintptr_t a, uintptr_t b, uintptr_t c) {
  switch (event_kind(event)) {
    case EventKind::kCallback:
      if (event.callback.function == nullptr) return DAL_ERROR;
      event.callback.function(event.callback.context, a, b, c);
      return DAL_SUCCESS;
    case EventKind::kWorkLoop:
      return DALSYS_EnqueueAndTrigger(&event.work_loop);
    case EventKind::kPlain:
      break;
  }
  // Zero means that no thread owns the event, so the trigger is refused.
  if (owner_of(event).load(std::memory_order_relaxed) == 0) return DAL_ERROR;
  velo_rmutex_lock(&event.plain.mutex);
  // Setting a bit that is already set changes nothing, so two triggers before a wait let only one
  // wait pass.
  velo_signal_set(&event.plain.signal, DALSYS_EVENT_SIGNAL_MASK);
  velo_rmutex_unlock(&event.plain.mutex);
  return DAL_SUCCESS;
}

}  // namespace

int DALSYS_EventCreate(uint32_t attributes, DALSYSEventHandle* out, void* memory) {
  if (out == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: phEvent is NULL",
                    __func__);
    return DAL_ERROR;
  }
  *out = nullptr;
  constexpr uint32_t kTimeoutAndTimer =
      DALSYS_EVENT_ATTR_TIMEOUT_EVENT | DALSYS_EVENT_ATTR_TIMER_EVENT;
  // The out handle was cleared before this check, so a caller that ignores the error finds null
  // and not an old value.
  if ((attributes & kTimeoutAndTimer) == kTimeoutAndTimer) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Event cannot have both timeout and timer attributes in "
                    "DALSYS_EventCreate- phEvent:0x%x dwEvtAttrib:0x%x",
                    __func__, out, attributes);
    return DAL_ERROR;
  }
  auto* event = tp::dalsys::object_memory<DALSYSEventObj>(memory);
  if (event == nullptr) return DAL_ERROR;
  // The bits are or-ed in, so the flag for memory allocated by the layer stays in the header.
  event->header.info |= DALSYS_OBJ_TYPE_EVENT | kept_attributes(attributes);
  // The object records its own address. In a bytewise copy this field still names the original,
  // which gives the copy away.
  event->header.self = event;
  // Only a plain event gets a signal, a mutex and an owner. The other functions check the kind
  // before they touch any of these.
  if (event_kind(*event) == EventKind::kPlain) {
    velo_signal_init(&event->plain.signal);
    velo_mutex_init(&event->plain.mutex);
    event->owner = velo_thread_get_id();
  }
  *out = event;
  return DAL_SUCCESS;
}

// Until this has run, a trigger returns an error. Function and context are stored one after the
// other without a lock, so call it before other threads can trigger the event.
int DALSYS_SetupCallbackEvent(DALSYSEventHandle handle, DALSYSCallbackFunc function,
                              void* context) {
  auto* event = object_of<DALSYSEventObj>(handle, DALSYS_OBJ_TYPE_EVENT);
  if (event == nullptr || event_kind(*event) != EventKind::kCallback) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: not a callback event- hEvent:0x%x", __func__, handle);
    return DAL_ERROR;
  }
  event->callback.function = function;
  event->callback.context = context;
  return DAL_SUCCESS;
}

int DALSYS_EventCtrlEx(DALSYSEventHandle handle, uint32_t command, uintptr_t a, uintptr_t b,
                       uintptr_t c) {
  // A null handle fails without a record, while another handle that is not a live event is logged
  // below.
  if (tp::dalsys::is_null_handle(handle)) return DAL_ERROR;
  auto* event = object_of<DALSYSEventObj>(handle, DALSYS_OBJ_TYPE_EVENT);
  if (event == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Invalid object Id- hEvent:0x%x", __func__, handle);
    return DAL_ERROR;
  }
  switch (command) {
    case DALSYS_EVENT_CTRL_TRIGGER:
      return trigger(*event, a, b, c);
    case DALSYS_EVENT_CTRL_RESET:
      if (event_kind(*event) == EventKind::kPlain) {
        take_ownership_on_reset(*event);
        // Clears all the bits, so a trigger that is still pending is lost.
        velo_signal_clear(&event->plain.signal, ~0u);
      }
      return DAL_SUCCESS;
    case DALSYS_EVENT_CTRL_TAKE_OWNERSHIP:
      if (event_kind(*event) == EventKind::kPlain) take_ownership_on_reset(*event);
      return DAL_SUCCESS;
    default:
      DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                      "%s: Invalid command- hEvent:0x%x dwCtrl:0x%x", __func__, handle, command);
      return DAL_ERROR;
  }
}

int DALSYS_EventWait(DALSYSEventHandle handle) {
  auto* event = object_of<DALSYSEventObj>(handle, DALSYS_OBJ_TYPE_EVENT);
  // The checks run from left to right, so kind and owner are read only from a valid event. A
  // thread that is not the owner fails here without sleeping, and a pending trigger stays in
  // place.
  bool passed = event != nullptr && event_kind(*event) == EventKind::kPlain &&
                owner_of(*event).load(std::memory_order_relaxed) == velo_thread_get_id();
  if (passed) {
    const uint32_t bits =
        velo_signal_wait(&event->plain.signal, DALSYS_EVENT_SIGNAL_MASK, VELO_SIGNAL_ANY);
    passed = (bits & DALSYS_EVENT_SIGNAL_MASK) != 0;
  }
  if (!passed) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: Failed- hEvent:0x%x",
                    __func__, handle);
    return DAL_ERROR;
  }
  // Clearing the bit consumes the trigger; if it stayed set, the next wait would pass without a
  // new one.
  velo_signal_clear(&event->plain.signal, DALSYS_EVENT_SIGNAL_MASK);
  return DAL_SUCCESS;
}

int DALSYS_DestroyEventObject(DALSYSEventHandle handle) {
  auto* event = object_of<DALSYSEventObj>(handle, DALSYS_OBJ_TYPE_EVENT);
  if (event == nullptr) return DAL_ERROR;
  switch (event_kind(*event)) {
    case EventKind::kWorkLoop:
      // The event has to leave its loop before its memory is released, or the loop would keep a
      // pointer to a dead object.
      DALSYS_DeleteEventFromWorkLoop(event->work_loop.work_loop, event);
      break;
    case EventKind::kPlain:
      velo_signal_destroy(&event->plain.signal);
      velo_rmutex_lock(&event->plain.mutex);
      velo_mutex_destroy(&event->plain.mutex);
      break;
    case EventKind::kCallback:
      break;
  }
  // Memory from the layer is freed, while a caller's memory is stamped as destroyed, so later use
  // of that handle is recognised and refused.
  tp::dalsys::release_object_memory(&event->header);
  return DAL_SUCCESS;
}
