// The wex ping service: its task, registration, callbacks and handlers.
#include "ipc/wex/wex_ping_service.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/core.h"
#include "devaccess/devaccess.h"
#include "tasks/tasks.h"

namespace {

// Runs a small echo and indication service on its own task. The start function creates the error
// log and the task; the task reads its instance id, registers the service and then handles events
// each time its signal wakes it. Each client gets a heap record at connect, which comes back as
// the cookie of later callbacks and holds at most one indication burst. A burst starts in the
// request handler, stops when the framework reports its limit, and goes on from the resume
// callback until the count is reached or a send fails.
constinit ULogHandle* g_err_log = nullptr;
// Set before the log is created, so a failed creation is not tried again.
constinit bool g_log_made = false;
pax_tcb_type g_task_tcb;
alignas(8) uint8_t g_task_stack[WEX_PING_TASK_STACK_SIZE];

// The format's argument types are non-deduced: Args comes from the arguments alone and the format
// string then converts to match.
template <typename... Args>
void log_line(tp::ulog::Format<std::type_identity_t<Args>...> format, const Args&... args) {
  if (g_err_log != nullptr) ULog_RealTimePrintf(g_err_log, format, args...);
}

// Reads the instance id; the first failure is logged and ends the reading,
// leaving what was not read at its default.
uint32_t read_instance_id() {
  uint32_t service_id = WEX_PING_SERVICE_ID;
  uint32_t instance_id = WEX_PING_DEFAULT_INSTANCE;
  const void* blob = nullptr;
  fdt_node_handle node{};
  // Each step needs what the one before it produced. A failure to read service_id therefore also
  // skips instance_id, and the default instance is registered.
  if (fdt_get_blob_handle(&blob, WEX_PING_CONFIG_SLOT) != 0) {
    log_line("WESV PING SERVICE Error -- failed fdt_get_blob_handle");
  } else if (fdt_get_node_handle(&node, blob, WEX_PING_CONFIG_PATH) != 0) {
    log_line("WESV PING SERVICE Error -- failed fdt_get_node_handle.");
  } else if (fdt_get_uint32_prop(&node, "service_id", &service_id) != 0) {
    log_line("WESV PING SERVICE Error -- failed fdt_get_uint32_prop");
  } else if (fdt_get_uint32_prop(&node, "instance_id", &instance_id) != 0) {
    log_line("WESV PING INSTANCE Error -- failed fdt_get_uint32_prop");
  }
  return instance_id;
}

// Echoes |req|'s data (up to |Max| bytes) in a response of type |Resp|.
template <typename Req, typename Resp, uint32_t Max>
uint32_t echo(wesv_txn_handle txn, uint16_t msg_id, const void* request, uint32_t len) {
  if (request == nullptr || len == 0) return WESV_RESULT_INTERNAL;
  const auto* req = static_cast<const Req*>(request);
  // Zeroed heap memory: fields not set below go out as zero, and the structure takes no room on
  // the task's stack.
  auto* resp = static_cast<Resp*>(std::calloc(1, sizeof(Resp)));
  if (resp == nullptr) return WESV_RESULT_NO_MEMORY;
  resp->data_valid = 1;
  resp->data_len = req->data_len;
  // A length of 0 or above Max copies nothing, so the copy stays inside the response's array.
  if (req->data_len >= 1 && req->data_len <= Max) std::memcpy(resp->data, req->data, req->data_len);
  const uint32_t sent = wesv_send_response(txn, msg_id, resp, sizeof(Resp));
  std::free(resp);
  return sent == WESV_SUCCESS ? WESV_RESULT_OK : WESV_RESULT_INTERNAL;
}

// Ends the burst: its indication is freed and everything behind the client
// handle cleared.
void end_burst(wex_ping_client* record) {
  std::free(record->ind);
  // Saved first because the reset below wipes the whole record, including msg_id, whose zero marks
  // the client as free for another burst.
  const wesv_client_handle client = record->client;
  *record = wex_ping_client{};
  record->client = client;
}

// Static storage, so the pointer given in the registration options stays valid after the
// registering function returns.
constexpr wesv_handler_entry kHandlers[] = {
    {WEX_PING_MSG_PING, 1, wex_ping_handle_ping},
    {WEX_PING_MSG_DATA, 1, wex_ping_handle_data},
    {WEX_PING_MSG_LARGE_DATA, 1, wex_ping_handle_large_data},
    {WEX_PING_MSG_IND_REQUEST, 1, wex_ping_handle_ind_request},
};

}  // namespace

