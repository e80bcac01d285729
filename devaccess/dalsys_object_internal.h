// Internal to devaccess/: the object header's helpers shared by every kind of
// system object.
#pragma once

#include <cstdint>
#include <new>

#include "devaccess/dalsys_objects.h"

namespace tp::dalsys {

inline bool is_null_handle(const void* handle) {
  return reinterpret_cast<uintptr_t>(handle) <= 1;
}

inline uint32_t object_type(const DALSYSObjectHeader& header) {
  return header.info & DALSYS_OBJ_TYPE_MASK;
}

inline uint32_t object_attributes(const DALSYSObjectHeader& header) {
  return header.info & DALSYS_OBJ_ATTR_MASK;
}

// The object behind `handle` when it is live and of `type`: its header names
// the type and points back at itself.  Null otherwise, and for null handles.
template <typename Object>
Object* object_of(void* handle, uint32_t type) {
  if (is_null_handle(handle)) return nullptr;
  auto* object = static_cast<Object*>(handle);
  if (object_type(object->header) != type || object->header.self != handle) return nullptr;
  return object;
}

// Memory for a new object, cleared: the caller's, or the layer's marked as
// such.  Null when allocation fails.  Caller memory is cleared whole, not
// only its first word: stack memory would otherwise leave stale nesting
// counts and links in the object.
template <typename Object>
Object* object_memory(void* caller_memory) {
  void* memory = caller_memory;
  if (memory == nullptr && DALSYS_Malloc(sizeof(Object), &memory) != DAL_SUCCESS) return nullptr;
  auto* object = new (memory) Object{};
  if (caller_memory == nullptr) object->header.info = DALSYS_OBJ_LAYER_ALLOCATED;
  return object;
}

// Ends an object's memory: frees what the layer allocated, stamps caller
// memory so that a later destroy finds no valid type.
inline void release_object_memory(DALSYSObjectHeader* header) {
  if ((header->info & DALSYS_OBJ_LAYER_ALLOCATED) != 0) {
    DALSYS_Free(header);
  } else {
    header->info = DALSYS_OBJ_DESTROYED_STAMP;
  }
}

// Ends an object's memory without a stamp (memory objects and work loops):
// frees what the layer allocated, clears the header of caller memory.
inline void clear_object_memory(DALSYSObjectHeader* header) {
  const bool layer_allocated = (header->info & DALSYS_OBJ_LAYER_ALLOCATED) != 0;
  *header = DALSYSObjectHeader{};
  if (layer_allocated) DALSYS_Free(header);
}

enum class EventKind { kPlain, kCallback, kWorkLoop };

// An event with both kind bits is a callback event throughout, so that its
// one variant part is never read as the other.
inline EventKind event_kind(const DALSYSEventObj& event) {
  const uint32_t attributes = object_attributes(event.header);
  if ((attributes & DALSYS_EVENT_ATTR_CALLBACK_EVENT) != 0) return EventKind::kCallback;
  if ((attributes & DALSYS_EVENT_ATTR_WORKLOOP_EVENT) != 0) return EventKind::kWorkLoop;
  return EventKind::kPlain;
}

}  // namespace tp::dalsys

// Destroys an event; reached through DALSYS_DestroyObject.  DAL_ERROR when
// `event` is not a live event.
int DALSYS_DestroyEventObject(DALSYSEventHandle event);
