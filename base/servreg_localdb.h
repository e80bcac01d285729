// The service registry's local database: the constant facts that tell the
// domain who it is in the registry's names.
//
// Folders below the health monitor ask it too (the diagnostics client
// announces the domain name to the root domain), so the declaration sits at
// the bottom of the domain; health/servreg/ holds the database and answers.
// Context: any thread; never blocks.
#pragma once

#include <cstdint>

// The entries, by index.
inline constexpr int32_t SERVREG_LOCALDB_INSTANCE_ID = 0;     // const uint32_t*: 180
inline constexpr int32_t SERVREG_LOCALDB_WORD_2 = 1;          // const uint32_t*: 2
inline constexpr int32_t SERVREG_LOCALDB_DOMAIN_NAME = 2;     // "zel/modem/tidepool"
inline constexpr int32_t SERVREG_LOCALDB_SOC_NAME = 3;        // "zel"
inline constexpr int32_t SERVREG_LOCALDB_SUBSYSTEM_NAME = 4;  // "modem"
inline constexpr int32_t SERVREG_LOCALDB_PD_NAME = 5;         // "tidepool"

// The address of entry |index| (a constant that lives for the whole run), or
// null for any other index, negative ones too, after message 0xF800E0C0 with
// the index and the health line "Invalid param info %d".
const void* servreg_localdb_info(int32_t index);
