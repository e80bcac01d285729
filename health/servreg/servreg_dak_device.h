// Internal to health/servreg/: the methods of "/dev/servnotif", one wrapper
// each.  A name goes with its length + 1; the buffers the root writes names
// into are SERVREG_DAK_NAME_SIZE bytes, and a wrapper ends the name at the
// last byte whatever the root wrote.  Each wrapper answers -1 when the
// driver's answer is negative and 0 otherwise.
#pragma once

#include <cstdint>

inline constexpr uint32_t SERVREG_DAK_NAME_SIZE = 64;

// Work bits of servreg_dak_wait_event.
inline constexpr uint32_t SERVREG_DAK_REMOTE_STATE_CHANGE = 0x1;
inline constexpr uint32_t SERVREG_DAK_NEW_ROOT_CLIENT = 0x2;
inline constexpr uint32_t SERVREG_DAK_ROOT_ACK = 0x4;
inline constexpr uint32_t SERVREG_DAK_DELETED_ROOT_CLIENT = 0x8;
inline constexpr uint32_t SERVREG_DAK_FREED_HANDLE = 0x10;

enum : uint32_t {
  SERVREG_DAK_METHOD_WAIT_EVENT = 256,
  SERVREG_DAK_METHOD_REG_REMOTE,
  SERVREG_DAK_METHOD_DEREG_REMOTE,
  SERVREG_DAK_METHOD_FREE_REMOTE_HANDLE,
  SERVREG_DAK_METHOD_REMOTE_ACK,
  SERVREG_DAK_METHOD_GET_REMOTE_STATE,
  SERVREG_DAK_METHOD_WEX_ENTRY,
  SERVREG_DAK_METHOD_GET_NEW_ROOT_CLIENT,
  SERVREG_DAK_METHOD_SEND_STATE,
  SERVREG_DAK_METHOD_SEND_ROOT_CLIENT_STATE,
  SERVREG_DAK_METHOD_NEXT_ROOT_CLIENT,
  SERVREG_DAK_METHOD_GET_ACK,
  SERVREG_DAK_METHOD_GET_DELETED_ROOT_CLIENT,
  SERVREG_DAK_METHOD_GET_FREED_HANDLE,
};

// The device handle; negative until servreg_dak_init.
extern int32_t servreg_dak_handle;

// Blocks until the root has work; its bits go to *bits.
int32_t servreg_dak_wait_event(uint32_t* bits);
int32_t servreg_dak_reg_remote(const char* name, uint32_t length, uint32_t* id, uint32_t* state,
                               int32_t* transaction_id);
int32_t servreg_dak_dereg_remote(const char* name, uint32_t length);
int32_t servreg_dak_free_remote_handle(const char* name, uint32_t length);
int32_t servreg_dak_remote_ack(const char* name, uint32_t length, int32_t transaction_id);
int32_t servreg_dak_get_remote_state(uint32_t* id, uint32_t* state, int32_t* transaction_id);
int32_t servreg_dak_wex_entry(const char* name, uint32_t length, uint32_t word);
int32_t servreg_dak_get_new_root_client(char* name, uint32_t* id);
int32_t servreg_dak_send_state(uint32_t id, uint32_t state);
int32_t servreg_dak_send_root_client_state(uint32_t state, int32_t transaction_id, uint32_t id);
// The next root client known at start-up; *id 0: none left.
int32_t servreg_dak_next_root_client(uint32_t* id, char* name);
int32_t servreg_dak_get_ack(char* name, int32_t* transaction_id);
int32_t servreg_dak_get_deleted_root_client(char* name);
int32_t servreg_dak_get_freed_handle(char* name);
