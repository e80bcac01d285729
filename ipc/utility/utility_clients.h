// Utility device clients: small clients that open root-domain devices at
// start-up and keep their handles for the life of the domain.
//
//   - message trace, "/dev/mcs/mtrace" (group 3): records message-trace
//     entries (mtrace_user_*);
//   - pym, "/dev/utils/pym" (group 4): two state words and two values read
//     once at start-up and recorded through message trace (pym_user_init);
//   - the dynamic heap service, "/dev/dhms" (group 2, dhms_dak_client_init);
//   - the file-system device, "/dev/efs_dak_driver" (group 2), whose client
//     also prepares a debug record and a thread-local key (efs_dak_*).
//
// mtrace, dhms and the file-system client end the domain when their device
// cannot be opened; pym goes on with whatever handle the open returned.
// Context: start-up, except mtrace_user_record (any thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "devaccess/devaccess.h"
#include "platform/platform.h"

// ---------------------------------------------------------------- message trace

// Opens "/dev/mcs/mtrace"; a failed open ends the domain.
void mtrace_user_init();
// Records a message-trace entry.  Returns method 260's result.
int mtrace_user_record(uint32_t id, uint32_t a1, uint32_t a2, uint32_t a3);

// ---------------------------------------------------------------- pym

// What pym_user_init received (0 for a word the device did not write).
struct pym_user_state {
  int handle;
  uint32_t state_a;
  uint32_t state_b;
  uint32_t value_a;
  uint32_t value_b;
};
extern pym_user_state pym_user;

// Opens "/dev/utils/pym", reads the state words and values and records the
// two values through message trace.
void pym_user_init();

// ---------------------------------------------------------------- dhms

extern int dhms_dak_client_handle;
// Opens "/dev/dhms"; a failed open ends the domain.
void dhms_dak_client_init();

// ---------------------------------------------------------------- file system

// The guard words around the debug record.
inline constexpr uint32_t EFS_DAK_STRUCT_START_MAGIC = 0xEF5DB6A1;
inline constexpr uint32_t EFS_DAK_STRUCT_END_MAGIC = 0xEF5DE4D5;
inline constexpr uint32_t EFS_DAK_DEBUG_WORD_20 = 20;
inline constexpr uint32_t EFS_DAK_DEBUG_WORD_1 = 1;

// The file-system client's debug record, read by the root domain's tools.
struct efs_dak_debug_info {
  uint32_t start_magic;
  DalDeviceHandle* timer_handle;  // "SystemTimer"
  alignas(8) uint64_t init_time;  // the processor timer at initialisation
  uint8_t reserved[3364];
  uint32_t word_20;
  uint32_t word_1;
  uint32_t end_magic;
};
#if UINTPTR_MAX == UINT32_MAX
static_assert(sizeof(efs_dak_debug_info) == 3392);
#endif

// The file-system client's state, zeroed at init.
struct efs_dak_client_state {
  velo_mutex mutex;
  int handle;
  velo_tls_key tls_key;
  efs_dak_debug_info dbg_info;
  uint32_t tls_destructor_calls;  // counted by exiting threads: atomic access only
};
extern efs_dak_client_state efs_dak_client;

// Prepares the state, the debug record, the device handle and the
// thread-local key; every failure ends the domain.
void efs_dak_client_init();
// Fills the debug record: guards, the "SystemTimer" handle, words 20 and 1,
// the time stamp.  Null, or an attach that fails, ends the domain.
void efs_dak_debug_info_init(efs_dak_debug_info* dbg_info);
