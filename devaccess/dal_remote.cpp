// Remote devices: the dispatcher in the root domain, the remote interface
// whose slots forward to dak methods, remote attach and detach, and the
// remote layer's event.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "devaccess/dal_device.h"
#include "devaccess/dalsys_log.h"
#include "platform/platform.h"

namespace {

// gRemoteDALInitHandle: the dispatcher's dak handle, > 0 once open.
std::atomic<int> remote_dispatcher{0};
std::atomic<DALSYSEventHandle> remote_event{nullptr};

// Fills the slots below DAL_REMOTE_FIRST_FORWARDED_SLOT, so a call through one of them gets an
// error and no dak call is made.
int refused_slot(uintptr_t, DalDeviceHandle*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                 uintptr_t, uintptr_t, uintptr_t) {
  return DAL_ERROR;
}

// A slot is not told its own number, so each one gets its own instance with the method fixed at
// compile time. The handle selects the remote device and is not sent along.
template <uint32_t Slot>
int forwarded_slot(uintptr_t first, DalDeviceHandle* handle, uintptr_t w2, uintptr_t w3,
                   uintptr_t w4, uintptr_t w5, uintptr_t w6, uintptr_t w7, uintptr_t w8,
                   uintptr_t w9) {
  // The magic marks records made by _DoRemoteStringDeviceAttach. In another handle, remote_handle
  // need not be a dak handle.
  if (handle == nullptr || handle->handle_id != DAL_REMOTE_HANDLE_MAGIC) return DAL_ERROR;
  return velo_dak_handle_invoke(handle->remote_handle, DAL_REMOTE_METHOD_BASE + Slot, first, w2, w3,
                                w4, w5, w6, w7, w8, w9);
}

template <size_t... Slot>
constexpr DalRemoteInterface make_remote_interface(std::index_sequence<Slot...>) {
  return {{(Slot < DAL_REMOTE_FIRST_FORWARDED_SLOT ? &refused_slot : &forwarded_slot<Slot>)...}};
}

constexpr DalRemoteInterface kRemoteInterface =
    make_remote_interface(std::make_index_sequence<DAL_INTERFACE_SLOTS>{});

}  // namespace

const DalRemoteInterface* DALRemote_GetInterface() {
  return &kRemoteInterface;
}

int DALRemoteInit() {
  if (remote_dispatcher.load(std::memory_order_acquire) > 0) return DAL_SUCCESS;
  const int handle = velo_dak_open(DAL_REMOTE_DISPATCHER_PATH);
  // Zero counts as a failure too, because remote_dispatcher uses zero for "not open".
  if (handle <= 0) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: failed - gRemoteDALInitHandle=0x%x", __func__, handle);
    return DAL_ERROR;
  }
  // Two first callers may both open; the later one gives its handle back.
  int expected = 0;
  if (!remote_dispatcher.compare_exchange_strong(expected, handle, std::memory_order_acq_rel)) {
    velo_dak_close(handle);
  }
  return DAL_SUCCESS;
}

int _DoRemoteStringDeviceAttach(const char* name, DalDeviceHandle** out) {
  const int dispatcher = remote_dispatcher.load(std::memory_order_acquire);
  if (dispatcher <= 0) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: remote DAL handle is NULL",
                    __func__);
    return DAL_ERROR;
  }
  // Allocated before the dispatcher is called, so running out of memory cannot leave a remote
  // device open with no record to close it by. The zeroed memory also leaves client_context null.
  auto* record = static_cast<DalDeviceHandle*>(calloc(1, sizeof(DalDeviceHandle)));
  if (record == nullptr) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR, "%s: memory exhaustion",
                    __func__);
    return DAL_ERROR;
  }
  const int remote =
      velo_dak_handle_invoke(dispatcher, DAL_REMOTE_METHOD_ATTACH, name, std::strlen(name));
  // Zero or more is the new remote handle; a negative result is passed to the caller unchanged.
  if (remote < 0) {
    DALSYS_LogEvent(DALSYS_LOG_DEVICE_SELF, DALSYS_LOG_LEVEL_ERROR,
                    "%s: velo_dak_handle_invoke failed remoteDakRet:0x%x", __func__, remote);
    free(record);
    return remote;
  }
  record->remote_handle = remote;
  record->handle_id = DAL_REMOTE_HANDLE_MAGIC;
  record->interface = &kRemoteInterface;
  record->remote_handle_ptr = &record->remote_handle;
  *out = record;
  return DAL_SUCCESS;
}

int _DoRemoteDeviceDetach(DalDeviceHandle* handle) {
  if (handle->remote_handle < 0) return DAL_ERROR;
  // From here on the record is freed whatever the close returns, so the caller may not use the
  // handle again even if this result is an error.
  const int result = velo_dak_close(handle->remote_handle);
  free(handle);
  return result;
}

int DALRemote_CreateEvent() {
  // The local static runs the creation once, and concurrent first callers wait for it. Its result
  // is kept, so a failed creation is not tried again.
  static const int result = [] {
    DALSYSEventHandle event = nullptr;
    const int created = DALSYS_EventCreate(DALSYS_EVENT_ATTR_TIMEOUT_EVENT, &event, nullptr);
    // After a failed creation this stores null, which is what DALRemote_GetEvent then returns.
    remote_event.store(event, std::memory_order_release);
    return created;
  }();
  return result;
}

DALSYSEventHandle DALRemote_GetEvent() {
  return remote_event.load(std::memory_order_acquire);
}
