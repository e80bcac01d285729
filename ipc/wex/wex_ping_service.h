// The wex ping service (service 15): answers a ping with "pong", echoes up
// to 8192 (0x21) or 65000 (0x22) bytes, and sends bursts of indications
// (0x23 -> 0x24) that pause while the client's queue is full and go on from
// the resume callback.  It runs on its own task "WEX_PING_SVC" and reads its
// instance id from the device tree (blob slot 1).
//
// Started once by wex_framework_init(); the rest is for the service
// framework and for tests.
#pragma once

#include <cstdint>

#include "ipc/wesv/wesv.h"
#include "ipc/wex/wex_ping_service_object.h"

inline constexpr char WEX_PING_ERR_LOG_NAME[] = "WEX_PING_ERR_LOG";
inline constexpr uint32_t WEX_PING_ERR_LOG_SIZE = 1024;
inline constexpr uint32_t WEX_PING_TASK_PRIORITY = 240;
inline constexpr uint32_t WEX_PING_TASK_STACK_SIZE = 2048;
inline constexpr uint32_t WEX_PING_WAKE_MASK = 0x10000;
inline constexpr uint32_t WEX_PING_DEFAULT_INSTANCE = 6;
inline constexpr char WEX_PING_CONFIG_PATH[] =
    "/sw/core/mproc/wex/wesv/wex_wesv_ping_server_config";
inline constexpr uint32_t WEX_PING_CONFIG_SLOT = 1;
// Indications of a burst request without TLV 0x10, and their size without 0x11.
inline constexpr uint16_t WEX_PING_DEFAULT_BURST_COUNT = 10;
inline constexpr uint16_t WEX_PING_DEFAULT_BURST_SIZE = 32;

// One client of the service (its cookie); the burst fields are zero while
// no burst is pending.
struct wex_ping_client {
  wesv_client_handle client;
  wesv_txn_handle txn;       // the pending burst request
  uint16_t msg_id;           // its message id; 0: no burst pending
  wex_ping_ind_req request;  // a copy of it
  wex_ping_data_ind* ind;    // the indication being sent
  uint32_t count;            // indications to send
  uint32_t sent;
};

// Creates the ring log once and starts the task "WEX_PING_SVC".  Start-up.
void wex_ping_service_start();
// The task's body: configuration, registration, then serving for ever.
void wex_ping_service_task(void* param);
// Registers the service with instance |instance_id|.  Returns the service
// handle, or 0 when the registration failed.
wesv_service_handle wex_ping_service_register(const wex_os_params* os_params, uint32_t instance_id);

uint32_t wex_ping_connect_cb(wesv_client_handle client, void* service_cookie, void** cookie);
void wex_ping_disconnect_cb(void* cookie, void* service_cookie);
void wex_ping_resume_cb(wesv_client_handle client, void* cookie, void* service_cookie);

uint32_t wex_ping_handle_ping(void* cookie, wesv_txn_handle txn, uint16_t msg_id,
                              const void* request, uint32_t len, void* service_cookie);
uint32_t wex_ping_handle_data(void* cookie, wesv_txn_handle txn, uint16_t msg_id,
                              const void* request, uint32_t len, void* service_cookie);
uint32_t wex_ping_handle_large_data(void* cookie, wesv_txn_handle txn, uint16_t msg_id,
                                    const void* request, uint32_t len, void* service_cookie);
uint32_t wex_ping_handle_ind_request(void* cookie, wesv_txn_handle txn, uint16_t msg_id,
                                     const void* request, uint32_t len, void* service_cookie);
// Sends the response of a new burst request, then its indications until
// the client's queue is full (2: the resume callback goes on) or all were
// sent.  Returns 0, 1 (no record, or the response could not be sent), 2 no
// memory, 3 no burst pending.
uint32_t wex_ping_send_ind_burst(wex_ping_client* record);
