// Domain lists of the service locator: fetching one in pages, and reading
// and freeing what arrived.
#include <cstring>

#include "base/fatal.h"
#include "health/servreg/servreg_dak.h"
#include "health/servreg/servreg_locator_internal.h"
#include "health/servreg/servreg_monitor_table.h"
#include "health/tms_log.h"

// Collects the domains that offer a service by asking the service locator over WEX, one page per
// request, and hangs them on the caller's handle. servreg_get_domainlist checks its arguments,
// clears what an earlier fetch left and repeats fetch_page until the entries received equal the
// total the responses announce. The locator lock is taken for short updates of the handle's list,
// name and counts, and is not held while a request is under way.
ERR_FATAL_SOURCE("servreg_locator")

using tp::servreg::LocatorLock;
using tp::tms::Log;

namespace {

// Reads through the pointer, so null has to be ruled out first. The signature is stamped when the
// handle is allocated.
bool handle_valid(const servreg_dl_handle* handle) {
  return handle->signature == SERVREG_DL_SIGNATURE;
}

void write_response_debug(int32_t error) {
  // An error of 0 means that an answer arrived, not that it was a success: a refusal by the
  // service is also recorded as 0.
  tp::servreg::locator_debug_ring().write(SR_LOC_DBG_DL_RESPONSE, static_cast<uint32_t>(error), 0);
  tp::servreg::write_locator_tick();
}

// A received entry, pushed at the head of the handle's list; the notifier
// is asked for its wex table entry.
void add_entry(servreg_dl_handle* handle, const servloc_domain_entry& received) {
  auto* entry = static_cast<servreg_dl_entry*>(brimheap_calloc(1, sizeof(servreg_dl_entry)));
  if (entry == nullptr) ERR_FATAL("srdl_entry calloc failed");
  entry->domain_name = static_cast<char*>(brimheap_calloc(1, SERVLOC_NAME_MAX + 1));
  if (entry->domain_name == nullptr) ERR_FATAL("srdl_entry->domain_name calloc failed");
  // At most SERVLOC_NAME_MAX bytes go into a zeroed buffer one byte longer, so the copy is
  // terminated even if the received name is not.
  std::memcpy(entry->domain_name, received.name, strnlen(received.name, SERVLOC_NAME_MAX));
  entry->instance_id = received.instance_id;
  if (received.service_data_valid == 1) {
    entry->service_data_valid = 1;
    entry->service_data = received.service_data;
  }
  servreg_dak_create_wex_entry(entry->domain_name, entry->instance_id);
  // Taken only for the push, when the entry is complete. Pushing at the head reverses the order:
  // A, B, C received reads back as C, B, A.
  LocatorLock lock;
  entry->next = handle->entries;
  handle->entries = entry;
}

// One page: 0 when it arrived and adds up, -1 otherwise (status 0xFF).
int32_t fetch_page(servreg_dl_handle* handle, const servloc_get_domain_list_req& req,
                   servloc_get_domain_list_resp* resp, uint32_t* received) {
  // Read once, so the handle tested for 0 is the one the request uses.
  const wex_client_handle client = tp::servreg::locator_client;
  tp::servreg::locator_debug_ring().write(SR_LOC_DBG_DL_REQUEST, handle, client);
  tp::servreg::write_locator_tick();
  TMS_TEXT_LINE(Log::kRuntime, "Requesting domainlist for %s ", handle->service_name);
  if (client == 0) {
    TMS_LINE(Log::kRuntime, 0xF800C060, "Handle is NULL");
    return -1;
  }
  // The buffer is reused for each page; the last page's flags and counts must not be taken for
  // this one's.
  std::memset(resp, 0, sizeof *resp);
  if (const int32_t rc = wecl_request_sync(client, SERVLOC_MSG_GET_DOMAIN_LIST, &req, sizeof req,
                                           resp, sizeof *resp, SERVREG_DL_REQUEST_TIMEOUT_MS);
      rc != 0) {
    handle->status = SERVREG_DL_STATUS_NONE;
    TMS_LINE(Log::kRuntime, 0xF800E0E8, "ERR:WEX send error: %d", rc);
    write_response_debug(rc);
    return -1;
  }
  // The request was delivered and answered, but the service itself reports a failure.
  if (resp->resp.result != 0) {
    handle->status = SERVREG_DL_STATUS_NONE;
    TMS_LINE(Log::kRuntime, 0xF800E0F0, "ERR:WEX error, Response: %d", resp->resp.error);
    write_response_debug(0);
    return -1;
  }
  write_response_debug(0);

  // Optional fields count only with their valid flag. With neither total nor list, both are 0,
  // which passes as a complete, empty result.
  const uint16_t total = resp->total_domains_valid != 0 ? resp->total_domains : 0;
  const uint32_t count = resp->domain_list_valid != 0 ? resp->domain_list_len : 0;
  {
    LocatorLock lock;
    handle->total = total;
    handle->db_rev_count = resp->db_rev_count_valid != 0 ? resp->db_rev_count : 0;
  }
  // A page that brings nothing before the total, or more than the total,
  // would have the loop ask for ever or overrun the count.
  if ((count == 0 && *received < total) || *received + count > total) {
    // With 3 of 5 received, an empty page is refused, and so is one of 3 entries, which would make
    // 6.
    handle->status = SERVREG_DL_STATUS_NONE;
    TMS_TEXT_LINE(Log::kRuntime, "ERR:Domains for %s do not add up: %d of %d", handle->service_name,
                  *received + count, total);
    return -1;
  }
  // Reached only by a page that adds up, so a refused page leaves no entries. Those of earlier
  // pages stay on the handle until the next fetch or free.
  for (uint32_t i = 0; i < count; ++i) add_entry(handle, resp->domain_list[i]);
  *received += count;
  handle->status = SERVREG_DL_STATUS_OK;
  return 0;
}

}  // namespace

