// DSM memory-pool client and task: the root domain's DSM service tells the
// domain about events of the pools it uses through the message router.
//
// dsm_dak_client_init opens "/dev/core/memory/dsm" (init group 4) and keeps
// the handle; dsm_msgr_user_init starts the task "dsm_msgr_user" (group 5),
// which registers with the message router for the DSM event message, keeps a
// history of the events and calls the pool descriptor's callback for each.
//
// Context: callbacks run on "dsm_msgr_user", one at a time, in the order the
// router delivered the events.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc/msgr/msgr_user.h"

struct dsm_pool_desc;

// A pool callback: (pool descriptor, the slot's argument word).
using dsm_pool_cb = void (*)(dsm_pool_desc* pool, uintptr_t arg);

// The callback slots of a pool descriptor, one function and argument per
// event kind.  The DSM service owns the fields in front of them; the
// interleaved order is the service's layout.
struct dsm_pool_desc {
  uint8_t service_fields[72];
  dsm_pool_cb kind0_fn;
  uintptr_t kind0_arg;
  dsm_pool_cb kind2_fn;
  uintptr_t kind2_arg;
  dsm_pool_cb kind3_fn;
  uintptr_t kind3_arg;
  dsm_pool_cb kind4_fn;
  dsm_pool_cb kind5_fn;
  uintptr_t kind4_arg;
  uintptr_t kind5_arg;
  dsm_pool_cb kind1_fn;
  uintptr_t kind1_arg;
};
#if UINTPTR_MAX == UINT32_MAX
static_assert(offsetof(dsm_pool_desc, kind0_fn) == 72 && offsetof(dsm_pool_desc, kind0_arg) == 76);
static_assert(offsetof(dsm_pool_desc, kind1_fn) == 112 &&
              offsetof(dsm_pool_desc, kind1_arg) == 116);
static_assert(offsetof(dsm_pool_desc, kind2_fn) == 80 && offsetof(dsm_pool_desc, kind2_arg) == 84);
static_assert(offsetof(dsm_pool_desc, kind3_fn) == 88 && offsetof(dsm_pool_desc, kind3_arg) == 92);
static_assert(offsetof(dsm_pool_desc, kind4_fn) == 96 && offsetof(dsm_pool_desc, kind4_arg) == 104);
static_assert(offsetof(dsm_pool_desc, kind5_fn) == 100 &&
              offsetof(dsm_pool_desc, kind5_arg) == 108);
#endif

// Event kinds that have a callback slot: 0 to 5.
inline constexpr uint8_t DSM_EVENT_KINDS = 6;

// The DSM event message as the router delivers it: the router's 16-byte
// header (the id first), the pool descriptor and the event kind.
struct dsm_event_msg {
  uint8_t header[16];
  dsm_pool_desc* pool;
  uint8_t kind;
};
// The task's items leave 8 bytes of room, so on the target the pool sits at
// item offset 24 and the kind at 28.
#if UINTPTR_MAX == UINT32_MAX
static_assert(offsetof(dsm_event_msg, pool) == 16 && offsetof(dsm_event_msg, kind) == 20);
#endif
static_assert(sizeof(dsm_event_msg) <= MSGR_USER_MIN_MSG_BYTES,
              "every heap item holds a whole event, however short the message");

inline constexpr uint32_t DSM_EVENT_MSG_ID = 0x23010301;
inline constexpr uint32_t DSM_MSGR_UMID_BASE = 0x2301;
inline constexpr uint32_t DSM_MSGR_SIGNAL = 0x4;
inline constexpr uint16_t DSM_MSGR_ROOM = 8;
inline constexpr uint16_t DSM_MSGR_THIRD = 0x20;

// One history entry: low 32 bits of the processor's free-running timer, the
// pool descriptor and the event kind.
struct dsm_event_history_entry {
  uint32_t time;
  uintptr_t pool;
  uint8_t kind;
};
inline constexpr uint32_t DSM_EVENT_HISTORY_ENTRIES = 1024;

// Opens the DSM device (init group 4); a failure is reported with message
// 0xF800A068 and is not fatal.
void dsm_dak_client_init();

// Creates the task "dsm_msgr_user" (init group 5); no stack, or a task that
// cannot be created, ends the domain.
void dsm_msgr_user_init();

// The task's entry; never returns.
void dsm_msgr_user_task(void* arg);

// Initialises the task's queue and registers with the message router for
// the DSM event message.  Returns the first non-zero result, else 0.
int dsm_msgr_user_register();
