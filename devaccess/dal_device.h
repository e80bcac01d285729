// Device attach: drivers of the device layer found by name, locally or in
// the root domain.
//
// The user domain has a local string-device table (empty in this system;
// start-up installs it) and otherwise reaches the root domain's drivers
// through one remote device dispatcher, the dak device "dak_dal_dispatcher":
// given a device name it opens a handle to that driver in the root domain.
// A remotely attached device is a DalDeviceHandle with the remote magic whose
// interface has 100 slots: slot i (2..99) forwards the call as dak method
// 128 + i on the remote handle, so this side needs no knowledge of the
// device's interface; slots 0 and 1 answer -1 and do nothing.
//
// Local attach and detach run under the device-layer lock (a synchronisation
// object made on first need); remote attach takes no lock.  The dispatcher is
// opened at start-up, before other threads attach, and never closed.
// Context: any thread.  Blocks: in the dispatcher's dak calls and the
// device-layer lock.
#pragma once

#include <cstdint>

#include "devaccess/dalsys_objects.h"

// Results beside DAL_SUCCESS and DAL_ERROR.
inline constexpr int DAL_ERROR_DEVICE_NOT_FOUND = -82;

// Handle ids.
inline constexpr uint32_t DAL_REMOTE_HANDLE_MAGIC = 0x25E025E0;
// A local handle that needs no init or deinit.
inline constexpr uint32_t DAL_LOCAL_HANDLE_NO_INIT = 0xDA2FDA2F;

inline constexpr char DAL_REMOTE_DISPATCHER_PATH[] = "dak_dal_dispatcher";
// Dispatcher method that opens a device by name (name, length without NUL).
inline constexpr uint32_t DAL_REMOTE_METHOD_ATTACH = 132;
// Dak method of interface slot i on a remote device: 128 + i.
inline constexpr uint32_t DAL_REMOTE_METHOD_BASE = 128;

inline constexpr uint32_t DAL_INTERFACE_SLOTS = 100;
// The first slot a remote interface forwards; the ones below answer -1.
inline constexpr uint32_t DAL_REMOTE_FIRST_FORWARDED_SLOT = 2;
// Slots of a local driver's interface that attach and detach use.
inline constexpr uint32_t DAL_INTERFACE_SLOT_DETACH = 0;
inline constexpr uint32_t DAL_INTERFACE_SLOT_INIT = 1;
inline constexpr uint32_t DAL_INTERFACE_SLOT_DEINIT = 2;

struct DalDeviceHandle;

// One interface slot.  The device handle is the second argument; a remote
// slot forwards `first` and w2..w9 unchanged as the nine dak words and
// answers the method's result (-1 without a call for a handle that is not
// remote).
using DalInterfaceFunc = int (*)(uintptr_t first, DalDeviceHandle* handle, uintptr_t w2,
                                 uintptr_t w3, uintptr_t w4, uintptr_t w5, uintptr_t w6,
                                 uintptr_t w7, uintptr_t w8, uintptr_t w9);

struct DalInterface {
  DalInterfaceFunc slots[DAL_INTERFACE_SLOTS];
};
using DalRemoteInterface = DalInterface;

// The clients of a local device, kept by its driver.
struct DalClientContext {
  uint32_t client_count;  // attached handles, counting this one
};

struct DalDeviceHandle {
  uint32_t handle_id;  // DAL_REMOTE_HANDLE_MAGIC for remote handles
  const DalInterface* interface;
  int* remote_handle_ptr;            // remote: &remote_handle
  DalClientContext* client_context;  // local devices; null for remote ones
  int remote_handle;                 // remote: the dak handle of the device
};

// ---------------------------------------------------------------- local tables

// A local driver's attach: (name, device id 0, out handle) -> 0 or an error.
using DalDriverAttachFunc = int (*)(const char* name, uint32_t device_id, DalDeviceHandle** out);

