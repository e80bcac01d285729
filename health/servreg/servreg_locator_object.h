// The service locator's wex service object: service 0x40, IDL 1.1, table
// format 6, and the message structures of its nine messages.  The client of
// this domain sends only request 0x21 (get domain list); the others are
// described so that every message of the service decodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc/ipc.h"

inline constexpr uint32_t SERVLOC_SERVICE_ID = 0x40;
inline constexpr uint32_t SERVLOC_IDL_MAJOR = 1;
inline constexpr uint32_t SERVLOC_IDL_MINOR = 1;
inline constexpr uint32_t SERVLOC_LIB_VERSION = 6;
// The instance of the locator on the applications processor.
inline constexpr uint32_t SERVLOC_INSTANCE = 1;

inline constexpr uint16_t SERVLOC_MSG_INDICATION_REGISTER = 0x20;
inline constexpr uint16_t SERVLOC_MSG_GET_DOMAIN_LIST = 0x21;
inline constexpr uint16_t SERVLOC_MSG_REGISTER_SERVICE_LIST = 0x22;
inline constexpr uint16_t SERVLOC_MSG_DATABASE_UPDATED = 0x23;  // indication
inline constexpr uint16_t SERVLOC_MSG_PD_DOWN = 0x24;

inline constexpr uint32_t SERVLOC_NAME_MAX = 64;      // characters of a name
inline constexpr uint32_t SERVLOC_DOMAIN_LIST_MAX = 32;  // entries per message
inline constexpr uint32_t SERVLOC_TEXT_MAX = 256;

// Type 0: one domain offering a service.
struct servloc_domain_entry {
  char name[SERVLOC_NAME_MAX + 1];
  uint32_t instance_id;
  uint8_t service_data_valid;
  uint32_t service_data;
};

struct servloc_indication_register_req {
  uint8_t enable_valid;
  uint8_t enable;
};

// Responses 0x20, 0x22 and 0x24 carry only the result.
struct servloc_result_resp {
  wex_result_type resp;
};

struct servloc_get_domain_list_req {
  char service_name[SERVLOC_NAME_MAX + 1];
  uint8_t domain_offset_valid;
  uint32_t domain_offset;  // 1-based index of the first domain wanted
};

struct servloc_get_domain_list_resp {
  wex_result_type resp;
  uint8_t total_domains_valid;
  uint16_t total_domains;
  uint8_t db_rev_count_valid;
  uint16_t db_rev_count;
  uint8_t domain_list_valid;
  uint32_t domain_list_len;
  servloc_domain_entry domain_list[SERVLOC_DOMAIN_LIST_MAX];
};

struct servloc_register_service_list_req {
  char service_name[SERVLOC_NAME_MAX + 1];
  uint32_t domain_list_len;
  servloc_domain_entry domain_list[SERVLOC_DOMAIN_LIST_MAX];
};

struct servloc_database_updated_ind {
  uint8_t unused;
};

struct servloc_pd_down_req {
  char domain_name[SERVLOC_NAME_MAX + 1];
  char reason[SERVLOC_TEXT_MAX + 1];
};

static_assert(offsetof(servloc_domain_entry, instance_id) == 68 &&
              offsetof(servloc_domain_entry, service_data_valid) == 72 &&
              offsetof(servloc_domain_entry, service_data) == 76 &&
              sizeof(servloc_domain_entry) == 80);
static_assert(sizeof(servloc_indication_register_req) == 2 && sizeof(servloc_result_resp) == 8);
static_assert(offsetof(servloc_get_domain_list_req, domain_offset_valid) == 65 &&
              offsetof(servloc_get_domain_list_req, domain_offset) == 68 &&
              sizeof(servloc_get_domain_list_req) == 72);
static_assert(offsetof(servloc_get_domain_list_resp, total_domains_valid) == 8 &&
              offsetof(servloc_get_domain_list_resp, total_domains) == 10 &&
              offsetof(servloc_get_domain_list_resp, db_rev_count_valid) == 12 &&
              offsetof(servloc_get_domain_list_resp, db_rev_count) == 14 &&
              offsetof(servloc_get_domain_list_resp, domain_list_valid) == 16 &&
              offsetof(servloc_get_domain_list_resp, domain_list_len) == 20 &&
              offsetof(servloc_get_domain_list_resp, domain_list) == 24 &&
              sizeof(servloc_get_domain_list_resp) == 2584);
static_assert(offsetof(servloc_register_service_list_req, domain_list_len) == 68 &&
              offsetof(servloc_register_service_list_req, domain_list) == 72 &&
              sizeof(servloc_register_service_list_req) == 2632);
static_assert(sizeof(servloc_database_updated_ind) == 1);
static_assert(offsetof(servloc_pd_down_req, reason) == 65 && sizeof(servloc_pd_down_req) == 322);

// The locator's service object for exactly (1, 1, 6); null for any other
// triple.  Context: any.  The object is constant and lives for the whole run.
const wex_idl_service_object* servloc_get_service_object(uint32_t idl_major, uint32_t idl_minor,
                                                         uint32_t library_version);