void wex_ping_service_start() {
  if (!g_log_made) {
    g_log_made = true;
    ULogHandle* log = nullptr;
    const int32_t rc = ULogCore_Create(&log, WEX_PING_ERR_LOG_NAME, WEX_PING_ERR_LOG_SIZE,
                                       ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2);
    // A log that already exists counts as success. On other errors the handle stays null and
    // log_line drops its messages.
    if (rc == 0 || rc == ULOG_ERR_ALREADYCREATED) g_err_log = log;
  }
  pax_task_attr_type attr;
  pax_task_attr_init(&attr);
  pax_task_attr_set_stack_addr(&attr, g_task_stack);
  pax_task_attr_set_stack_size(&attr, sizeof g_task_stack);
  pax_task_attr_set_prio(&attr, WEX_PING_TASK_PRIORITY);
  pax_task_attr_set_name(&attr, "WEX_PING_SVC");
  pax_task_attr_set_entry(&attr, wex_ping_service_task, nullptr);
  pax_def_task(&g_task_tcb, &attr);
}

void wex_ping_service_task(void*) {
  const uint32_t instance_id = read_instance_id();
  // Built inside the task because pax_self() must name the task that waits below. The loop never
  // ends, so the structure outlives each use of its address.
  const wex_os_params params{pax_self(), nullptr, WEX_PING_WAKE_MASK, 0};
  log_line("WESV PING SERVICE starting with instance id %d", instance_id);
  const wesv_service_handle service = wex_ping_service_register(&params, instance_id);
  for (;;) {
    pax_wait(WEX_PING_WAKE_MASK);
    // Cleared before the events are handled: a signal raised during handling stays set and makes
    // the next wait return at once.
    pax_clear_sigs(pax_self(), WEX_PING_WAKE_MASK);
    // With no service registered the task keeps waiting and clearing its signal, but handles
    // nothing.
    if (service != 0) wesv_handle_event(service, &params);
  }
}

wesv_service_handle wex_ping_service_register(const wex_os_params* os_params,
                                              uint32_t instance_id) {
  wex_svc_options options{};
  // Each flag goes with an option filled in below: the instance id, the resume callback and the
  // handler table.
  options.flags = WEX_SVC_OPT_INSTANCE | WEX_SVC_OPT_RESUME | WEX_SVC_OPT_HANDLERS;
  options.instance_id = instance_id;
  options.resume = wex_ping_resume_cb;
  options.handlers = kHandlers;
  options.handler_count = std::size(kHandlers);
  // The task loop takes 0 as no service.
  wesv_service_handle handle = 0;
  wesv_register_service(wex_ping_get_service_object(1, 7, 6), wex_ping_connect_cb,
                        wex_ping_disconnect_cb, nullptr, nullptr, os_params, &options, &handle);
  return handle;
}

uint32_t wex_ping_connect_cb(wesv_client_handle client, void*, void** cookie) {
  auto* record = static_cast<wex_ping_client*>(std::calloc(1, sizeof(wex_ping_client)));
  // Without a record the client is not accepted, and the cookie is left unset.
  if (record == nullptr) return WESV_ERR_GONE;
  record->client = client;
  *cookie = record;
  return WESV_CONNECT_ACCEPT;
}

void wex_ping_disconnect_cb(void* cookie, void*) {
  auto* record = static_cast<wex_ping_client*>(cookie);
  if (record == nullptr) return;
  std::free(record->ind);  // a pending burst's indication goes with its client
  std::free(record);
}

void wex_ping_resume_cb(wesv_client_handle, void* cookie, void*) {
  auto* record = static_cast<wex_ping_client*>(cookie);
  // The count is non-zero only while a burst is unfinished, so a resume for an idle client does
  // nothing.
  if (record != nullptr && record->count >= 1) wex_ping_send_ind_burst(record);
}

