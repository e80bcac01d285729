// Service framework: one received request, from its header to its handler,
// and the error responses for requests that cannot be served.
//
// Every request gets at most one answer.  Once the handler (or a common or
// raw-request handler) has answered, its transaction is gone and an error
// result it returns afterwards is not answered again.  Messages that are
// themselves answers (responses, indications) are dropped, never answered:
// two services answering each other's error responses would do so for ever.
#include <cstdlib>
#include <iterator>

#include "ipc/wesv/wesv_internal.h"
#include "ipc/wex/wex_codec.h"
#include "ipc/wex/wex_service_object.h"

namespace {

using tp::wesv::Lock;

// Protocol error for a connect result, indexed by the result; above 9: 3.
constexpr uint16_t kConnectErrors[] = {0, 5, 3, 3, 3, 58, 58, 2, 3, 0};
static_assert(std::size(kConnectErrors) == 10);

// Protocol error for a service result, indexed by the result; above 5: 3.
constexpr uint16_t kHandlerErrors[] = {0, WEX_PERR_FAILED, WEX_PERR_NO_MEMORY, WEX_PERR_INTERNAL,
                                       WEX_PERR_NOT_SUPPORTED, WEX_PERR_INTERNAL};
static_assert(std::size(kHandlerErrors) == 6);

uint16_t connect_error(uint32_t result) {
  return result < std::size(kConnectErrors) ? kConnectErrors[result] : WEX_PERR_INTERNAL;
}

uint16_t handler_error(uint32_t result) {
  return result < std::size(kHandlerErrors) ? kHandlerErrors[result] : WEX_PERR_INTERNAL;
}

// Protocol error for a failed structure-size lookup or decode.  A check
// function's own code (1 to 255) goes to the client unchanged.
uint16_t decode_error(int32_t code) {
  switch (code) {
    case WEX_IDL_ERR_TOO_LONG:
      return WEX_PERR_ARG_TOO_LONG;
    case WEX_IDL_ERR_UNKNOWN_MSG:
      return WEX_PERR_INVALID_ID;
    case WEX_IDL_ERR_DUPLICATE_TLV:
    case WEX_IDL_ERR_MALFORMED:
      return WEX_PERR_MALFORMED_MSG;
    case WEX_IDL_ERR_MISSING_TLV:
      return WEX_PERR_MISSING_ARG;
    default:
      return code > 0 ? static_cast<uint16_t>(code) : WEX_PERR_ENCODING;
  }
}

struct Request {
  wesv_xport_handle* xport;
  const void* addr;
  wesv_client* client;
  wex_msg_header hdr;
  const uint8_t* payload;  // null when the payload is empty
  uint32_t payload_len;
  wesv_txn_handle txn;
};

// The request structure a handler gets: decoded (and owned here) or raw.
struct Body {
  const void* data = nullptr;
  uint32_t len = 0;
  void* owned = nullptr;

  ~Body() { std::free(owned); }
};

// Retires the request's transaction and answers with |error|, unless the
// transaction has been answered already.
void answer_error(const Request& req, uint16_t error) {
  uint16_t txn_id = 0;
  {
    Lock lock(&wesv_g.txn_lock);
    if (!tp::wesv::retire_txn_locked(req.txn, &txn_id)) return;
  }
  wesv_send_error_response(req.xport, req.addr, req.hdr.msg_id, txn_id, error);
}

void answer_early(const Request& req, uint16_t error) {
  wesv_send_error_response(req.xport, req.addr, req.hdr.msg_id, req.hdr.txn_id, error);
}

const wesv_handler_entry* find_handler(const wesv_service* svc, uint16_t msg_id) {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(svc->handler_count) - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const uint16_t id = svc->handlers[mid].msg_id;
    if (id == msg_id) return &svc->handlers[mid];
    if (id > msg_id) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return nullptr;
}

// Decodes the request into a structure of its size.  Returns 0 or the
// protocol error to answer with.
uint16_t decode_request(const wesv_service* svc, const Request& req, Body* body) {
  uint32_t size = 0;
  const int32_t found =
      wex_idl_get_msg_struct_len(svc->object, WEX_IDL_REQUEST, req.hdr.msg_id, &size);
  if (found != 0) return decode_error(found);
  if (size == 0) return 0;
  body->owned = std::calloc(1, size);
  if (body->owned == nullptr) return WEX_PERR_NO_MEMORY;
  const int32_t decoded = wex_idl_decode_msg(svc->object, WEX_IDL_REQUEST, req.hdr.msg_id,
                                             req.payload, req.payload_len, body->owned, size);
  if (decoded != 0) return decode_error(decoded);
  body->data = body->owned;
  body->len = size;
  return 0;
}

// Steps from the raw-request callback to the handler's result.
void serve(const Request& req) {
  const wesv_service* svc = req.client->service;
  void* const cookie = req.client->cookie;
  const uint16_t msg_id = req.hdr.msg_id;
  if (svc->raw_request != nullptr) {
    const uint32_t raw = svc->raw_request(cookie, req.txn, msg_id, req.payload, req.payload_len,
                                          svc->cookie);
    if (raw == WESV_RESULT_HANDLED) return;
    if (raw != WESV_RESULT_OK) return answer_error(req, WEX_PERR_NOT_SUPPORTED);
  }
  const wesv_handler_entry* entry = svc->handlers != nullptr ? find_handler(svc, msg_id) : nullptr;
  const wex_common_handler_fn common =
      entry == nullptr && msg_id < 32 ? tp::wesv::find_common_handler(msg_id) : nullptr;
  if (svc->handlers != nullptr && entry == nullptr && common == nullptr) {
    return answer_error(req, WEX_PERR_NOT_SUPPORTED);
  }

  Body body;
  if (entry == nullptr || entry->decode != 0) {
    const uint16_t error = decode_request(svc, req, &body);
    if (error != 0) return answer_error(req, error);
  } else {
    body.data = req.payload;
    body.len = req.payload_len;
  }

  if (common != nullptr) {
    const uint32_t instance_id = (svc->instance_word >> 8) & 0xFF;
    if (common(svc->object, instance_id, msg_id, req.txn, body.data, body.len, req.client) == 0) {
      return;
    }
    if (svc->handlers != nullptr) return answer_error(req, WEX_PERR_NOT_SUPPORTED);
  }
  const wesv_request_cb handler = entry != nullptr ? entry->handler : svc->process_request;
  const uint32_t result = handler(cookie, req.txn, msg_id, body.data, body.len, svc->cookie);
  if (result != WESV_RESULT_OK) answer_error(req, handler_error(result));
}

// The client that sent the request, connected on its first request.
// Returns false when the request has been answered or deferred (*|result|).
bool find_or_connect(const Request& req, wesv_client** client, uint32_t* result) {
  {
    Lock lock(&wesv_g.client_lock);
    *client = tp::wesv::find_client_locked(req.xport, req.addr);
  }
  if (*client != nullptr) return true;
  const uint32_t connected = wesv_connect_client(req.xport, req.addr);
  if (connected != WESV_SUCCESS) {
    answer_early(req, connect_error(connected));
    return false;
  }
  if (req.xport->service->deferred_connect != 0) {
    *result = WESV_DEFERRED;
    return false;
  }
  {
    Lock lock(&wesv_g.client_lock);
    *client = tp::wesv::find_client_locked(req.xport, req.addr);
  }
  if (*client == nullptr) answer_early(req, WEX_PERR_INTERNAL);
  return *client != nullptr;
}

}  // namespace

