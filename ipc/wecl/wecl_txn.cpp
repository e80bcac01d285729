// Client framework: transactions, the transmit queue with flow control,
// received responses and indications, synchronous requests.
#include <cstdlib>
#include <cstring>
#include <new>

#include "ipc/wecl/wecl_internal.h"
#include "ipc/wex/wex_codec.h"
#include "ipc/wex/wex_service_object.h"

namespace {

using tp::wecl::Lock;
using TxnList = wex_list<wecl_txn, &wecl_txn::list_link>;

// Creates a transaction with two references, one for the client's list and one for the caller. A
// full exchange goes 2, then 3 when queued, 2 once sent, 1 once answered, and 0 when the caller
// lets go.
int32_t wecl_txn_alloc(wecl_client* client, uint8_t flags, uint16_t msg_id, void* resp_buf,
                       uint32_t resp_len, wecl_txn** out) {
  {
    Lock lock(&client->client_lock);
    if (client->state != WECL_STATE_CONNECTED) return WECL_ERR_SERVER_GONE;
  }
  auto* txn = new (std::nothrow) wecl_txn{};
  if (txn == nullptr) return WECL_ERR_NO_MEMORY;
  txn->flags = flags;
  txn->msg_id = msg_id;
  txn->resp_buf = resp_buf;
  txn->resp_len = resp_len;
  // WECL_ERR_TIMEOUT doubles as "no result yet": wecl_request_sync keeps waiting while it reads
  // this value.
  txn->result.store(WECL_ERR_TIMEOUT);
  txn->refs.store(2);
  txn->client = client;
  if ((flags & WECL_TXN_SYNC) != 0) {
    wex_os_sig_init_default(&txn->sig);
    if (txn->sig.valid == 0) {
      delete txn;
      return WECL_ERR_BAD_WAIT_OBJECT;
    }
  }
  Lock lock(&client->txn_lock);
  // Id 0 is skipped, at the start and whenever the counter wraps. Numbering and listing share one
  // lock hold, so a response can find the id as soon as it is in use.
  if (client->next_txn_id == 0) client->next_txn_id = 1;
  txn->txn_id = client->next_txn_id++;
  client->txns.push_back(txn);
  txn->on_list = true;
  *out = txn;
  return WECL_NO_ERR;
}

// fetch_sub returns the count before the decrement, so 1 marks the last holder. The caller must
// not hold txn->lock here, because the lock is destroyed with the transaction.
void wecl_txn_release(wecl_txn* txn) {
  if (txn->refs.fetch_sub(1) != 1) return;
  std::free(txn->request);
  wex_os_sig_deinit(&txn->sig);
  delete txn;
}

// Takes |txn| off its client's list; false when it was not there.
bool unlink_txn(wecl_client* client, wecl_txn* txn) {
  // Whoever gets true inherits the list's reference and must release it. This keeps a send
  // failure, a response, a timeout and a queue drop from releasing it twice.
  Lock lock(&client->txn_lock);
  if (!txn->on_list) return false;
  client->txns.remove(txn);
  txn->on_list = false;
  return true;
}

// Ends a transaction without decoding. The result is stored before the signal is set, so a woken
// waiter finds it, and the cleared buffer keeps later writes away from the caller's memory.
void wecl_complete_txn(wecl_txn* txn, int32_t result) {
  Lock lock(&txn->lock);
  txn->resp_buf = nullptr;
  txn->result.store(result);
  if ((txn->flags & WECL_TXN_SYNC) != 0) wex_os_sig_set(&txn->sig);
}

// Sends the head of the queue once; false when the queue is empty or the
// transport holds flow control.
bool send_head(wecl_client* client, const uint8_t* addr) {
  wecl_txn* txn = nullptr;
  int32_t rc = 0;
  {
    // Held across the send, so requests leave in queue order and a timed-out caller cannot
    // withdraw and free the request while the transport reads it. The order is txq_lock, then
    // client_lock.
    Lock lock(&client->txq_lock);
    txn = client->txq.head;
    if (txn == nullptr) return false;
    {
      // Sent under the client lock: a port the router closes meanwhile
      // cannot free the transport record under the send.
      Lock client_lock(&client->client_lock);
      const wecl_xport_handle* xh =
          client->xports.find([](const wecl_xport_handle* h) { return h->xport != nullptr; });
      rc = (client->accepting == 0 || xh == nullptr)
               ? WECL_ERR_BAD_HANDLE
               : xh->ops->send(xh->xport, addr, txn->request, txn->request_len);
    }
    // The head stays queued with its buffer and reference, to be sent again by a later tx_pending
    // call.
    if (rc == WECL_ERR_FLOW_CONTROL) return false;
    client->txq.remove(txn);
    txn->queued = false;
    std::free(txn->request);
    txn->request = nullptr;
  }
  // Only a failed send completes the transaction here; after a successful one it stays listed for
  // its response. If it was already unlinked, another path has dealt with it.
  if (rc != WECL_NO_ERR && unlink_txn(client, txn)) {
    wecl_complete_txn(txn, rc);
    wecl_txn_release(txn);
  }
  wecl_txn_release(txn);  // the queue's reference
  if (rc == WECL_ERR_SERVER_GONE) tp::wecl::server_gone(client, addr, WECL_ERR_SERVER_GONE);
  return true;
}

// Takes ownership of buf only when it returns WECL_NO_ERR; on any error the caller still has to
// free it. The queue's reference is taken before the push, since another thread may send and
// release the transaction right after it.
int32_t wecl_queue_request(wecl_client* client, wecl_txn* txn, uint8_t* buf, uint32_t len) {
  if (txn == nullptr || len == 0) return WECL_ERR_BAD_ARG;
  {
    Lock lock(&client->client_lock);
    if (client->state != WECL_STATE_CONNECTED) return WECL_ERR_SERVER_GONE;
  }
  txn->refs.fetch_add(1);
  bool accepted = false;
  bool was_empty = false;
  {
    Lock lock(&client->txq_lock);
    accepted = client->accepting != 0;
    if (accepted) {
      txn->request = buf;
      txn->request_len = len;
      // Only the push that makes the queue non-empty starts sending. With a request already
      // waiting, either a sender is looping and will reach this one, or flow control holds the
      // queue until tx_pending runs again.
      was_empty = client->txq.count == 0;
      client->txq.push_back(txn);
      txn->queued = true;
    }
  }
  if (!accepted) {
    wecl_txn_release(txn);
    return WECL_ERR_BAD_HANDLE;
  }
  if (was_empty) tp::wecl::tx_pending(client);
  return WECL_NO_ERR;
}

int32_t wecl_encode_request(wecl_client* client, wecl_txn* txn, const void* req, uint32_t req_len) {
  uint32_t struct_len = 0;
  if (int32_t rc =
          wex_idl_get_msg_struct_len(client->service, WEX_IDL_REQUEST, txn->msg_id, &struct_len);
      rc != 0) {
    return rc;
  }
  // A zero length passes here and goes on to the encoder as it is. With a null req nothing is
  // encoded and the message is a bare header.
  if (req_len != 0 && req_len != struct_len) return WECL_ERR_BAD_ARG;
  uint32_t max_len = 0;
  if (req != nullptr) {
    if (int32_t rc =
            wex_idl_get_msg_max_len(client->service, WEX_IDL_REQUEST, txn->msg_id, &max_len);
        rc != 0) {
      return rc;
    }
  }
  auto* buf = static_cast<uint8_t*>(std::malloc(WEX_HEADER_LEN + max_len));
  if (buf == nullptr) return WECL_ERR_NO_MEMORY;
  uint32_t payload_len = 0;
  if (req != nullptr) {
    const int32_t rc = wex_idl_encode_msg(client->service, WEX_IDL_REQUEST, txn->msg_id, req,
                                          req_len, buf + WEX_HEADER_LEN, max_len, &payload_len);
    if (rc != 0) {
      std::free(buf);
      return rc;
    }
  }
  // Stored after encoding because the header carries the real payload length, which may be below
  // max_len.
  wex_header_store(buf, wex_msg_header{WEX_CONTROL_REQUEST, txn->txn_id, txn->msg_id,
                                       static_cast<uint16_t>(payload_len)});
  const int32_t rc = wecl_queue_request(client, txn, buf, WEX_HEADER_LEN + payload_len);
  if (rc != 0) std::free(buf);
  return rc;
}

// A response for transaction |hdr.txn_id|.
int32_t deliver_response(wecl_client* client, const wex_msg_header& hdr, const uint8_t* payload) {
  wecl_txn* txn = nullptr;
  {
    // Finding and unlinking under one lock lets a single response claim the transaction; a
    // duplicate finds nothing and gets WECL_ERR_RELEASED.
    Lock lock(&client->txn_lock);
    txn = client->txns.find([&](const wecl_txn* t) { return t->txn_id == hdr.txn_id; });
    if (txn == nullptr) return WECL_ERR_RELEASED;
    client->txns.remove(txn);
    txn->on_list = false;
  }
  int32_t rc = WECL_NO_ERR;
  if (txn->msg_id == hdr.msg_id) {
    // Held through the decode, so wecl_request_sync cannot return and give up its buffer while it
    // is being written. A null buffer means the caller has already stopped waiting.
    Lock lock(&txn->lock);
    if (txn->resp_buf != nullptr) {
      txn->result.store(wex_idl_decode_msg(client->service, WEX_IDL_RESPONSE, hdr.msg_id, payload,
                                           hdr.payload_len, txn->resp_buf, txn->resp_len));
      wex_os_sig_set(&txn->sig);
    }
  } else {
    wecl_complete_txn(txn, WECL_ERR_WRONG_MSG_ID);
    rc = WECL_ERR_RELEASED;
  }
  wecl_txn_release(txn);
  return rc;
}

}  // namespace

