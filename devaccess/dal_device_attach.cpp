// Device attach by name: the local string-device table, the module driver
// lists, and attach and detach of local and remote handles.
//
// The installed tables are written by start-up and read by attaching
// threads, so their pointers are atomic.  The registered driver lists and
// every local attach and detach are guarded by the device-layer lock.
#include <atomic>
#include <cstring>

#include "devaccess/dal_device.h"
#include "devaccess/dalsys_log.h"

namespace {

std::atomic<const DALProps_StringDeviceTable*> installed_string_devices{nullptr};
std::atomic<const DALSYS_ModDriverList*> installed_mod_drivers{nullptr};
const DALSYS_ModDriverList*
    registered_mod_drivers[DALSYS_MOD_DRIVER_LIST_SLOTS];  // device-layer lock

// The device-layer lock, made on first need.
DALSYSSyncHandle device_layer_lock() {
  static DALSYSSyncObj memory;
  static const DALSYSSyncHandle lock = [] {
    DALSYSSyncHandle made = nullptr;
    DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &made, &memory);
    return made;
  }();
  return lock;
}

uint32_t djb2(const char* name) {
  uint32_t hash = 5381;
  for (const char* p = name; *p != '\0'; ++p) hash = hash * 33 + static_cast<unsigned char>(*p);
  return hash;
}

bool names_equal(const DALProps_StringDevice& row, const char* name, size_t length) {
  return row.name != nullptr && std::strlen(row.name) == length &&
         std::memcmp(row.name, name, length) == 0;
}

int call_slot(DalDeviceHandle* handle, uint32_t slot) {
  const DalInterfaceFunc function = handle->interface->slots[slot];
  return function != nullptr ? function(0, handle, 0, 0, 0, 0, 0, 0, 0, 0) : DAL_ERROR;
}

// The handle is the device's only client: its first at attach, its last at
// detach.
bool sole_client(const DalDeviceHandle& handle) {
  return handle.client_context != nullptr && handle.client_context->client_count == 1;
}

// Attaches through the row's driver and runs the init slot for the first
// client.  The device-layer lock is held.
int attach_local(const DALProps_StringDevice& row, const char* name, DalDeviceHandle** out) {
  if (row.driver == nullptr || row.driver->attach == nullptr) return DAL_ERROR;
  int result = row.driver->attach(name, 0, out);
  if (result != DAL_SUCCESS || *out == nullptr) return result != DAL_SUCCESS ? result : DAL_ERROR;
  DalDeviceHandle* handle = *out;
  if (handle->handle_id != DAL_LOCAL_HANDLE_NO_INIT && sole_client(*handle)) {
    result = call_slot(handle, DAL_INTERFACE_SLOT_INIT);
    if (result != DAL_SUCCESS) call_slot(handle, DAL_INTERFACE_SLOT_DETACH);
  }
  return result;
}

// A handle from the dispatcher.  Only the exact magic counts: a local id
// that merely shares bits with it must never be closed as a dak handle.
bool is_remote(const DalDeviceHandle& handle) {
  return handle.handle_id == DAL_REMOTE_HANDLE_MAGIC;
}

}  // namespace

void DALSYSCMN_SetDeviceTables(const DALProps_StringDeviceTable* string_devices,
                               const DALSYS_ModDriverList* mod_drivers) {
  installed_string_devices.store(string_devices, std::memory_order_release);
  installed_mod_drivers.store(mod_drivers, std::memory_order_release);
}

int DALSYSCMN_RegisterModDriverList() {
  const DALSYS_ModDriverList* list = installed_mod_drivers.load(std::memory_order_acquire);
  if (list != nullptr) {
    bool registered = false;
    DALSYSSyncHandle lock = device_layer_lock();
    DALSYS_SyncEnter(lock);
    for (const DALSYS_ModDriverList*& slot : registered_mod_drivers) {
      if (slot == nullptr) {
        slot = list;
        registered = true;
        break;
      }
    }
    DALSYS_SyncLeave(lock);
    if (!registered) {
      DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                      "%s: Failed- pModDriverList:0x%x", __func__, list);
    }
  }
  return DALRemoteInit();
}

int DALSYSCMN_FindStringDevice(const char* name, const DALProps_StringDevice** row,
                               const DALProps_StringDeviceTable* table) {
  if (name == nullptr || row == nullptr || table == nullptr || table->rows == nullptr ||
      table->count == 0) {
    return DAL_ERROR;
  }
  const uint32_t hash = djb2(name);
  const size_t length = std::strlen(name);
  for (uint32_t i = 0; i < table->count; ++i) {
    const DALProps_StringDevice& first = table->rows[i];
    if (first.hash != hash) continue;
    // The name is compared even without collisions: another name with the
    // same hash must not attach this row's driver.
    if (names_equal(first, name, length)) {
      *row = &first;
      return DAL_SUCCESS;
    }
    for (uint32_t c = 0; first.collisions != nullptr && c < first.collision_count; ++c) {
      const uint32_t index = first.collisions[c];
      if (index < table->count && names_equal(table->rows[index], name, length)) {
        *row = &table->rows[index];
        return DAL_SUCCESS;
      }
    }
    return DAL_ERROR;
  }
  return DAL_ERROR;
}

int DALSYSCMN_GetStringDeviceObject(const char* name, DalDeviceHandle** out) {
  if (out == nullptr) return DAL_ERROR;
  *out = nullptr;
  DALSYSSyncHandle lock = device_layer_lock();
  DALSYS_SyncEnter(lock);
  const DALProps_StringDevice* row = nullptr;
  const bool found =
      DALSYSCMN_FindStringDevice(
          name, &row, installed_string_devices.load(std::memory_order_acquire)) == DAL_SUCCESS;
  const int result = found ? attach_local(*row, name, out) : DAL_ERROR_DEVICE_NOT_FOUND;
  DALSYS_SyncLeave(lock);
  if (!found) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: device not found- pszDevName:%s", __func__, name);
  }
  if (result != DAL_SUCCESS) *out = nullptr;
  return result;
}

int DAL_StringDeviceAttach(const char* name, DalDeviceHandle** out) {
  if (out != nullptr) *out = nullptr;
  if (name == nullptr || out == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: Failed- pszDevName:0x%x phDalDevice:0x%x", __func__, name, out);
    return DAL_ERROR;
  }
  int result = DALSYSCMN_GetStringDeviceObject(name, out);
  if (result == DAL_ERROR_DEVICE_NOT_FOUND) {
    result = _DoRemoteStringDeviceAttach(name, out);
    if (result != DAL_SUCCESS) {
      DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                      "%s: device not found: pszDevName:%s", __func__, name);
    }
  }
  if (result != DAL_SUCCESS) *out = nullptr;
  return result;
}

int DAL_DeviceDetach(DalDeviceHandle* handle) {
  if (handle == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: hDalDevice is NULL",
                    __func__);
    return DAL_ERROR;
  }
  if (is_remote(*handle)) return _DoRemoteDeviceDetach(handle);
  if (handle->handle_id == DAL_LOCAL_HANDLE_NO_INIT) return DAL_SUCCESS;
  if (handle->interface == nullptr) return DAL_ERROR;
  DALSYSSyncHandle lock = device_layer_lock();
  DALSYS_SyncEnter(lock);
  if (sole_client(*handle)) call_slot(handle, DAL_INTERFACE_SLOT_DEINIT);
  call_slot(handle, DAL_INTERFACE_SLOT_DETACH);
  DALSYS_SyncLeave(lock);
  return DAL_SUCCESS;
}
