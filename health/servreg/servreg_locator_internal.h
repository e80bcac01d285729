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

struct Locator {
  std::atomic<uint32_t> state;
  std::atomic<wex_client_handle> client;  // 0 while not connected
  velo_mutex lock;                        // recursive; guards the domain-list handles
  velo_signal signal;                     // kLocatorConnectionLost: the server went away
};
inline constexpr uint32_t kLocatorConnectionLost = 0x2;

Locator& locator();

// Start-up: state UNINIT, no client, the lock and signal object made.
void locator_state_init();

// Frees the entries of |handle| and empties its list.  Caller holds the
// locator lock.
void free_domain_entries(servreg_dl_handle* handle);

// Holds the locator lock for a scope.
struct LocatorLock : tp::VeloRLock {
  LocatorLock() : tp::VeloRLock(&locator().lock) {}
};

}  // namespace tp::servreg