namespace tp::wecl {

// Empties the queue first, then completes every listed transaction with error. Entries move to
// local lists so that completion and release run outside the queue and list locks.
void drop_tx_queue(wecl_client* client, int32_t error) {
  wex_list<wecl_txn, &wecl_txn::tx_link> queued;
  {
    Lock lock(&client->txq_lock);
    while (wecl_txn* txn = client->txq.pop_front()) {
      // Cleared before the lock is dropped: a caller timing out now must not remove the
      // transaction from txq, as its tx_link belongs to the local list.
      txn->queued = false;
      std::free(txn->request);
      txn->request = nullptr;
      queued.push_back(txn);
    }
  }
  while (wecl_txn* txn = queued.pop_front()) wecl_txn_release(txn);
  TxnList pending;
  {
    Lock lock(&client->txn_lock);
    while (wecl_txn* txn = client->txns.pop_front()) {
      txn->on_list = false;
      pending.push_back(txn);
    }
  }
  while (wecl_txn* txn = pending.pop_front()) {
    wecl_complete_txn(txn, error);
    wecl_txn_release(txn);
  }
}

// Sends until the queue is empty or flow control stops it. The address is copied under client_lock
// because send_head runs after that lock is released.
void tx_pending(wecl_client* client) {
  uint8_t addr[WECL_MAX_ADDR_LEN];
  bool connected = false;
  {
    Lock lock(&client->client_lock);
    connected = client->state == WECL_STATE_CONNECTED;
    std::memcpy(addr, client->server_addr, sizeof addr);
  }
  if (!connected) {
    drop_tx_queue(client, WECL_ERR_SERVER_GONE);
    return;
  }
  while (send_head(client, addr)) {
  }
}

}  // namespace tp::wecl

