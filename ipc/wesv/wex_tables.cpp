// The supported-message registry and the answers to messages 30 and 31.
#include "ipc/wesv/wex_tables.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ipc/wex/wex_service_object.h"
#include "tasks/tasks.h"

namespace {

// With this limit the bitmap of message 30 takes at most 1 + 65535 / 8 = 8192 bytes.
constexpr uint32_t kHighestMsgId = 0xFFFF;
constexpr uint16_t kErrInternal = 3;
constexpr uint16_t kErrInvalidMsgId = 42;

struct Registry {
  // Set up at run time by wex_tables_init(), so it must not be entered before g_tables_ready reads
  // true.
  pax_crit_sect_type crit;
  wex_tables_record* head;  // guarded by crit
};

constinit std::atomic<bool> g_tables_ready{false};
constinit Registry g_tables{};

// A failed answer: result 1 with |error| and nothing behind the result.
template <typename Resp>
void fail(Resp* resp, uint16_t error) {
  // Clearing the whole answer first also drops valid bytes, lengths and data written before the
  // failure was found.
  std::memset(resp, 0, sizeof *resp);
  resp->resp.result = 1;
  resp->resp.error = error;
}

// Copies the bits of |desc| into |out| (bit b of word w becomes bit b % 8 of
// byte 4w + b / 8) and sets its length without trailing zero bytes.
// Returns false when the fields need more than the array holds.
bool fill_fields(const wex_supported_fields_desc& desc, uint8_t* valid, uint32_t* len,
                 uint8_t* out) {
  // Byte i sits in word i / 4, so byte 6 is word 1 shifted right by 16. Shifting keeps the result
  // independent of the processor's byte order.
  auto byte_at = [&](uint64_t i) {
    return static_cast<uint8_t>(desc.words[i / 4] >> (8 * (i % 4)));
  };
  // The product is 64 bits wide, so a word count of 2^30 or more cannot wrap to a small length.
  uint64_t bytes = 4 * static_cast<uint64_t>(desc.word_count);
  while (bytes > 0 && byte_at(bytes - 1) == 0) --bytes;
  // Checked after the trimming, so a long descriptor whose tail is zero still fits, and before the
  // first write to the output.
  if (bytes > WEX_SUPPORTED_FIELDS_MAX) return false;
  *valid = 1;
  for (uint32_t i = 0; i < bytes; ++i) out[i] = byte_at(i);
  *len = static_cast<uint32_t>(bytes);
  return true;
}

}  // namespace

void wex_tables_init() {
  if (g_tables_ready.load(std::memory_order_acquire)) return;
  pax_os_crit_sect_init(&g_tables.crit);
  g_tables.head = nullptr;
  // Stored last with release order: a task whose acquire load sees true also sees the critical
  // section and the list head set up.
  g_tables_ready.store(true, std::memory_order_release);
}

// Before wex_tables_init() this returns null without touching the critical section. The records
// are copied under the lock so that the caller can walk them after it is released; each copy still
// points to the same supported table as its record.
wex_tables_record* wex_tables_find(uint32_t service_id, uint32_t instance_id) {
  if (!g_tables_ready.load(std::memory_order_acquire)) return nullptr;
  wex_tables_record* copies = nullptr;
  pax_os_crit_sect_enter(&g_tables.crit);
  for (const wex_tables_record* r = g_tables.head; r != nullptr; r = r->next) {
    if (r->service_id != service_id || r->instance_id != instance_id) continue;
    auto* copy = static_cast<wex_tables_record*>(std::malloc(sizeof(wex_tables_record)));
    if (copy == nullptr) break;  // what was copied so far is returned
    *copy = *r;
    // Replaces the link copied from the registry, which would lead the caller, and later the free
    // loop, into the registry's own records.
    copy->next = copies;
    copies = copy;
  }
  pax_os_crit_sect_leave(&g_tables.crit);
  return copies;
}

wex_tables_record* wex_tables_find_for_service(const wex_idl_service_object* service,
                                               uint32_t instance_id) {
  uint32_t service_id = 0;
  if (wex_idl_get_service_id(service, &service_id) != 0) return nullptr;
  return wex_tables_find(service_id, instance_id);
}

void wex_tables_list_free(wex_tables_record* list) {
  while (list != nullptr) {
    wex_tables_record* next = list->next;
    std::free(list);
    list = next;
  }
}

int32_t wex_fill_supported_msgs(const wex_supported_table* table, wex_supported_msgs_resp* resp) {
  if (table == nullptr || resp == nullptr) return -3;
  std::memset(resp, 0, sizeof *resp);
  resp->msgs_valid = 1;
  if (table->highest_msg_id > kHighestMsgId) {
    fail(resp, kErrInternal);
    return 0;
  }
  resp->msgs_len = 1 + table->highest_msg_id / 8;
  for (uint32_t id = 0; id <= table->highest_msg_id; ++id) {
    // Id 9 sets bit 1 of byte 1.
    if (table->entries[id] != nullptr) resp->msgs[id / 8] |= static_cast<uint8_t>(1u << (id % 8));
  }
  return 0;
}

int32_t wex_fill_supported_fields(const wex_supported_table* table, uint32_t msg_id,
                                  wex_supported_fields_resp* resp) {
  if (table == nullptr || resp == nullptr) return -3;
  std::memset(resp, 0, sizeof *resp);
  // The range check must come before the index, since the array ends at the highest id.
  const wex_supported_msg_entry* entry =
      msg_id <= table->highest_msg_id ? table->entries[msg_id] : nullptr;
  // An entry whose three descriptors are all null is answered like an unknown id.
  const bool any = entry != nullptr && (entry->fields[0] != nullptr ||
                                        entry->fields[1] != nullptr || entry->fields[2] != nullptr);
  if (!any) {
    fail(resp, kErrInvalidMsgId);
    return 0;
  }
  struct Out {
    uint8_t* valid;
    uint32_t* len;
    uint8_t* bytes;
  };
  const Out outs[3] = {
      {&resp->request_fields_valid, &resp->request_fields_len, resp->request_fields},
      {&resp->response_fields_valid, &resp->response_fields_len, resp->response_fields},
      {&resp->indication_fields_valid, &resp->indication_fields_len, resp->indication_fields},
  };
  for (uint32_t type = 0; type < 3; ++type) {
    if (entry->fields[type] == nullptr) continue;
    if (!fill_fields(*entry->fields[type], outs[type].valid, outs[type].len, outs[type].bytes)) {
      // Types already filled in by earlier rounds are wiped too, so the answer never carries part
      // of the fields.
      fail(resp, kErrInternal);
      return 0;
    }
  }
  return 0;
}
