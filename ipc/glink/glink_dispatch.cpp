// The G-Link callback dispatcher thread: fetches callback records until the
// driver has none left and calls each record's callbacks.
#include <cstring>

#include "base/fatal.h"
#include "ipc/glink/glink_state.h"

ERR_FATAL_SOURCE("glink_dak")

namespace tp::glink {
namespace {

// Takes the record's descriptor out of the channel's pending list; the
// channel's lock is held.  A descriptor that is missing, or not pending, is
// a driver fault the domain cannot recover from.
glink_rx_desc* take_pending(glink_channel_ctx* ctx, uintptr_t word) {
  auto* rx_buffer = reinterpret_cast<glink_rx_desc*>(word);
  ERR_ASSERT(rx_buffer != NULL);
  if (glink_list_remove(&ctx->pending, &rx_buffer->link) != 0) {
    ERR_FATAL("Assertion rx_buffer in pending list failed", rx_buffer);
  }
  return rx_buffer;
}

void on_rx(glink_channel_ctx* ctx, const glink_dak_cb_info& info) {
  const size_t size = info.args[1];
  glink_os_lock_acquire(&ctx->lock);
  glink_rx_desc* rx_buffer = take_pending(ctx, info.args[0]);
  // The driver copies the whole message: it must fit the buffer offered.
  if (size > rx_buffer->size) {
    ERR_FATAL("Assertion size <= rx_buffer->size failed", size, rx_buffer->size);
  }
  const int ret =
      velo_dak_handle_invoke(g_glink.handle, kMethodRxData, info.channel, rx_buffer->buffer);
  ERR_ASSERT(ret == 0);
  const bool to_user = ctx->rx_vector != nullptr || ctx->rx != nullptr;
  if (to_user) glink_list_append(&ctx->delivered, &rx_buffer->link);
  glink_os_lock_release(&ctx->lock);

  if (ctx->rx_vector != nullptr) {
    ctx->rx_vector(ctx, ctx->priv, rx_buffer->pkt_priv, rx_buffer, size, info.args[2],
                   glink_dak_rx_vbuf, nullptr);
  } else if (ctx->rx != nullptr) {
    ctx->rx(ctx, ctx->priv, rx_buffer->pkt_priv, rx_buffer->buffer, size, info.args[2]);
  } else {
    glink_os_free(rx_buffer);
  }
}

// The driver closed the channel: its pending descriptors and the context go.
void close_channel(glink_channel_ctx* ctx) {
  glink_os_lock_acquire(&ctx->lock);
  if (glink_list_count(&ctx->delivered) != 0) {
    log_line("Channel closed with data delivered");
    ERR_FATAL("Assertion FALSE failed");
  }
  while (glink_list_link* link = glink_list_first(&ctx->pending)) {
    (void)glink_list_remove(&ctx->pending, link);
    glink_os_free(link);
  }
  glink_os_lock_release(&ctx->lock);
  glink_os_lock_acquire(&g_glink.channels_lock);
  (void)glink_list_remove(&g_glink.channels, &ctx->link);
  glink_os_lock_release(&g_glink.channels_lock);
  glink_os_lock_deinit(&ctx->lock);
  glink_os_free(ctx);
}

void on_state(glink_channel_ctx* ctx, const glink_dak_cb_info& info) {
  const auto state = static_cast<uint8_t>(info.args[0]);
  if (ctx->state != nullptr) ctx->state(ctx, ctx->priv, state);
  if (state == GLINK_DAK_STATE_CLOSED) close_channel(ctx);
}

void on_rx_returned(glink_channel_ctx* ctx, const glink_dak_cb_info& info) {
  glink_os_lock_acquire(&ctx->lock);
  glink_rx_desc* rx_buffer = take_pending(ctx, info.args[0]);
  glink_os_lock_release(&ctx->lock);
  if (ctx->rx_returned != nullptr) ctx->rx_returned(ctx, ctx->priv, rx_buffer->pkt_priv);
  glink_os_free(rx_buffer);
}

// Returns false when the link's state cannot be read: the fetching stops.
bool on_link_state(const glink_dak_cb_info& info) {
  auto* record = static_cast<glink_link_notifier*>(info.context);
  char xport[GLINK_NAME_BYTES] = {};
  char remote[GLINK_NAME_BYTES] = {};
  uint8_t state = 0;
  const int ret = velo_dak_handle_invoke(g_glink.handle, kMethodGetLinkState, info.args[0], &state,
                                         xport, GLINK_NAME_BYTES, remote, GLINK_NAME_BYTES);
  if (ret != 0) {
    log_line("GLINK_DAK_GET_LINK_STATE failed: %d", ret);
    return false;
  }
  // The driver may fill a buffer to its end.
  xport[GLINK_NAME_BYTES - 1] = '\0';
  remote[GLINK_NAME_BYTES - 1] = '\0';
  log_line("DAK notify link: xport=0x%x, remote_ss=0x%x, state=%d, priv=0x%x, notifier=0x%x",
           tp::address_word(xport), tp::address_word(remote), int{state},
           tp::address_word(record->priv),
           tp::address_word(reinterpret_cast<const void*>(record->notifier)));
  const glink_link_state_info link{xport, remote, state};
  if (record->notifier != nullptr) record->notifier(&link, record->priv);
  return true;
}

// Calls the callbacks of one record; false stops the fetching.
bool dispatch(const glink_dak_cb_info& info) {
  if (info.type == GLINK_DAK_EVENT_LINK_STATE) return on_link_state(info);
  auto* ctx = static_cast<glink_channel_ctx*>(info.context);
  switch (info.type) {
    case GLINK_DAK_EVENT_RX:
      on_rx(ctx, info);
      break;
    case GLINK_DAK_EVENT_TX_DONE:
      if (ctx->tx_done != nullptr) {
        ctx->tx_done(ctx, ctx->priv, info.args[0], info.args[1], info.args[2]);
      }
      break;
    case GLINK_DAK_EVENT_STATE:
      on_state(ctx, info);
      break;
    case GLINK_DAK_EVENT_4:
      if (ctx->event4 != nullptr) ctx->event4(ctx, ctx->priv, info.args[0]);
      break;
    case GLINK_DAK_EVENT_5:
      if (ctx->event5 != nullptr) ctx->event5(ctx, ctx->priv, info.args[0]);
      break;
    case GLINK_DAK_EVENT_9:
      if (ctx->event9 != nullptr) ctx->event9(ctx, ctx->priv, info.args[0]);
      break;
    case GLINK_DAK_EVENT_RX_SIGS:
      if (ctx->rx_sigs != nullptr) ctx->rx_sigs(ctx, ctx->priv, ctx->rx_sigs_word, info.args[0]);
      ctx->rx_sigs_word = info.args[0];
      break;
    case GLINK_DAK_EVENT_RX_RETURNED:
      on_rx_returned(ctx, info);
      break;
    default:
      break;
  }
  return true;
}

// Fetches and dispatches records until one of type 0, or until a link state
// cannot be read.
void drain_records() {
  for (;;) {
    glink_dak_cb_info info{};
    const int ret = velo_dak_handle_invoke(g_glink.handle, kMethodGetCbInfo, &info);
    if (ret != 0) {
      log_line("GLINK_DAK_GET_CB_INFO failed: %d", ret);
      ERR_FATAL("Assertion FALSE failed");
    }
    if (info.type == GLINK_DAK_EVENT_NONE) return;
    if (info.context == nullptr) {
      log_line("context of DAK notify is NULL");
      ERR_FATAL("Assertion FALSE failed");
    }
    log_line("DAK notify event: %d", int{info.type});
    if (!dispatch(info)) return;
  }
}

}  // namespace
}  // namespace tp::glink

using namespace tp::glink;

void glink_dak_cb_dispatch_thread(void*) {
  for (;;) {
    (void)velo_dak_handle_invoke(g_glink.signal, DAK_SIGNAL_WAIT);
    (void)velo_dak_handle_invoke(g_glink.signal, DAK_SIGNAL_CLEAR);
    drain_records();
  }
}

void* glink_dak_rx_vbuf(void* iovec, size_t offset, size_t* size) {
  auto* rx_buffer = static_cast<glink_rx_desc*>(iovec);
  if (rx_buffer == nullptr || size == nullptr || rx_buffer->buffer == nullptr ||
      offset >= rx_buffer->size) {
    return nullptr;
  }
  *size = rx_buffer->size - offset;
  return static_cast<uint8_t*>(rx_buffer->buffer) + offset;
}
