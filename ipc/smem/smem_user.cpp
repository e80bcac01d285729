// Shared-memory items: opening, the list of opened items, writing.
#include "ipc/smem/smem_user.h"

#include "diagnostics/diagnostics.h"
#include "ipc/smem/smem_user_log.h"
#include "platform/dak.h"
#include "platform/velo.h"

namespace {

// Opens shared-memory items through the driver and remembers each success in a linked list. An
// allocation searches the list first, and only on a miss opens a handle, makes a record, invokes
// the driver and appends, all under one lock. Writes bypass both list and lock and go to the
// driver by handle.
constexpr uint32_t kMsgOpenFailed = 0xF8002008;

struct smem_user_item {
  int handle;
  uint16_t key;
  uint16_t item_type;
  uint32_t size;
  smem_user_item* next;
};

struct smem_user_list {
  smem_user_item* head;
  smem_user_item* tail;
  uint32_t count;
};

// Zeroed, so usable before smem_user_lock_init.
constinit velo_mutex g_list_lock{};
constinit smem_user_list g_items{};  // guarded by g_list_lock

// Caller holds g_list_lock. Size is left out of the match so that the caller can tell a size
// conflict from a new item.
smem_user_item* find_item(uint16_t key, uint16_t item_type) {
  for (smem_user_item* item = g_items.head; item != nullptr; item = item->next) {
    if (item->key == key && item->item_type == item_type) return item;
  }
  return nullptr;
}

// Caller holds g_list_lock and passes an item whose next is null, since it becomes the end of the
// list.
void append_item(smem_user_item* item) {
  if (g_items.tail == nullptr) {
    g_items.head = item;
  } else {
    g_items.tail->next = item;
  }
  g_items.tail = item;
  ++g_items.count;
}

}  // namespace

int smem_user_alloc(uint16_t key, uint16_t item_type, uint32_t size, uint32_t flags) {
  if (size == 0) return SMEM_USER_ERR_SIZE_ZERO;
  tp::VeloLock lock(&g_list_lock);
  if (const smem_user_item* item = find_item(key, item_type)) {
    // Asking for 8192 bytes of an item opened with 4096 ends here; flags are not compared.
    if (item->size != size) return SMEM_USER_ERR_OTHER_SIZE;
    tp::smem::log_line("found smem type 0x%x on list and fd is %d", uint32_t{item_type},
                       item->handle);
    return item->handle;
  }
  const int handle = velo_dak_open(SMEM_USER_DEVICE_PATH);
  if (handle < 0) {
    tp::diag::msg_v4(kMsgOpenFailed, SMEM_USER_DEVICE_PATH, handle);
    tp::smem::log_line("velo_dak_open(%s) failed! err:%d.", SMEM_USER_DEVICE_PATH, handle);
    return handle;
  }
  // Taken before the driver call, so running out of memory leaves only the handle to close.
  auto* item = static_cast<smem_user_item*>(brimheap_calloc(1, sizeof(smem_user_item)));
  if (item == nullptr) {
    tp::smem::log_line("calloc error %d", SMEM_USER_ERR_NO_MEMORY);
    (void)velo_dak_close(handle);
    return SMEM_USER_ERR_NO_MEMORY;
  }
  // The driver writes the out word; the client does not use it.
  uint32_t out_word = 0;
  if (velo_dak_handle_invoke(handle, SMEM_USER_METHOD_ALLOC, key, item_type, size, flags,
                             &out_word) != 0) {
    brimheap_free(item);
    (void)velo_dak_close(handle);
    return SMEM_USER_ERR_REFUSED;
  }
  *item = {handle, key, item_type, size, nullptr};
  // Appended last, so the list holds only items the driver accepted and a failed request can be
  // retried.
  append_item(item);
  return handle;
}

int smem_user_write(int handle, uint32_t offset, uint32_t length, const void* buffer) {
  if (handle < 0 || buffer == nullptr) return -1;
  return velo_dak_handle_invoke(handle, SMEM_USER_METHOD_WRITE, offset, length, buffer);
}

void smem_user_lock_init() { velo_mutex_init(&g_list_lock); }
