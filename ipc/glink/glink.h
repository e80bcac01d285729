// G-Link callback dispatcher: the user-side half of the root domain's
// channel transport that delivers G-Link callbacks.
//
// At start-up glink_dak_user_init opens "/dev/glink", prepares the channel
// lists and starts "GLINK_DAK_CbDispatch", which waits for the driver's
// signal, fetches pending callback records (method 262) until one of type 0
// and calls the callbacks of the channel context or link-notifier record
// each names.  The channel API that would fill contexts and queue receive
// descriptors is not part of this system: these structures say what such an
// API must place there.
//
// Every line is written to "G-LINK ERROR ULOG", and only once "G-LINK ULOG"
// exists; "G-LINK ULOG" itself receives nothing.
//
// Concurrency: callbacks run on the dispatcher thread.  A channel's pending
// and delivered lists are guarded by the channel's lock, the global lists by
// their list locks.  A record's descriptor must sit in its channel's pending
// list, and a data record's size must fit the descriptor: anything else is
// a broken driver contract and ends the domain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// ---------------------------------------------------------------- lists

// An element's first word is its link.
struct glink_list_link {
  glink_list_link* next;
};

struct glink_list {
  glink_list_link* head;
  glink_list_link* tail;
  uint32_t count;
};

void glink_list_init(glink_list* list);
void glink_list_append(glink_list* list, glink_list_link* element);
// 0 when the element was unlinked, -1 when it is not in the list.
int glink_list_remove(glink_list* list, glink_list_link* element);
glink_list_link* glink_list_first(const glink_list* list);
uint32_t glink_list_count(const glink_list* list);

// ---------------------------------------------------------------- os wrappers

using glink_os_cs_type = velo_mutex;
// Both return 1.
int glink_os_lock_init(glink_os_cs_type* lock);
int glink_os_lock_deinit(glink_os_cs_type* lock);
void glink_os_lock_acquire(glink_os_cs_type* lock);
void glink_os_lock_release(glink_os_cs_type* lock);
// Frees heap memory of a descriptor or context.
void glink_os_free(void* pointer);

// ---------------------------------------------------------------- records

// Callback events of method 262's record.
enum glink_dak_event : uint8_t {
  GLINK_DAK_EVENT_NONE = 0,
  GLINK_DAK_EVENT_RX = 1,
  GLINK_DAK_EVENT_TX_DONE = 2,
  GLINK_DAK_EVENT_STATE = 3,
  GLINK_DAK_EVENT_4 = 4,
  GLINK_DAK_EVENT_5 = 5,
  GLINK_DAK_EVENT_RX_SIGS = 6,
  GLINK_DAK_EVENT_LINK_STATE = 7,
  GLINK_DAK_EVENT_RX_RETURNED = 8,
  GLINK_DAK_EVENT_9 = 9,
};

// The state event's value that closes the channel context.
inline constexpr uint8_t GLINK_DAK_STATE_CLOSED = 1;

// Method 262's record: the driver's channel handle, the user context (a
// channel context, or a link-notifier record for event 7) and three
// argument words.  Native layout, written by the driver in this process.
struct glink_dak_cb_info {
  uint8_t type;  // glink_dak_event; 0: none left
  uint32_t channel;
  void* context;
  uintptr_t args[3];
};

// A receive buffer offered to the driver.
struct glink_rx_desc {
  glink_list_link link;
  const void* pkt_priv;
  void* buffer;
  size_t size;
};

struct glink_channel_ctx;

using glink_rx_cb = void (*)(glink_channel_ctx* ctx, const void* priv, const void* pkt_priv,
                             const void* buffer, size_t size, uintptr_t intent_used);
using glink_rx_vbuf_provider = void* (*)(void* iovec, size_t offset, size_t* size);
using glink_rx_vector_cb = void (*)(glink_channel_ctx* ctx, const void* priv, const void* pkt_priv,
                                    void* iovec, size_t size, uintptr_t intent_used,
                                    glink_rx_vbuf_provider vprovider,
                                    glink_rx_vbuf_provider pprovider);
using glink_tx_done_cb = void (*)(glink_channel_ctx* ctx, const void* priv, uintptr_t a1,
                                  uintptr_t a2, uintptr_t a3);
using glink_state_cb = void (*)(glink_channel_ctx* ctx, const void* priv, uint8_t state);
using glink_word_cb = void (*)(glink_channel_ctx* ctx, const void* priv, uintptr_t a1);
using glink_rx_sigs_cb = void (*)(glink_channel_ctx* ctx, const void* priv, uintptr_t old_sigs,
                                  uintptr_t new_sigs);
using glink_rx_returned_cb = void (*)(glink_channel_ctx* ctx, const void* priv,
                                      const void* pkt_priv);

// A user channel context: the fields the dispatcher uses.  Heap memory; the
// dispatcher frees it when the driver reports the channel closed.
struct glink_channel_ctx {
  glink_list_link link;  // in the channel list
  const void* priv;
  glink_rx_cb rx;
  glink_rx_vector_cb rx_vector;
  glink_tx_done_cb tx_done;
  glink_state_cb state;
  glink_word_cb event4;
  glink_word_cb event5;
  glink_rx_returned_cb rx_returned;  // event 8
  glink_word_cb event9;
  glink_rx_sigs_cb rx_sigs;
  glink_list pending;    // descriptors offered to the driver
  glink_list delivered;  // descriptors handed to the user, not returned yet
  glink_os_cs_type lock;
  uintptr_t rx_sigs_word;  // the last receive-signal word
};

// What a link notifier receives.
struct glink_link_state_info {
  const char* xport;
  const char* remote_ss;
  uint8_t link_state;
};

using glink_link_state_notif_cb = void (*)(const glink_link_state_info* info, void* priv);

struct glink_link_notifier {
  glink_link_state_notif_cb notifier;
  void* priv;
};

// The size of method 266's name buffers.
inline constexpr size_t GLINK_NAME_BYTES = 32;

// ---------------------------------------------------------------- interface

// Creates the two logs (once), opens "/dev/glink" and starts the dispatcher.
// Returns the open's result: a handle, or a negative failure (logged
// "DAK open failed: %d"; nothing else is set up).  Init group 1.
int glink_dak_user_init();

// Creates "G-LINK ULOG" (65536 bytes) and "G-LINK ERROR ULOG" (2048 bytes),
// each once.
void glink_os_log_init();

// The dispatcher thread's body; never returns.
void glink_dak_cb_dispatch_thread(void* arg);

// The vector-receive buffer provider: the descriptor's buffer + offset with
// *size = size - offset, or null (size untouched) when an argument is
// missing or the offset is not below the size.
void* glink_dak_rx_vbuf(void* iovec, size_t offset, size_t* size);