// Takes no lock itself; the fetch calls it with the locator lock held.
void tp::servreg::free_domain_entries(servreg_dl_handle* handle) {
  for (servreg_dl_entry* entry = handle->entries; entry != nullptr;) {
    // Read before the entry that holds it is freed.
    servreg_dl_entry* next = entry->next;
    brimheap_free(entry->domain_name);
    brimheap_free(entry);
    entry = next;
  }
  // A repeated call then finds an empty list.
  handle->entries = nullptr;
}

// Does not return null, as running out of memory is fatal. The zeroed handle starts with an empty
// list.
servreg_dl_handle* servreg_alloc_domainlist_handle() {
  auto* handle = static_cast<servreg_dl_handle*>(brimheap_calloc(1, sizeof(servreg_dl_handle)));
  if (handle == nullptr) ERR_FATAL("servreg_dl_table_p calloc failed");
  handle->signature = SERVREG_DL_SIGNATURE;
  handle->status = SERVREG_DL_STATUS_NONE;
  return handle;
}

// Returns 0 when all domains arrived, -1 when a page failed, -4 for a null or invalid handle and
// -5 for a null or overlong name.
int32_t servreg_get_domainlist(const char* service_name, servreg_dl_handle* handle) {
  if (handle == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E0D0, "ERR:sr_dl_table NULL");
    return -4;
  }
  if (!handle_valid(handle)) {
    TMS_LINE(Log::kRuntime, 0xF800E0D8, "ERR:dlhandle has invalid signature");
    return -4;
  }
  if (service_name == nullptr) {
    TMS_LINE(Log::kRuntime, 0xF800E0E0, "ERR:service_name NULL");
    return -5;
  }
  // Looking one byte past the limit is enough to tell a name that just fits from one that is too
  // long.
  const size_t length = strnlen(service_name, SERVLOC_NAME_MAX + 1);
  if (length > SERVLOC_NAME_MAX) {
    // It would overrun the request's name.
    TMS_TEXT_LINE(Log::kRuntime, "ERR:service_name longer than %d characters", SERVLOC_NAME_MAX);
    return -5;
  }
  {
    // Fetched before: what the last fetch left goes first.
    LocatorLock lock;
    tp::servreg::free_domain_entries(handle);
    brimheap_free(handle->service_name);
    handle->service_name = static_cast<char*>(brimheap_calloc(1, length + 1));
    if (handle->service_name == nullptr) ERR_FATAL("sr_dl_table->service_name calloc failed");
    std::memcpy(handle->service_name, service_name, length);
    handle->total = 0;
    handle->db_rev_count = 0;
  }
  auto* resp = static_cast<servloc_get_domain_list_resp*>(
      brimheap_calloc(1, sizeof(servloc_get_domain_list_resp)));
  if (resp == nullptr) ERR_FATAL("servreg_loc_dl_resp calloc failed");
  servloc_get_domain_list_req req{};
  std::memcpy(req.service_name, service_name, length);

  uint32_t received = 0;
  int32_t result = 0;
  while ((result = fetch_page(handle, req, resp, &received)) == 0) {
    // Example: with a total of 5 and pages of 3 and 2, the first pass goes on with 3 of 5, and the
    // second stops at 5.
    if (received == handle->total) {
      TMS_TEXT_LINE(Log::kRuntime, "Received all domains for %s ", handle->service_name);
      break;
    }
    TMS_TEXT_LINE(Log::kRuntime, "Getting domains list for %s . Received: %d of %d",
                  handle->service_name, received, uint32_t{handle->total});
    req.domain_offset_valid = 1;
    // One more than the count so far: after 3 entries the next request asks from 4. The first
    // request carries no offset.
    req.domain_offset = received + 1;
  }
  brimheap_free(resp);
  return result;
}
