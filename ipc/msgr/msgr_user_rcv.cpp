// Message router client: the receiver thread "msgr_user".
//
// Everything about a message comes from the root domain: its length is
// bounded before any allocation, a message shorter than the bytes the
// reports read shows 0 for what it lacks, and an item is written only
// within the size it was made with.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/msg_send.h"
#include "ipc/msgr/msgr_user.h"
#include "ipc/msgr/msgr_user_state.h"

ERR_FATAL_SOURCE("msgr_user")

namespace tp::msgr {
namespace {

constexpr uint32_t kMsgReceiveFailed = 0xF8018000;
constexpr uint32_t kMsgNoLargeBuffer = 0xF8018008;
constexpr uint32_t kMsgCopyFailed = 0xF8018010;
constexpr uint32_t kMsgReceived = 0xF8018018;
constexpr uint32_t kMsgHeader = 0xF8018020;
constexpr uint32_t kMsgDropped = 0xF8018028;
constexpr uint32_t kMsgNoHeapItem = 0xF8018030;
constexpr uint32_t kMsgNoPoolItem = 0xF8018038;
constexpr uint32_t kDropNoItem = 15;
constexpr uint32_t kDropBadItem = 18;

// A view of the message's leading bytes, 0 where the message is shorter.
uint32_t byte_at(const uint8_t* msg, uint32_t len, uint32_t at) {
  return at < len ? msg[at] : 0;
}
uint32_t u16_at(const uint8_t* msg, uint32_t len, uint32_t at) {
  return byte_at(msg, len, at) | byte_at(msg, len, at + 1) << 8;
}
uint32_t u32_at(const uint8_t* msg, uint32_t len, uint32_t at) {
  return u16_at(msg, len, at) | u16_at(msg, len, at + 2) << 16;
}

struct Item {
  uint8_t* bytes;
  size_t size;
};

// An item for a message of |len| bytes, or {null} after reporting why not.
Item take_item(const msgr_user_delivery& d, uint32_t msg_id, uint32_t len) {
  if (d.pool == MSGR_USER_POOL_HEAP) {
    const size_t size = size_t{d.room} + std::max(len, MSGR_USER_MIN_MSG_BYTES);
    auto* bytes = static_cast<uint8_t*>(msgr_user_calloc(size));
    if (bytes == nullptr) tp::diag::msg_v4(kMsgNoHeapItem, d.room + len, msg_id, len, d.room);
    return {bytes, size};
  }
  auto* pool = reinterpret_cast<q_type*>(d.pool);
  const uint32_t item_size = pool_item_size(d.pool);
  // A pool no client here registered has size 0 and gives no item.
  auto* bytes = item_size != 0 ? reinterpret_cast<uint8_t*>(q_get(pool)) : nullptr;
  if (bytes != nullptr && size_t{d.room} + len > item_size) {
    q_put(pool, reinterpret_cast<q_link_type*>(bytes));
    bytes = nullptr;
  }
  if (bytes == nullptr) tp::diag::msg_v4(kMsgNoPoolItem, static_cast<const void*>(pool), msg_id);
  return {bytes, item_size};
}

void give_back(const msgr_user_delivery& d, uint8_t* item) {
  if (d.pool == MSGR_USER_POOL_HEAP) {
    std::free(item);
  } else {
    q_put(reinterpret_cast<q_type*>(d.pool), reinterpret_cast<q_link_type*>(item));
  }
}

// Builds the item, queues it and signals the client.
void deliver(const msgr_user_delivery& d, const uint8_t* msg, uint32_t len) {
  const uint32_t msg_id = u32_at(msg, len, 0);
  const Item item = take_item(d, msg_id, len);
  if (item.bytes == nullptr) {
    tp::diag::msg_v4(kMsgDropped, kDropNoItem);
    return;
  }
  // The item is queued through a link in its room: it must be aligned for
  // the link and the room must hold it; a stored id must lie in the item.
  const bool id_fits =
      d.id_offset == MSGR_USER_NO_ID || size_t{d.id_offset} + sizeof msg_id <= item.size;
  if (reinterpret_cast<uintptr_t>(item.bytes) % alignof(q_link_type) != 0 ||
      d.room < sizeof(q_link_type) || !id_fits) {
    give_back(d, item.bytes);
    tp::diag::msg_v4(kMsgDropped, kDropBadItem);
    return;
  }
  std::memcpy(item.bytes + d.room, msg, len);
  if (d.id_offset != MSGR_USER_NO_ID) std::memcpy(item.bytes + d.id_offset, &msg_id, sizeof msg_id);
  auto* link = reinterpret_cast<q_link_type*>(item.bytes);
  q_link(item.bytes, link);
  q_put(d.queue, link);
  if ((byte_at(msg, len, MSGR_USER_FLAGS_AT) & MSGR_USER_FLAG_NO_SIGNAL) == 0) {
    pax_set_sigs(d.task, d.signals);
  }
}

// Fetches a message larger than the receive buffer; null after reporting.
uint8_t* fetch_large(int handle, uint32_t token, uint32_t size, tp::tasks::FetchBackoff& backoff) {
  uint8_t* buffer = nullptr;
  if (size <= MSGR_USER_MAX_MSG_BYTES) buffer = static_cast<uint8_t*>(msgr_user_calloc(size));
  if (buffer == nullptr) {
    tp::diag::msg_v4(kMsgNoLargeBuffer, size);
    // A size above the bound is dropped by the driver at the next fetch; a
    // failed allocation gives the heap time before the next one.
    if (size <= MSGR_USER_MAX_MSG_BYTES) backoff.wait();
    return nullptr;
  }
  if (velo_dak_handle_invoke(handle, kMethodCopy, token, buffer, size) != 0) {
    tp::diag::msg_v4(kMsgCopyFailed, size);
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}

// Receives one message and delivers it.  A failing fetch or allocation
// pauses the loop, so a broken driver or a full heap cannot make it spin.
void receive_one(int handle, uint8_t* rcv_buf, tp::tasks::FetchBackoff& backoff) {
  uint32_t token = 0;
  uint32_t len = MSGR_USER_RCV_BUF_BYTES;
  msgr_user_delivery d{};
  const int rc = velo_dak_handle_invoke(handle, kMethodReceive, &token, &d, rcv_buf, &len);
  uint8_t* large = nullptr;
  if (rc == kResultTooLarge) {
    large = fetch_large(handle, token, len, backoff);
    if (large == nullptr) return;
  } else if (rc != 0) {
    tp::diag::msg_v4(kMsgReceiveFailed, rc);
    backoff.wait();
    return;
  } else if (len > MSGR_USER_RCV_BUF_BYTES) {
    // The driver claims more than the buffer it was given.
    tp::diag::msg_v4(kMsgCopyFailed, len);
    return;
  }
  backoff.reset();
  const uint8_t* msg = large != nullptr ? large : rcv_buf;
  tp::diag::msg_v4(kMsgReceived, d.task, len);
  tp::diag::msg_v4(kMsgHeader, u32_at(msg, len, 0), u16_at(msg, len, 4), byte_at(msg, len, 6));
  deliver(d, msg, len);
  std::free(large);
}

}  // namespace
}  // namespace tp::msgr

using namespace tp::msgr;

void msgr_user_rcv_thread(void*) {
  auto* rcv_buf = static_cast<uint8_t*>(msgr_user_calloc(MSGR_USER_RCV_BUF_BYTES));
  if (rcv_buf == nullptr) ERR_FATAL("msgr_user_rcv_thread: default alloc failed");
  const int handle = g_msgr_handle.load(std::memory_order_acquire);
  tp::tasks::FetchBackoff backoff;
  for (;;) receive_one(handle, rcv_buf, backoff);
}