using namespace tp::wecl;

// Borrows msg for the call only: the payload handed on points into it, so an indication callback
// must copy what it wants to keep.
int32_t wecl_receive(wecl_client* client, const void* sender, const void* msg, uint32_t len) {
  wex_msg_header hdr{};
  if (client == nullptr || sender == nullptr || !wex_header_parse(msg, len, &hdr)) {
    return WECL_ERR_BAD_ARG;
  }
  wex_ind_cb ind_cb = nullptr;
  void* ind_data = nullptr;
  {
    Lock lock(&client->client_lock);
    // Only the client's own server may answer it, so no other port can forge
    // a response or an indication.
    if (client->state != WECL_STATE_CONNECTED ||
        std::memcmp(sender, client->server_addr, client->addr_len) != 0) {
      return WECL_ERR_RELEASED;
    }
    // Copied out so that the callback runs without client_lock held.
    ind_cb = client->ind_cb;
    ind_data = client->ind_data;
  }
  // A header claiming more payload than arrived would be decoded from a
  // truncated message.
  if (hdr.payload_len > len - WEX_HEADER_LEN) return WECL_ERR_RELEASED;
  const auto* payload = static_cast<const uint8_t*>(msg) + WEX_HEADER_LEN;
  if (hdr.control == WEX_CONTROL_INDICATION) {
    if (ind_cb != nullptr) {
      ind_cb(client->handle, hdr.msg_id, hdr.payload_len != 0 ? payload : nullptr, hdr.payload_len,
             ind_data);
    }
    return WECL_NO_ERR;
  }
  if (hdr.control != WEX_CONTROL_RESPONSE) return WECL_ERR_RELEASED;
  return deliver_response(client, hdr, payload);
}

