// The locator client's connection: the task "sr_retry_task" that connects
// to the service locator, announces it, and reconnects after each loss.
#include "base/fatal.h"
#include "health/servreg/servreg_locator_internal.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/tms_log.h"
#include "runcontrol/runcontrol.h"

// Keeps a client of the service locator connected for as long as its task runs. The task connects,
// stores the client handle, announces the locator and then sleeps on a signal; when the error
// callback sets the connection-lost bit, the task releases the client and starts again. The
// callbacks run on the router reader's thread and leave the release to the task, so one thread
// owns the client's lifetime. Other threads see the connection through two atomics, the client
// handle and the state.
ERR_FATAL_SOURCE("servreg_locator")

using tp::tms::Log;

std::atomic<wex_client_handle> tp::servreg::locator_client{0};

namespace {

using tp::servreg::kLocatorConnectionLost;
using tp::servreg::locator_client;

// Tells the domain that the locator is reachable: the callbacks on the
// event's name run, then its waiters wake.
void announce_locator() {
  // Runs once per connection, so a callback that stays registered is called again after a
  // reconnect.
  rce_handle_type* event = rcevt_create_name(SERVREG_LOC_INIT_EVENT);
  if (event == nullptr) ERR_FATAL("In servreg_locator_init() rcevt_create_name() failed");
  if (rcevt_signal_handle(event) == nullptr) {
    ERR_FATAL("In servreg_locator_init() rcevt_signal_name() failed");
  }
}

void release_client(wex_client_handle client) {
  if (const int32_t rc = wecl_release(client); rc != 0) {
    ERR_FATAL("Failed to release handle :%d", rc);
  }
}

// Connects and announces the locator; false when the task must end.
bool connect() {
  const wex_idl_service_object* service =
      servloc_get_service_object(SERVLOC_IDL_MAJOR, SERVLOC_IDL_MINOR, SERVLOC_LIB_VERSION);
  if (service == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E178, "ERR:Failed to get Service locator service object");
    return false;
  }
  wex_os_params params{};
  wex_os_params_default(&params);
  wex_client_handle client = 0;
  if (const int32_t rc = wecl_connect_wait(service, SERVLOC_INSTANCE, servloc_wex_ind_cb, nullptr,
                                           &params, 0, &client);
      rc != 0) {
    TMS_LINE(Log::kRuntime, 0xF800E180, "ERR:Failed to connect to Service locator server %d", rc);
    return false;
  }
  // Without this callback a lost server would never set the signal and the task would sleep on a
  // dead client. So a failure here gives the client back and ends the task.
  if (const int32_t rc = wecl_set_error_cb(client, servloc_wex_error_cb, nullptr); rc != 0) {
    TMS_LINE(Log::kRuntime, 0xF800C0B8, "Failed to register callback :%d", rc);
    release_client(client);
    TMS_LINE(Log::kRuntime, 0xF800C0C0, "Released handle");
    return false;
  }
  // Stored before the announcement, so code that the announcement runs finds the client. The state
  // follows afterwards: on a first connection those callbacks still read SERVREG_UNINIT.
  locator_client = client;
  TMS_LINE(Log::kRuntime, 0xF800C0C8, "Registered callback");
  announce_locator();
  servreg_loc_state = SERVREG_UP;
  TMS_LINE(Log::kRuntime, 0xF800C0D0, "Connected to ORLA Service Locator Server");
  return true;
}

// Waits until the server is lost, then lets the client go.
void await_loss() {
  const uint32_t bits =
      velo_signal_wait(&servreg_loc_signal, kLocatorConnectionLost, VELO_SIGNAL_ANY);
  if ((bits & kLocatorConnectionLost) == 0) return;
  // Cleared before the release and the next connect, so that a loss reported for the next client
  // is not wiped out with this one.
  velo_signal_clear(&servreg_loc_signal, kLocatorConnectionLost);
  if (const wex_client_handle client = locator_client; client != 0) {
    release_client(client);
    TMS_LINE(Log::kRuntime, 0xF800C0A8, "Released handle");
    // The handle is zeroed before the state changes, so whoever sees SERVREG_UNINIT after a loss
    // no longer finds the released client.
    locator_client = 0;
    servreg_loc_state = SERVREG_UNINIT;
  }
}

}  // namespace

void servreg_loc_retry_task(void* /*unused*/) {
  TMS_LINE(Log::kRuntime, 0xF800C0A0, "Attempting ORLA Service Locator Server connection");
  for (;;) {
    // True when await_loss came back without releasing anything; connecting again would then
    // overwrite a live client handle.
    if (servreg_loc_state == SERVREG_UP) {
      TMS_LINE(Log::kRuntime, 0xF800C0B0, "Connected to Service locator server already");
    } else if (!connect()) {
      velo_thread_exit(1);
    }
    await_loss();
  }
}

void servloc_wex_error_cb(wex_client_handle /*client*/, int32_t error, void* /*data*/) {
  TMS_LINE(Log::kRuntime, 0xF800C090, "servloc_wex_error_cb, error :%d", error);
  // Just wakes the task. The bit stays set until the task clears it, so a loss reported before the
  // task begins to wait is not missed.
  velo_signal_set(&servreg_loc_signal, kLocatorConnectionLost);
}

void servloc_wex_ind_cb(wex_client_handle client, uint32_t msg_id, const void* payload,
                        uint32_t len, void* /*data*/) {
  TMS_LINE(Log::kRuntime, 0xF800C0D8, "Request: client_handle: %d, msg_id: %d, response_time: 0x%x",
           client, msg_id, 0U);
  const wex_idl_service_object* service =
      servloc_get_service_object(SERVLOC_IDL_MAJOR, SERVLOC_IDL_MINOR, SERVLOC_LIB_VERSION);
  uint32_t struct_len = 0;
  // The size of the decoded structure depends on the message id, so it is looked up before the
  // buffer is allocated; an id the service object does not know ends here.
  if (const int32_t rc = wex_idl_get_msg_struct_len(service, WEX_IDL_INDICATION, msg_id,
                                                    &struct_len);
      rc != 0) {
    TMS_LINE(Log::kRuntime, 0xF800E188, "ERR:WEX get error: %d", rc);
    return;
  }
  void* indication = brimheap_calloc(1, struct_len);
  if (indication == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E190, "ERR:Indication buff allocation failed");
    return;
  }
  if (const int32_t rc = wecl_decode(client, WEX_IDL_INDICATION, msg_id, payload, len, indication,
                                     struct_len);
      rc != 0) {
    // No return here: the buffer must still be freed below.
    TMS_LINE(Log::kRuntime, 0xF800E198, "ERR:WEX decode error: %d", rc);
  }
  brimheap_free(indication);
}

uint32_t servreg_loc_get_state() {
  // Read once, so the value recorded in the debug ring and the value returned agree even if the
  // task changes the state in between.
  const uint32_t state = servreg_loc_state;
  tp::servreg::debug(SR_DBG_LOC_GET_STATE, velo_thread_get_id(), state);
  return state;
}
