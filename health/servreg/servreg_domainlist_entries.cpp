// Reading a fetched domain list, freeing it, and the callbacks that run
// when the locator connects.
#include "base/fatal.h"
#include "health/servreg/servreg_locator_internal.h"
#include "health/tms_log.h"
#include "runcontrol/runcontrol.h"

// Reads a fetched domain list by walking its linked entries, tears a list down, and passes
// connection callbacks on to run control. The accessors share entry_at, which checks the handle,
// its signature and the index in that order and yields an entry or an error code; the accessor
// then copies one field out. The public functions that take a handle hold the locator lock for
// their whole body, so a list cannot be freed under a reader. The two callback functions touch no
// handle and take no lock.
ERR_FATAL_SOURCE("servreg_locator")

using tp::servreg::LocatorLock;
using tp::tms::Log;

namespace {

// The message ids of one accessor's failures.
struct AccessorIds {
  uint32_t out_of_bounds;
  uint32_t bad_signature;
  uint32_t null_handle;
};
// One set per accessor, so the id in the log tells which of them failed although the checks are
// shared.
constexpr AccessorIds kNameIds{0xF800E108, 0xF800E110, 0xF800E118};
constexpr AccessorIds kInstanceIds{0xF800E120, 0xF800E128, 0xF800E130};
constexpr AccessorIds kServiceDataIds{0xF800E138, 0xF800E140, 0xF800E148};

// Entry n (1: the head) of |handle|, or the accessor's error in *|result|.
// Caller holds the locator lock.
const servreg_dl_entry* entry_at(const servreg_dl_handle* handle, uint32_t n,
                                 const AccessorIds& ids, int32_t* result) {
  if (handle == nullptr) {
    tp::tms::line(Log::kRuntime, ids.null_handle, err_fatal_source, __LINE__,
                  "%s:%d:ERR:dlhandle NULL");
    *result = -4;
    return nullptr;
  }
  if (handle->signature != SERVREG_DL_SIGNATURE) {
    tp::tms::line(Log::kRuntime, ids.bad_signature, err_fatal_source, __LINE__,
                  "%s:%d:ERR:dlhandle has invalid signature");
    *result = -4;
    return nullptr;
  }
  // The bound is the total the locator reported, not the number of entries held. After a fetch
  // that stopped early, an n between the two passes here and is caught by the walk.
  if (n == 0 || n > handle->total) {
    tp::tms::line(Log::kRuntime, ids.out_of_bounds, err_fatal_source, __LINE__,
                  "%s:%d:ERR:Given number is out of bounds");
    *result = -5;
    return nullptr;
  }
  const servreg_dl_entry* entry = handle->entries;
  // For n = 1 the loop takes no step and the head is returned; n = 37 takes 36 steps. Running off
  // the end of a short list leaves null, which becomes -1 without a log line.
  for (uint32_t i = 1; i < n && entry != nullptr; ++i) entry = entry->next;
  *result = entry != nullptr ? 0 : -1;
  return entry;
}

}  // namespace

uint32_t servreg_get_num_entries(servreg_dl_handle* handle) {
  LocatorLock lock;
  if (handle == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E100, "ERR:dlhandle NULL");
    return 0;
  }
  // A bad handle gives 0, and so does a good list without domains: the count alone does not tell
  // them apart.
  if (handle->signature != SERVREG_DL_SIGNATURE) {
    TMS_LINE(Log::kRuntime, 0xF800E0F8, "ERR:dlhandle has invalid signature");
    return 0;
  }
  TMS_LINE(Log::kRuntime, 0xF800C068, "Total domains: %d", uint32_t{handle->total});
  return handle->total;
}

int32_t servreg_get_entry_name(servreg_dl_handle* handle, uint32_t n, char** name) {
  LocatorLock lock;
  int32_t result = 0;
  // On failure *name keeps its old value, so the result must be looked at first.
  if (const servreg_dl_entry* entry = entry_at(handle, n, kNameIds, &result)) {
    *name = entry->domain_name;
  }
  return result;
}

int32_t servreg_get_entry_instance_id(servreg_dl_handle* handle, uint32_t n,
                                      uint32_t* instance_id) {
  LocatorLock lock;
  int32_t result = 0;
  if (const servreg_dl_entry* entry = entry_at(handle, n, kInstanceIds, &result)) {
    *instance_id = entry->instance_id;
  }
  return result;
}

int32_t servreg_get_entry_service_data(servreg_dl_handle* handle, uint32_t n,
                                       uint32_t* service_data) {
  LocatorLock lock;
  int32_t result = 0;
  const servreg_dl_entry* entry = entry_at(handle, n, kServiceDataIds, &result);
  if (entry == nullptr) return result;
  // This -1 is the same code as for a list shorter than n.
  if (entry->service_data_valid != 1) return -1;
  *service_data = entry->service_data;
  return 0;
}

void servreg_free_domainlist_handle(servreg_dl_handle* handle) {
  LocatorLock lock;
  if (handle == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E158, "ERR:sr_dl_table NULL");
    return;
  }
  if (handle->signature != SERVREG_DL_SIGNATURE) {
    TMS_LINE(Log::kRuntime, 0xF800E150, "ERR:dlhandle has invalid signature");
    return;
  }
  // The entries and the name are reached through the handle, so they must go before it; the
  // signature too is cleared while the memory is still owned.
  tp::servreg::free_domain_entries(handle);
  brimheap_free(handle->service_name);
  handle->signature = 0;
  brimheap_free(handle);
  TMS_LINE(Log::kRuntime, 0xF800C070, "Given dlhandle freed");
}

int32_t servreg_register_loc_avail_cb(servreg_loc_avail_fn function, void* word1, void* word2) {
  if (function == nullptr) return -5;
  return rcecb_register_ctx_name(SERVREG_LOC_INIT_EVENT, function, word1, word2) != nullptr ? 0
                                                                                            : -5;
}

int32_t servreg_deregister_loc_avail_cb(servreg_loc_avail_fn function, void* word1, void* word2) {
  if (function == nullptr) return -5;
  // Run control gets the same event name, function and two words as at registration.
  return rcecb_unregister_ctx_name(SERVREG_LOC_INIT_EVENT, function, word1, word2) != nullptr ? 0
                                                                                              : -5;
}