// Blocks until a response, an error or the timeout. The reference from get_client is held
// throughout, and every exit after it goes through put_client.
int32_t wecl_request_sync(wex_client_handle handle, uint32_t msg_id, const void* req,
                          uint32_t req_len, void* resp, uint32_t resp_len, uint32_t timeout_ms) {
  // The id is narrowed to 16 bits below; without this check 0x10001 would be sent as message 1.
  if (resp == nullptr || (req_len != 0 && req == nullptr) || msg_id > 0xFFFF) {
    return WECL_ERR_BAD_ARG;
  }
  wecl_client* client = get_client(handle, false);
  if (client == nullptr) return WECL_ERR_BAD_HANDLE;
  int32_t rc = WECL_NO_ERR;
  {
    // A client whose port the router closed has lost its server as well.
    Lock lock(&client->client_lock);
    if (client->state == WECL_STATE_SERVER_GONE) {
      rc = WECL_ERR_SERVER_GONE;
    } else if (client->xports.find([](const wecl_xport_handle* h) {
                 return h->xport != nullptr;
               }) == nullptr) {
      rc = WECL_ERR_BAD_HANDLE;
    }
  }
  wecl_txn* txn = nullptr;
  if (rc == 0) {
    rc = wecl_txn_alloc(client, WECL_TXN_SYNC | WECL_TXN_DECODE, static_cast<uint16_t>(msg_id),
                        resp, resp_len, &txn);
  }
  if (rc != 0) {
    put_client(client);
    return rc;
  }
  // Done before the request can go out; clearing after that could erase the wake-up of a fast
  // response.
  wex_os_sig_clear(&txn->sig);
  rc = wecl_encode_request(client, txn, req, req_len);
  if (rc == 0) {
    // Clearing comes before the result check. A result stored before the clear is seen by the
    // check, and one signalled after it ends the next wait. A wake-up without a result waits again
    // for the full timeout_ms.
    for (;;) {
      wex_os_sig_wait(&txn->sig, timeout_ms);
      wex_os_sig_clear(&txn->sig);
      if (txn->sig.timed_out != 0 || txn->result.load() != WECL_ERR_TIMEOUT) break;
    }
    if (txn->result.load() == WECL_ERR_TIMEOUT) {
      bool withdrawn = false;
      {
        Lock lock(&client->txq_lock);
        // Still queued means never sent, so the request is withdrawn and its queue reference
        // dropped. Otherwise the server may yet answer.
        if (txn->queued) {
          client->txq.remove(txn);
          txn->queued = false;
          std::free(txn->request);
          txn->request = nullptr;
          withdrawn = true;
        }
      }
      if (withdrawn) wecl_txn_release(txn);
    }
  }
  {
    // A response arriving from now on writes nothing.
    Lock lock(&txn->lock);
    txn->resp_buf = nullptr;
    // Read under the lock, so a response decoded between the timeout and this point still counts
    // as success.
    if (rc == 0) rc = txn->result.load();
  }
  if (unlink_txn(client, txn)) wecl_txn_release(txn);
  wecl_txn_release(txn);
  put_client(client);
  return rc;
}
