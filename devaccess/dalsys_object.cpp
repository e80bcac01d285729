// The device layer's allocation calls and the generic destroy.
#include <cstdlib>

#include "devaccess/dalsys_log.h"
#include "devaccess/dalsys_memregion.h"
#include "devaccess/dalsys_object_internal.h"
#include "devaccess/dalsys_objects.h"
#include "devaccess/dalsys_workloop.h"

int DALSYS_Malloc(size_t size, void** out) {
  // Refused before the call because malloc(0) may return null, which would then be reported as
  // exhausted memory.
  if (size == 0) {
    tp::dalsys::log_fatal(DALSYS_LOG_DEVICE_SELF, "%s: DALSYS_Malloc: size cannot be zero",
                          __func__);
  }
  void* memory = malloc(size);
  if (memory == nullptr) {
    tp::dalsys::log_fatal(DALSYS_LOG_DEVICE_SELF, "%s: OUT OF MEMORY", __func__);
  }
  *out = memory;
  return DAL_SUCCESS;
}

int DALSYS_Free(void* memory) {
  free(memory);
  return DAL_SUCCESS;
}

// Destroys by the type in the header.
int DALSYS_DestroyObject(DALSYSObjHandle object) {
  // Handle values 0 and 1 both count as null, and destroying them succeeds without a record.
  if (tp::dalsys::is_null_handle(object)) return DAL_SUCCESS;
  const auto* header = static_cast<const DALSYSObjectHeader*>(object);
  const uint32_t type = tp::dalsys::object_type(*header);
  // The self pointer is checked before the type is trusted: a cleared header or a copy of an
  // object at another address fails here and ends in the log record. The type was read beforehand
  // so that the record can show it.
  if (header->self == object) {
    switch (type) {
      case DALSYS_OBJ_TYPE_EVENT:
        return DALSYS_DestroyEventObject(object);
      case DALSYS_OBJ_TYPE_SYNC:
        return DALSYS_DestroySyncObject(object);
      case DALSYS_OBJ_TYPE_MEM:
        return DALSYS_DestroyMemObject(object);
      case DALSYS_OBJ_TYPE_WORKLOOP:
        return DALSYS_DestroyWorkLoopObject(object);
      default:
        break;
    }
  }
  DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                  "%s: Unsupported object type 0x%x- hObj:0x%x", __func__, type, object);
  return DAL_ERROR;
}
