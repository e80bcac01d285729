// Device-layer synchronisation objects: recursive locks, optionally boosting
// their holder to priority 64.
//
// The saved priority and the nesting count are touched only by the holder,
// between its lock and its unlock.  The boost assumes one holder at a time:
// the saved priority belongs to the thread that entered first.
#include "devaccess/dalsys_log.h"
#include "devaccess/dalsys_object_internal.h"
#include "devaccess/dalsys_objects.h"

namespace {

bool is_supported(uint32_t attributes) {
  return attributes == DALSYS_SYNC_ATTR_PLAIN || attributes == DALSYS_SYNC_ATTR_PLAIN_ALT ||
         attributes == DALSYS_SYNC_ATTR_BOOST || attributes == DALSYS_SYNC_ATTR_BOOST_ALT;
}

bool boosts(uint32_t attributes) {
  return attributes == DALSYS_SYNC_ATTR_BOOST || attributes == DALSYS_SYNC_ATTR_BOOST_ALT;
}

// The object behind an enter or leave: misuse here is fatal, because a caller
// that goes on without the lock would corrupt what the lock guards.
DALSYSSyncObj& checked_sync(DALSYSSyncHandle handle, const char* function) {
  if (tp::dalsys::is_null_handle(handle)) {
    tp::dalsys::log_fatal(DALSYS_LOG_DEVICE_SELF, "%s: NULL handle", function);
  }
  auto* sync = tp::dalsys::object_of<DALSYSSyncObj>(handle, DALSYS_OBJ_TYPE_SYNC);
  if (sync == nullptr) {
    tp::dalsys::log_fatal(DALSYS_LOG_DEVICE_SELF, "%s: Invalid object Id- pSyncObj:0x%x", function,
                          handle);
  }
  const uint32_t attributes = tp::dalsys::object_attributes(sync->header);
  if (!is_supported(attributes)) {
    tp::dalsys::log_fatal(DALSYS_LOG_DEVICE_SELF, "%s: invalid attribute 0x%x", function,
                          attributes);
  }
  return *sync;
}

}  // namespace

int DALSYS_SyncCreate(uint32_t attributes, DALSYSSyncHandle* out, void* memory) {
  if (out == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: phSync is NULL", __func__);
    return DAL_ERROR;
  }
  *out = nullptr;
  auto* sync = tp::dalsys::object_memory<DALSYSSyncObj>(memory);
  if (sync == nullptr) return DAL_ERROR;
  sync->header.info |= DALSYS_OBJ_TYPE_SYNC | (attributes & DALSYS_OBJ_ATTR_MASK);
  sync->header.self = sync;
  if (!is_supported(attributes)) {
    tp::dalsys::release_object_memory(&sync->header);
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Unsupported attribute 0x%x", __func__, attributes);
    return DAL_ERROR;
  }
  velo_mutex_init(&sync->mutex);
  *out = sync;
  return DAL_SUCCESS;
}

void DALSYS_SyncEnter(DALSYSSyncHandle handle) {
  DALSYSSyncObj& sync = checked_sync(handle, __func__);
  velo_rmutex_lock(&sync.mutex);
  if (!boosts(tp::dalsys::object_attributes(sync.header))) return;
  if (sync.nesting == 0) {
    const int priority = velo_thread_get_priority(0);
    sync.saved_priority = static_cast<uint16_t>(priority);
    if (priority > DALSYS_SYNC_BOOST_PRIORITY) {
      velo_thread_set_priority(0, DALSYS_SYNC_BOOST_PRIORITY);
    }
  }
  ++sync.nesting;
}

void DALSYS_SyncLeave(DALSYSSyncHandle handle) {
  DALSYSSyncObj& sync = checked_sync(handle, __func__);
  if (boosts(tp::dalsys::object_attributes(sync.header))) {
    if (--sync.nesting == 0) {
      velo_thread_set_priority(0, sync.saved_priority);
      sync.saved_priority = 0;
    }
  }
  velo_rmutex_unlock(&sync.mutex);
}

int DALSYS_DestroySyncObject(DALSYSSyncHandle handle) {
  auto* sync = tp::dalsys::object_of<DALSYSSyncObj>(handle, DALSYS_OBJ_TYPE_SYNC);
  if (sync == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Invalid object Id- pSyncObj:0x%x", __func__, handle);
    return DAL_ERROR;
  }
  const uint32_t attributes = tp::dalsys::object_attributes(sync->header);
  if (is_supported(attributes)) {
    velo_mutex_destroy(&sync->mutex);
  } else {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Unsupported attribute 0x%x", __func__, attributes);
  }
  tp::dalsys::release_object_memory(&sync->header);
  return DAL_SUCCESS;
}