uint32_t wesv_handle_request(wesv_xport_handle* handle, const void* addr, const void* msg,
                             uint32_t len) {
  Request req{handle, addr, nullptr, {}, nullptr, 0, 0};
  if (handle == nullptr || addr == nullptr || handle->service == nullptr ||
      !wex_header_parse(msg, len, &req.hdr)) {
    return WESV_ERR_INTERNAL;
  }
  if (req.hdr.control == WEX_CONTROL_RESPONSE || req.hdr.control == WEX_CONTROL_INDICATION) {
    return WESV_ERR_INTERNAL;
  }
  if (req.hdr.control != WEX_CONTROL_REQUEST) {
    answer_early(req, WEX_PERR_MALFORMED_MSG);
    return WESV_SUCCESS;
  }
  req.payload_len = len - WEX_HEADER_LEN;
  // Peers know a length that disagrees with the bytes received as error 2.
  if (req.hdr.payload_len != req.payload_len) {
    answer_early(req, WEX_PERR_NO_MEMORY);
    return WESV_SUCCESS;
  }
  if (req.payload_len != 0) req.payload = static_cast<const uint8_t*>(msg) + WEX_HEADER_LEN;

  uint32_t result = WESV_SUCCESS;
  if (!find_or_connect(req, &req.client, &result)) return result;
  req.txn = tp::wesv::take_txn(req.client, req.hdr.txn_id, req.hdr.msg_id);
  if (req.txn == 0) {
    answer_early(req, WEX_PERR_NO_MEMORY);
    return WESV_SUCCESS;
  }
  tp::wesv::observe(req.client->service, req.client, WEX_IDL_REQUEST, req.hdr.msg_id, req.payload,
                    req.payload_len, req.hdr.txn_id);
  serve(req);
  return WESV_SUCCESS;
}

uint32_t wesv_reject_request(wesv_xport_handle* handle, const void* addr, const void* msg,
                             uint32_t len, uint32_t connect_result) {
  Request req{handle, addr, nullptr, {}, nullptr, 0, 0};
  if (handle == nullptr || addr == nullptr || !wex_header_parse(msg, len, &req.hdr)) {
    return WESV_ERR_INTERNAL;
  }
  answer_early(req, connect_error(connect_result));
  return WESV_SUCCESS;
}

uint32_t wesv_send_error_response(wesv_xport_handle* handle, const void* addr, uint16_t msg_id,
                                  uint16_t txn_id, uint16_t error) {
  uint8_t msg[WEX_HEADER_LEN + WEX_RESULT_TLV_LEN];
  wex_header_store(msg, wex_msg_header{WEX_CONTROL_RESPONSE, txn_id, msg_id, WEX_RESULT_TLV_LEN});
  wex_idl_encode_result_tlv(1, error, msg + WEX_HEADER_LEN, WEX_RESULT_TLV_LEN);
  return handle->ops->send(handle->xport, addr, msg, sizeof msg, 0, 0);
}
