// The constant local database behind base/servreg_localdb.h.
#include "base/servreg_localdb.h"

#include "base/fatal.h"
#include "health/tms_log.h"

// Looks up constant facts about this domain by index in one fixed table, so the returned pointers
// stay valid while the program runs.
ERR_FATAL_SOURCE("servreg_localdb")

namespace {

constexpr uint32_t kLocalInstanceId = 180;
constexpr uint32_t kWord2 = 2;

// The first two entries point to a uint32_t and the others to text, so a caller must pick the cast
// by the index.
constexpr const void* kEntries[] = {
    &kLocalInstanceId,     // SERVREG_LOCALDB_INSTANCE_ID
    &kWord2,               // SERVREG_LOCALDB_WORD_2
    "zel/modem/tidepool",  // SERVREG_LOCALDB_DOMAIN_NAME
    "zel",                 // SERVREG_LOCALDB_SOC_NAME
    "modem",               // SERVREG_LOCALDB_SUBSYSTEM_NAME
    "tidepool",            // SERVREG_LOCALDB_PD_NAME
};
static_assert(std::size(kEntries) == SERVREG_LOCALDB_PD_NAME + 1);

}  // namespace

const void* servreg_localdb_info(int32_t index) {
  // Negative values are refused before the cast, which would turn them into huge indices.
  if (index < 0 || static_cast<size_t>(index) >= std::size(kEntries)) {
    TMS_LINE(tp::tms::Log::kRuntime, 0xF800E0C0, "ERR:Invalid param info %d", index);
    return nullptr;
  }
  return kEntries[index];
}
