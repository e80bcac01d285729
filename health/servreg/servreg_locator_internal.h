// Internal to health/servreg/: the locator client's state, shared by the
// connection task and the domain lists.
#pragma once

#include <atomic>
#include <cstdint>

#include "health/servreg/servreg_locator.h"
#include "platform/velo.h"

// Locator debug-ring entry ids of the domain lists.
enum : uint8_t {
  SR_LOC_DBG_DL_REQUEST = 0x45,
  SR_LOC_DBG_DL_RESPONSE = 0x4A,
};
// Monitor debug-ring entry of servreg_loc_get_state.
inline constexpr uint8_t SR_DBG_LOC_GET_STATE = 0x5E;

namespace tp::servreg {

// The locator's client; 0 while not connected.  Set and cleared by the
// retry task.
extern std::atomic<wex_client_handle> locator_client;
// Bit of servreg_loc_signal: the server went away.
inline constexpr uint32_t kLocatorConnectionLost = 0x2;

// Frees the entries of |handle| and empties its list.  Caller holds the
// locator lock.
void free_domain_entries(servreg_dl_handle* handle);

// Holds the locator lock for a scope.
struct LocatorLock : tp::VeloRLock {
  LocatorLock() : tp::VeloRLock(&servreg_loc_lock) {}
};

}  // namespace tp::servreg
