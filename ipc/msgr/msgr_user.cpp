// Message router client: start-up and the client calls.
#include "ipc/msgr/msgr_user.h"

#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/msg_send.h"
#include "ipc/msgr/msgr_user_state.h"

ERR_FATAL_SOURCE("msgr_user")

namespace tp::msgr {

// Holds -1 until msgr_user_init stores the opened handle. Constant initialization makes that value
// valid before any constructor runs.
constinit std::atomic<int> g_msgr_handle{-1};

namespace {

constexpr char kThreadName[] = "msgr_user";
constexpr uint16_t kThreadPriority = 205;
constexpr uint32_t kThreadStackBytes = 4096;
constexpr uint32_t kThreadStartedMsg = 0xF8016000;

// The acquire load pairs with the release store in msgr_user_init. Client calls made before that
// store pass -1 to the invoke.
int handle() {
  return g_msgr_handle.load(std::memory_order_acquire);
}

}  // namespace
}  // namespace tp::msgr

using namespace tp::msgr;

void msgr_user_init() {
  const int opened = velo_dak_open(kDevicePath);
  if (opened < 0) ERR_FATAL("msgr_user_init: dak_open failed");
  // Must precede the thread's creation: the receiver loads the handle once at its start and keeps
  // that value for its whole loop.
  g_msgr_handle.store(opened, std::memory_order_release);

  // The stack belongs to the thread from its creation on and is never freed, since the thread's
  // body does not return.
  void* stack = msgr_user_calloc(kThreadStackBytes);
  if (stack == nullptr) ERR_FATAL("msgr_user_init: create thread failed");
  velo_thread_attr attr{};
  // sizeof counts the terminating zero, so 10 bytes are copied for the 9 characters.
  std::memcpy(attr.name, kThreadName, sizeof kThreadName);
  attr.priority = kThreadPriority;
  attr.affinity = VELO_AFFINITY_ANY;
  attr.stack_size = kThreadStackBytes;
  attr.stack_addr = stack;
  velo_thread_id id = 0;
  if (velo_thread_create(&id, &attr, msgr_user_rcv_thread, nullptr) != VELO_EOK) {
    std::free(stack);
    ERR_FATAL("msgr_user_init: failed to start thread");
  }
  tp::diag::msg_v4(kThreadStartedMsg);
}

int msgr_user_client_init(void* client) {
  return velo_dak_handle_invoke(handle(), kMethodClientInit, client);
}

// Heap registrations skip the pool table and ignore pool_item_size. Registering a known pool again
// overwrites its size without using another entry.
int msgr_user_register(void* client, pax_tcb_type* task, uint32_t signals, q_type* queue,
                       uintptr_t pool, uint16_t room, uint16_t id_offset, uint16_t third,
                       uint32_t* reg_word, uint32_t pool_item_size) {
  // Kept before the driver hears of the pool, so that its first message
  // finds the size.
  if (pool != MSGR_USER_POOL_HEAP && !remember_pool(pool, pool_item_size)) {
    return MSGR_USER_ERR_POOLS_FULL;
  }
  const msgr_user_delivery delivery{task, signals, queue, pool, room, id_offset, third};
  return velo_dak_handle_invoke(handle(), kMethodRegister, client, &delivery, reg_word);
}

int msgr_user_register_msg(void* client, uint32_t umid_base, uint32_t reg_word, uint32_t msg_id) {
  return velo_dak_handle_invoke(handle(), kMethodRegisterMsg, client, umid_base, reg_word, msg_id);
}

// For heap items only; pool items go back to their pool's queue. The pointer must be the item's
// start, not the message lying room bytes behind it.
void msgr_user_free_msg(void* item) {
  void* pax_msg_link_ptr = item;
  ERR_ASSERT(pax_msg_link_ptr != NULL);
  std::free(pax_msg_link_ptr);
}

// The receiver relies on the zeroing: a 12-byte message in a heap item is followed by 52 zero
// bytes, up to the 64-byte minimum.
void* msgr_user_calloc(size_t size) {
  return std::calloc(1, size);
}