uint32_t wex_ping_handle_ping(void*, wesv_txn_handle txn, uint16_t msg_id, const void*, uint32_t,
                              void*) {
  wex_ping_ping_resp resp{};
  resp.pong_valid = 1;
  std::memcpy(resp.pong, "pong", sizeof resp.pong);
  return wesv_send_response(txn, msg_id, &resp, sizeof resp) == WESV_SUCCESS ? WESV_RESULT_OK
                                                                             : WESV_RESULT_INTERNAL;
}

uint32_t wex_ping_handle_data(void*, wesv_txn_handle txn, uint16_t msg_id, const void* request,
                              uint32_t len, void*) {
  return echo<wex_ping_data_req, wex_ping_data_resp, WEX_PING_DATA_MAX>(txn, msg_id, request, len);
}

uint32_t wex_ping_handle_large_data(void*, wesv_txn_handle txn, uint16_t msg_id,
                                    const void* request, uint32_t len, void*) {
  return echo<wex_ping_large_data_req, wex_ping_large_data_resp, WEX_PING_LARGE_DATA_MAX>(
      txn, msg_id, request, len);
}

uint32_t wex_ping_handle_ind_request(void* cookie, wesv_txn_handle txn, uint16_t msg_id,
                                     const void* request, uint32_t, void*) {
  auto* record = static_cast<wex_ping_client*>(cookie);
  if (request == nullptr || record == nullptr) return WESV_RESULT_INTERNAL;
  const auto* req = static_cast<const wex_ping_ind_req*>(request);
  // A second burst while one is pending would take over the first's state;
  // it is refused and the first goes on.
  if (record->msg_id != 0) return WESV_RESULT_INTERNAL;
  // Larger indications could not be encoded after the response was sent.
  if (req->ind_size_valid != 0 && req->ind_size > WEX_PING_DATA_MAX) return WESV_RESULT_INTERNAL;
  // The request is copied into the record so that the burst function needs nothing but the record,
  // whether called from here or on resume.
  record->request = *req;
  record->txn = txn;
  // A non-zero id marks the burst as pending until end_burst clears it.
  record->msg_id = msg_id;
  return wex_ping_send_ind_burst(record);
}

uint32_t wex_ping_send_ind_burst(wex_ping_client* record) {
  if (record == nullptr) return 1;
  if (record->msg_id == 0) return 3;
  // No indication buffer yet means a new burst; a resumed one skips this block, so the response is
  // sent once. Allocating before responding lets a lack of memory still be reported as the
  // request's result.
  if (record->ind == nullptr) {
    record->ind = static_cast<wex_ping_data_ind*>(std::calloc(1, sizeof(wex_ping_data_ind)));
    if (record->ind == nullptr) {
      end_burst(record);  // answered with an error; the next request may try again
      return 2;
    }
    const wex_ping_ind_req& req = record->request;
    // An explicit count of 0 is kept: the response goes out, the loop sends nothing and the burst
    // ends.
    record->count = req.num_inds_valid != 0 ? req.num_inds : WEX_PING_DEFAULT_BURST_COUNT;
    // A given size was checked against WEX_PING_DATA_MAX by the handler. The data bytes themselves
    // stay zero from calloc.
    record->ind->data_len = req.ind_size_valid != 0 ? req.ind_size : WEX_PING_DEFAULT_BURST_SIZE;
    record->sent = 0;
    wex_ping_ind_resp resp{};
    // The response precedes the first indication. If it cannot be sent, the burst is dropped
    // before any indication.
    if (wesv_send_response(record->txn, record->msg_id, &resp, sizeof resp) != WESV_SUCCESS) {
      end_burst(record);
      return 1;
    }
  }
  // Continues from the stored position: with a count of 5 and the limit met after 3, sent stays 3
  // and the next resume sends the last 2.
  while (record->sent < record->count) {
    const uint32_t rc = wesv_send_indication(record->client, WEX_PING_MSG_DATA_IND, record->ind,
                                             sizeof *record->ind);
    // The record keeps its buffer, count and position here, which is what lets the resume callback
    // pick the burst up. The refused indication is not counted, so it is sent again.
    if (rc == WESV_ERR_LIMIT) return 0;
    if (rc != WESV_SUCCESS) break;  // the burst ends as if complete
    ++record->sent;
  }
  end_burst(record);
  return 0;
}
