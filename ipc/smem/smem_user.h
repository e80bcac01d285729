// Shared-memory items: the client of the root domain's "/dev/smem".
//
// Each item (a key and an item type) is opened on a driver handle of its own
// and allocated by the driver (method 256); the client keeps a list of the
// items it opened, so a second request for the same item gives the same
// handle.  Writes go into an item by offset (method 258).  The client's own
// ring log is "SMEM ULOG".
//
// Context: any thread.  The item list has a lock that works from the first
// call (start-up code allocates items before smem_user_lock_init runs);
// allocations are serialised by it, driver calls included.
#pragma once

#include <cstdint>

inline constexpr char SMEM_USER_DEVICE_PATH[] = "/dev/smem";
// Device methods.
// twin: platform/rootdomain/smem.h; ipc/smem/smem_device_contract_test.cpp.
inline constexpr uint32_t SMEM_USER_METHOD_ALLOC = 256;  // key, type, size, flags, &out word
inline constexpr uint32_t SMEM_USER_METHOD_WRITE = 258;  // offset, length, buffer

// smem_user_alloc's results besides a handle (>= 0) and the open's error.
inline constexpr int SMEM_USER_ERR_REFUSED = -1;    // the driver refused the allocation
inline constexpr int SMEM_USER_ERR_SIZE_ZERO = -2;
inline constexpr int SMEM_USER_ERR_NO_MEMORY = -3;  // no memory for the item's record
inline constexpr int SMEM_USER_ERR_OTHER_SIZE = -6; // already open with another size

inline constexpr char SMEM_ULOG_NAME[] = "SMEM ULOG";
inline constexpr uint32_t SMEM_ULOG_SIZE = 16384;

// Opens item (key, item_type) of `size` bytes: the handle of the item, the
// same handle for every later request of the same item and size, or one of
// the errors above (a failed open sends message 0xF8002008 and returns the
// open's error).  A handle opened for an item that then cannot be kept is
// closed again.
int smem_user_alloc(uint16_t key, uint16_t item_type, uint32_t size, uint32_t flags);

// Writes `length` bytes of `buffer` at `offset` of the item behind `handle`:
// the driver's result (0 written), or -1 for a negative handle or no buffer
// (the driver is not called).
int smem_user_write(int handle, uint32_t offset, uint32_t length, const void* buffer);

// Run-control start-up (init group 1): creates "SMEM ULOG" once and logs the
// result of the creation.
void smem_ulog_init();

// Run-control start-up (init group 1, last): (re)initialises the item list's
// lock.  Nothing is allocated while start-up runs it.
void smem_user_lock_init();