struct DALREG_DriverInfo {
  DalDriverAttachFunc attach;
};

// One row of the string-device table.  Rows that share a hash list each
// other's indexes in `collisions`.
struct DALProps_StringDevice {
  const char* name;
  uint32_t hash;       // djb2 of the name: 5381, then h * 33 + each byte
  uintptr_t reserved;  // not read
  const DALREG_DriverInfo* driver;
  uint32_t collision_count;
  const uint32_t* collisions;  // collision_count row indexes
};

struct DALProps_StringDeviceTable {
  uint32_t count;
  const DALProps_StringDevice* rows;
};

// The drivers a module brings; registered in one of 32 slots.
struct DALSYS_ModDriverList {
  uint32_t count;
  const DALREG_DriverInfo* const* drivers;
};
inline constexpr uint32_t DALSYS_MOD_DRIVER_LIST_SLOTS = 32;

// Installs the local string-device table and the module driver list (either
// may be null).  Called by start-up before other threads attach.
void DALSYSCMN_SetDeviceTables(const DALProps_StringDeviceTable* string_devices,
                               const DALSYS_ModDriverList* mod_drivers);

// Registers the installed module driver list in the first free of the 32
// slots (logged when all are taken), then opens the dispatcher.  Returns
// DALRemoteInit's result.
int DALSYSCMN_RegisterModDriverList();

// The row of `name` in `table`: the first row with the name's hash, or one
// of the rows it lists as sharing the hash, whose name is equal.  Returns DAL_SUCCESS and *row, or
// DAL_ERROR (missing arguments, an empty table or no such name).
int DALSYSCMN_FindStringDevice(const char* name, const DALProps_StringDevice** row,
                               const DALProps_StringDeviceTable* table);

// Attaches a device of the local table under the device-layer lock; the
// first client of a device that needs it gets its init slot run.  Returns
// DAL_SUCCESS, DAL_ERROR_DEVICE_NOT_FOUND (logged), or the driver's error
// (*out is null then).
int DALSYSCMN_GetStringDeviceObject(const char* name, DalDeviceHandle** out);

// ---------------------------------------------------------------- attach

// Attaches a device by name: from the local table, else through the
// dispatcher.  Returns DAL_SUCCESS and *out, or an error with *out null
// (DAL_ERROR also for a null name or `out`).
int DAL_StringDeviceAttach(const char* name, DalDeviceHandle** out);

// Detaches a handle: a remote one is closed in the root domain and freed; a
// local one runs its deinit slot for the last client, then its detach slot.
// Returns DAL_SUCCESS, DAL_ERROR for a null handle, or the close's result.
int DAL_DeviceDetach(DalDeviceHandle* handle);

// ---------------------------------------------------------------- remote devices

// Opens the dispatcher unless it is open.  Returns DAL_SUCCESS, or DAL_ERROR
// (logged) when the open fails; a later call tries again.
int DALRemoteInit();

// The remote interface table every remote handle carries.
const DalRemoteInterface* DALRemote_GetInterface();

// Attaches a device through the dispatcher (method 132 with the name and its
// length).  Returns DAL_SUCCESS, DAL_ERROR (no dispatcher, no memory), or the
// dispatcher's negative result; nothing stays allocated on failure.
int _DoRemoteStringDeviceAttach(const char* name, DalDeviceHandle** out);

// Closes a remote handle in the root domain and frees it.  Returns the close
// result, or DAL_ERROR for a negative remote handle (nothing freed).
int _DoRemoteDeviceDetach(DalDeviceHandle* handle);

// Run-control group 1 step: creates, once, the plain device-layer event
// (attribute 0x40, layer memory) that the remote device layer keeps.
// Returns DAL_SUCCESS, or the create's result.
int DALRemote_CreateEvent();
// The event DALRemote_CreateEvent made, or null before it ran.
DALSYSEventHandle DALRemote_GetEvent();
