// Message router client: receives the root domain's router messages through
// "/dev/mcs/msgr" and hands each to its client as a queue item.
//
// A client registers how its messages are delivered (which task to signal
// with which signals, which queue receives the items, where the items come
// from and how much room to leave in front of each message) and which
// message ids it wants.  One receiver thread, "msgr_user", fetches every
// message, builds the item, queues it and signals the task.
//
// Item layout: [room bytes][message].  The item's first bytes hold its queue
// link, so the room must hold a q_link_type.  Heap items are zeroed and hold
// at least MSGR_USER_MIN_MSG_BYTES of message, so a client may read a
// message of its known layout even when the router sent a shorter one (the
// missing bytes read as 0).  Pool items must hold room + message: a client
// names its pool's item size when it registers, and the domain keeps it (the
// delivery record crossing to the root domain has no room for it); a message
// that does not fit, or that names a pool no client here registered, is
// dropped.
//
// Context: the client calls from any task; the receiver thread alone calls
// methods 262 and 263.  Every failure on the receive path is reported with a
// shrunk message and drops that message; the loop never stops, but a failed
// fetch or allocation pauses it briefly (tasks/fetch_backoff.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/core.h"
#include "tasks/tasks.h"

// The pool word that asks for heap items.
inline constexpr uintptr_t MSGR_USER_POOL_HEAP = UINTPTR_MAX;
// The id offset that stores no id in the item.
inline constexpr uint16_t MSGR_USER_NO_ID = 0xFFFF;
// Message bytes every heap item holds at least (zeroed past the message).
inline constexpr uint32_t MSGR_USER_MIN_MSG_BYTES = 64;
// The largest message the receiver accepts; a larger announcement is
// dropped (its size comes from the root domain).
inline constexpr uint32_t MSGR_USER_MAX_MSG_BYTES = 65536;
// The receive buffer the thread keeps.
inline constexpr uint32_t MSGR_USER_RCV_BUF_BYTES = 256;
// Byte 10 of a message: bit 0 set delivers it without signalling the task.
inline constexpr uint32_t MSGR_USER_FLAGS_AT = 10;
inline constexpr uint8_t MSGR_USER_FLAG_NO_SIGNAL = 0x1;

// A pool-mode registration the domain has no room to remember (more than
// eight pools); the driver is not called.
inline constexpr int MSGR_USER_ERR_POOLS_FULL = -16;

// The delivery record of method 258, handed back by method 262 with each
// message.  Native layout, shared with the root domain's stand-in.
// twin: platform/rootdomain/msgr.h; ipc/msgr/msgr_device_contract_test.cpp.
struct msgr_user_delivery {
  pax_tcb_type* task;  // the task to signal
  uint32_t signals;    // the signals to set on it
  q_type* queue;       // receives the items
  uintptr_t pool;      // q_type* of free items, or MSGR_USER_POOL_HEAP
  uint16_t room;       // bytes left free in front of the message
  uint16_t id_offset;  // where the item stores the message id, or MSGR_USER_NO_ID
  uint16_t third;      // passed through to the driver
};

// Opens the device and starts the receiver thread (init group 4).  An open,
// stack or thread failure ends the domain.
void msgr_user_init();

// The receiver thread's body; never returns.
void msgr_user_rcv_thread(void* arg);

// Announces |client| (caller-owned memory whose address names it) to the
// driver.  Returns method 256's result (0 on success).
int msgr_user_client_init(void* client);

// Registers the client's delivery; the driver writes *reg_word.  Returns
// method 258's result (0 on success), or MSGR_USER_ERR_POOLS_FULL.
// |pool_item_size| is the bytes of each pool item, kept by the domain; it
// matters in pool mode only.
int msgr_user_register(void* client, pax_tcb_type* task, uint32_t signals, q_type* queue,
                       uintptr_t pool, uint16_t room, uint16_t id_offset, uint16_t third,
                       uint32_t* reg_word, uint32_t pool_item_size = 0);

// Subscribes the client to |msg_id|.  Returns method 259's result.
int msgr_user_register_msg(void* client, uint32_t umid_base, uint32_t reg_word, uint32_t msg_id);

// Gives a delivered heap item back; null ends the domain.
void msgr_user_free_msg(void* item);

// Zeroed heap memory, or null.
void* msgr_user_calloc(size_t size);
