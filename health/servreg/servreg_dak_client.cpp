// The notifier's device: the open and the method wrappers of
// "/dev/servnotif", and the wex table entries the locator asks for.
#include <cstring>

#include "base/fatal.h"
#include "base/servreg_localdb.h"
#include "health/servreg/servreg_dak.h"
#include "health/servreg/servreg_dak_device.h"
#include "health/tms_log.h"

// Keeps the one device handle and sends every request through it: each wrapper passes its method
// number and arguments to call, which folds the driver's answer into 0 or -1. Wrappers that
// receive a name from the root go through call_filling, which also ends the string.
// servreg_dak_init has to run first, since the handle is negative until then. The wrappers take no
// lock; the notifier's register, deregister, free and acknowledge calls hold theirs around them.
ERR_FATAL_SOURCE("servreg_dak_client")

using tp::tms::Log;

// Starts at -1 because 0 counts as an opened handle in the check after the open.
int32_t servreg_dak_handle = -1;

namespace {

// Every negative answer is a failure: the driver's own statuses are 0 or more.
int32_t answer(int result) {
  // The exact status is lost: -5 becomes -1 and 3 becomes 0, so callers can only test for failure.
  return result < 0 ? -1 : 0;
}

template <typename... Words>
int32_t call(uint32_t method, Words... words) {
  // The words reach the driver in the order given, and nothing here checks them against the
  // method.
  return answer(velo_dak_handle_invoke(servreg_dak_handle, method, words...));
}

// A method that fills a name buffer: the name ends inside it whatever the
// root wrote.
template <typename... Words>
int32_t call_filling(char* name, uint32_t method, Words... words) {
  const int32_t result = call(method, words...);
  // Runs after a failed call too, so the buffer must hold all 64 bytes in either case; a name
  // filling it loses its last character.
  name[SERVREG_DAK_NAME_SIZE - 1] = '\0';
  return result;
}

}  // namespace

void servreg_dak_init() {
  const auto* domain = static_cast<const char*>(servreg_localdb_info(SERVREG_LOCALDB_DOMAIN_NAME));
  // The length counts the terminator; a missing domain name goes as a null pointer with length 0.
  const size_t length = domain != nullptr ? std::strlen(domain) + 1 : 0;
  servreg_dak_handle = velo_dak_open(SERVREG_DAK_DEVICE_PATH, domain, length);
  if (servreg_dak_handle < 0) ERR_FATAL("SERVREG_DAK: user-pd servreg_dak_init failed");
}

void servreg_dak_create_wex_entry(const char* name, uint32_t word) {
  const uint32_t length = name != nullptr ? static_cast<uint32_t>(std::strlen(name)) + 1 : 0;
  // The caller gets no result, so the message is the only trace of a failure.
  if (servreg_dak_wex_entry(name, length, word) != 0) {
    TMS_LINE(Log::kRuntime, 0xF800E378, "ERR:Failed to create WEX table entry");
  }
}

int32_t servreg_dak_wait_event(uint32_t* bits) {
  // Blocks inside the driver, so a caller holding the notifier lock would shut out its other users
  // until the root has work.
  return call(SERVREG_DAK_METHOD_WAIT_EVENT, bits);
}

int32_t servreg_dak_reg_remote(const char* name, uint32_t length, uint32_t* id, uint32_t* state,
                               int32_t* transaction_id) {
  return call(SERVREG_DAK_METHOD_REG_REMOTE, name, length, id, state, transaction_id);
}

int32_t servreg_dak_dereg_remote(const char* name, uint32_t length) {
  return call(SERVREG_DAK_METHOD_DEREG_REMOTE, name, length);
}

int32_t servreg_dak_free_remote_handle(const char* name, uint32_t length) {
  return call(SERVREG_DAK_METHOD_FREE_REMOTE_HANDLE, name, length);
}

int32_t servreg_dak_remote_ack(const char* name, uint32_t length, int32_t transaction_id) {
  return call(SERVREG_DAK_METHOD_REMOTE_ACK, name, length, transaction_id);
}

int32_t servreg_dak_get_remote_state(uint32_t* id, uint32_t* state, int32_t* transaction_id) {
  return call(SERVREG_DAK_METHOD_GET_REMOTE_STATE, id, state, transaction_id);
}

int32_t servreg_dak_wex_entry(const char* name, uint32_t length, uint32_t word) {
  return call(SERVREG_DAK_METHOD_WEX_ENTRY, name, length, word);
}

int32_t servreg_dak_get_new_root_client(char* name, uint32_t* id) {
  return call_filling(name, SERVREG_DAK_METHOD_GET_NEW_ROOT_CLIENT, name, id);
}

int32_t servreg_dak_send_state(uint32_t id, uint32_t state) {
  return call(SERVREG_DAK_METHOD_SEND_STATE, id, state);
}

int32_t servreg_dak_send_root_client_state(uint32_t state, int32_t transaction_id, uint32_t id) {
  // The id comes last here but first in servreg_dak_send_state; both are plain integers, so a swap
  // would compile.
  return call(SERVREG_DAK_METHOD_SEND_ROOT_CLIENT_STATE, state, transaction_id, id);
}

int32_t servreg_dak_next_root_client(uint32_t* id, char* name) {
  // A result of 0 alone does not mean a client was delivered: the caller must also check *id.
  return call_filling(name, SERVREG_DAK_METHOD_NEXT_ROOT_CLIENT, id, name);
}

int32_t servreg_dak_get_ack(char* name, int32_t* transaction_id) {
  return call_filling(name, SERVREG_DAK_METHOD_GET_ACK, name, transaction_id);
}

int32_t servreg_dak_get_deleted_root_client(char* name) {
  return call_filling(name, SERVREG_DAK_METHOD_GET_DELETED_ROOT_CLIENT, name);
}

int32_t servreg_dak_get_freed_handle(char* name) {
  return call_filling(name, SERVREG_DAK_METHOD_GET_FREED_HANDLE, name);
}
