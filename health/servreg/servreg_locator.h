// The service locator client: the connection to the applications
// processor's service locator, and the domain lists it answers.
//
// The task "sr_retry_task" keeps a wex client of the locator (service 0x40,
// instance 1), reconnecting whenever the server goes away.  Each connection
// signals the run-control event "servreg_loc_init"; callbacks registered on
// that name (servreg_register_loc_avail_cb) run then.  A domain list names,
// for one service, the domains that offer it, each with an instance id and
// an optional service-data word; it is fetched in pages of up to 32 entries
// by the caller's own thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "health/servreg/servreg_locator_object.h"
#include "platform/platform.h"

inline constexpr uint32_t SERVREG_DL_SIGNATURE = 0xAAAABBBB;
// Status of a domain-list handle.
inline constexpr uint8_t SERVREG_DL_STATUS_NONE = 0xFF;  // nothing received, or the fetch failed
inline constexpr uint8_t SERVREG_DL_STATUS_OK = 0;
// How long each page of a domain list may take to arrive.
inline constexpr uint32_t SERVREG_DL_REQUEST_TIMEOUT_MS = 3000;
inline constexpr char SERVREG_LOC_INIT_EVENT[] = "servreg_loc_init";

struct servreg_dl_entry {
  char* domain_name;  // heap copy
  uint32_t instance_id;
  uint8_t service_data_valid;
  uint32_t service_data;
  servreg_dl_entry* next;
};

struct servreg_dl_handle {
  uint32_t signature;  // SERVREG_DL_SIGNATURE
  char* service_name;  // heap copy of the name last fetched
  uint8_t status;
  uint16_t total;             // as the locator reports it
  uint16_t db_rev_count;      // as the locator reports it
  servreg_dl_entry* entries;  // the entry received last first
};

// Init group 1, after the generic callback task: the locator's state, lock
// and signal; the root learns the domain's service-registry name
// (process-information kind 2); then the monitor and the notifier start, and
// the task "sr_retry_task" that connects to the locator.  Failures of their
// start-up are fatal.
void servreg_loc_task_init();

// The locator's connection: SERVREG_UNINIT until connected, SERVREG_UP while
// connected.
extern std::atomic<uint32_t> servreg_loc_state;
// Recursive; guards the domain-list handles.
extern velo_mutex servreg_loc_lock;
// Bit 0x2: the connection failed.
extern velo_signal servreg_loc_signal;

// Body of "sr_retry_task": connects (waiting until the locator is there),
// announces the locator, and after each loss of the server releases the
// client and connects again.  Ends only when the service object is missing,
// a connection attempt fails or the error callback cannot be set.
void servreg_loc_retry_task(void* unused);

// The locator client's callbacks, on the router reader's thread: the server
// went away (wakes the task to reconnect); an indication (decoded and
// dropped: none has an effect here).
void servloc_wex_error_cb(wex_client_handle client, int32_t error, void* data);
void servloc_wex_ind_cb(wex_client_handle client, uint32_t msg_id, const void* payload,
                        uint32_t len, void* data);

// SERVREG_UP while connected to the locator, else SERVREG_UNINIT.  Any thread.
uint32_t servreg_loc_get_state();

// A new, empty domain-list handle (status 0xFF).  Failing allocation is
// fatal.  Free it with servreg_free_domainlist_handle.
servreg_dl_handle* servreg_alloc_domainlist_handle();

// Fetches the domains offering |service_name| (at most 64 characters) into
// |handle|, one request per page of up to 32, each waiting at most 3000 ms;
// a handle fetched before is emptied first.  Blocks: the caller's thread,
// never the router reader's.
// Returns:
//   0   every domain the locator counts arrived; status 0.
//   -4  |handle| is null or not a domain-list handle.
//   -5  |service_name| is null or longer than 64 characters.
//   -1  not connected, the request failed or was refused, or the pages do
//       not add up to the total (a page without entries before the total,
//       more entries than the total); status 0xFF, the entries that did
//       arrive stay.
int32_t servreg_get_domainlist(const char* service_name, servreg_dl_handle* handle);

// The total the locator reported (0 for a bad handle).
uint32_t servreg_get_num_entries(servreg_dl_handle* handle);

// Entry |n| (1: the entry received last).  The name is the entry's own
// string, valid until the handle is fetched again or freed.
// Return 0; -4 null or invalid handle; -5 n is 0 or above the total; -1 the
// list holds fewer entries, or (service data) the entry has none.
int32_t servreg_get_entry_name(servreg_dl_handle* handle, uint32_t n, char** name);
int32_t servreg_get_entry_instance_id(servreg_dl_handle* handle, uint32_t n,
                                      uint32_t* instance_id);
int32_t servreg_get_entry_service_data(servreg_dl_handle* handle, uint32_t n,
                                       uint32_t* service_data);

// Frees the entries, the name and the handle (nothing for a bad handle).
void servreg_free_domainlist_handle(servreg_dl_handle* handle);

// Runs function(word1, word2) each time the locator connects (on the retry
// task).  0, or -5 for a null function or a failed (de)registration.
using servreg_loc_avail_fn = void (*)(void* word1, void* word2);
int32_t servreg_register_loc_avail_cb(servreg_loc_avail_fn function, void* word1, void* word2);
int32_t servreg_deregister_loc_avail_cb(servreg_loc_avail_fn function, void* word1, void* word2);

// The acknowledgement time-out from the locator.  servreg_monitor_init
// registers servreg_loc_avail_cb for the locator's availability; on the
// first connection it posts servreg_fetch_ack_timeout to the generic
// callback task and removes itself, so the time-out is fetched once.  The
// fetch reads the "tms/servreg" list: the entry of this domain's instance
// whose protection domain is "root_pd" gives the time-out in seconds in its
// service data (0 is refused: the time-out stays).  Every failure leaves the
// time-out as it was, with its line.
void servreg_loc_avail_cb(void* word1, void* word2);
void servreg_fetch_ack_timeout(uint32_t unused);
