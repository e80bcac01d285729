// Service framework: responses and indications, encoded once into one
// buffer that holds header and payload and handed to the client's
// transport, which copies only what it has to queue.
//
// A response is built and sent under the transaction lock, an indication
// under the client lock: the client they go to cannot be freed meanwhile.
#include <cstdlib>
#include <cstring>

#include "ipc/wesv/wesv_internal.h"
#include "ipc/wex/wex_codec.h"
#include "ipc/wex/wex_service_object.h"

namespace {

using tp::wesv::Lock;

// Largest payload a header can describe.
constexpr uint32_t kMaxPayload = 0xFFFF;

// Payload bytes the message needs at most; 0 with its result when it cannot
// be built.
uint32_t max_payload_len(const wesv_service* svc, uint32_t type, uint16_t msg_id, const void* data,
                         uint32_t len, uint32_t encode, uint32_t* result) {
  *result = WESV_SUCCESS;
  if (encode == 0) {
    if (len != 0 && data == nullptr) *result = WESV_ERR_BAD_ARG;
    if (len > kMaxPayload) *result = WESV_ERR_ENCODE;
    return len;
  }
  uint32_t struct_len = 0;
  uint32_t max_len = 0;
  if (len == 0 || data == nullptr ||
      wex_idl_get_msg_struct_len(svc->object, type, msg_id, &struct_len) != 0 ||
      struct_len != len || wex_idl_get_msg_max_len(svc->object, type, msg_id, &max_len) != 0) {
    *result = WESV_ERR_ENCODE;
  }
  return max_len;
}

}  // namespace

namespace tp::wesv {

void observe(const wesv_service* svc, const wesv_client* client, uint32_t msg_type, uint16_t msg_id,
             const void* payload, uint32_t payload_len, uint16_t txn_id) {
  if (svc->record_observer != nullptr) {
    const wesv_msg_record record{
        svc->object, svc->cookie, client->handle, client->cookie, static_cast<uint8_t>(msg_type),
        msg_id,      payload,     payload_len,    txn_id};
    svc->record_observer(&record);
  } else if (svc->observer != nullptr) {
    svc->observer(svc->object, msg_type, msg_id, payload, payload_len, txn_id);
  }
}

}  // namespace tp::wesv
namespace {

// A message built behind its header in one heap buffer.
struct Message {
  uint8_t* bytes = nullptr;
  uint32_t payload_len = 0;

  ~Message() { std::free(bytes); }
};

// Encodes (|encode| 1) or copies the payload of a response (type 1) or
// indication (type 2) behind its header.
uint32_t build(const wesv_service* svc, uint32_t type, uint16_t txn_id, uint16_t msg_id,
               const void* data, uint32_t len, uint32_t encode, Message* msg) {
  uint32_t result = WESV_SUCCESS;
  const uint32_t max_len = max_payload_len(svc, type, msg_id, data, len, encode, &result);
  if (result != WESV_SUCCESS) return result;
  msg->bytes = static_cast<uint8_t*>(std::malloc(WEX_HEADER_LEN + max_len));
  if (msg->bytes == nullptr) return WESV_ERR_NO_MEMORY;
  if (encode != 0) {
    if (wex_idl_encode_msg(svc->object, type, msg_id, data, len, msg->bytes + WEX_HEADER_LEN,
                           max_len, &msg->payload_len) != 0) {
      return WESV_ERR_ENCODE;
    }
  } else if (len != 0) {
    std::memcpy(msg->bytes + WEX_HEADER_LEN, data, len);
    msg->payload_len = len;
  }
  wex_header_store(msg->bytes, wex_msg_header{wex_control_for_type(type), txn_id, msg_id,
                                              static_cast<uint16_t>(msg->payload_len)});
  return WESV_SUCCESS;
}

}  // namespace

uint32_t wesv_send_message(const wesv_service* svc, const wesv_client* client, uint32_t type,
                           uint16_t txn_id, uint16_t msg_id, const void* data, uint32_t len,
                           uint32_t encode, wesv_txn_handle retire) {
  Message msg;
  const uint32_t built = build(svc, type, txn_id, msg_id, data, len, encode, &msg);
  if (built != WESV_SUCCESS) return built;
  if (retire != 0) tp::wesv::retire_txn_locked(retire, &txn_id);
  tp::wesv::observe(svc, client, type, msg_id, msg.bytes + WEX_HEADER_LEN, msg.payload_len, txn_id);
  // Responses go without limit flags: limits never refuse them.
  uint32_t flags = 0;
  if (type == WEX_IDL_INDICATION) {
    flags = WESV_SEND_MSG_LIMIT;
    if (svc->xport_options.max_q_bytes != 0) flags |= WESV_SEND_BYTE_LIMIT;
  }
  const wesv_xport_handle* xport = client->xport;
  return xport->ops->send(xport->xport, client->addr, msg.bytes, WEX_HEADER_LEN + msg.payload_len,
                          flags, 0);
}

uint32_t wesv_send_response_ex(wesv_txn_handle txn, uint32_t msg_id, const void* data, uint32_t len,
                               uint32_t encode) {
  if (len == 0 || data == nullptr) return WESV_ERR_BAD_ARG;
  Lock lock(&wesv_g.txn_lock);
  const wesv_txn* record = tp::wesv::find_txn_locked(txn);
  if (record == nullptr || msg_id != record->msg_id) return WESV_ERR_UNKNOWN;
  const wesv_client* client = record->client;
  const wesv_service* svc = client->service;
  if (svc == nullptr || client->xport == nullptr) return WESV_ERR_UNKNOWN;
  return wesv_send_message(svc, client, WEX_IDL_RESPONSE, record->txn_id,
                           static_cast<uint16_t>(msg_id), data, len, encode, txn);
}

uint32_t wesv_send_response(wesv_txn_handle txn, uint32_t msg_id, const void* data, uint32_t len) {
  return wesv_send_response_ex(txn, msg_id, data, len, 1);
}

uint32_t wesv_send_indication_ex(wesv_client_handle client, uint32_t msg_id, const void* data,
                                 uint32_t len, uint32_t encode) {
  if (msg_id > 0xFFFF) return WESV_ERR_BAD_ARG;
  Lock lock(&wesv_g.client_lock);
  wesv_client* record =
      wesv_g.clients.find([&](const wesv_client* c) { return c->handle == client; });
  if (record == nullptr || record->service == nullptr || record->xport == nullptr) {
    return WESV_ERR_UNKNOWN;
  }
  const uint16_t ind_id = record->next_ind_id;
  const uint32_t result = wesv_send_message(record->service, record, WEX_IDL_INDICATION, ind_id,
                                            static_cast<uint16_t>(msg_id), data, len, encode, 0);
  if (result == WESV_SUCCESS) record->next_ind_id = ind_id == 0xFFFF ? 1 : ind_id + 1;
  return result;
}

uint32_t wesv_send_indication(wesv_client_handle client, uint32_t msg_id, const void* data,
                              uint32_t len) {
  return wesv_send_indication_ex(client, msg_id, data, len, 1);
}
