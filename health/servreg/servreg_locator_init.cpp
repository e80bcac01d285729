// See servreg_locator.h: the locator's start-up hook.
#include <cstring>

#include "base/servreg_localdb.h"
#include "health/procinfo/procinfo.h"
#include "health/servreg/servreg_dak.h"
#include "health/servreg/servreg_locator.h"
#include "health/servreg/servreg_monitor.h"
#include "health/tms_task.h"

// Brings up the locator's shared state and then everything that uses it, in a fixed order. The
// state, lock and signal come first; the monitor registers its availability callback before the
// retry task exists, so it cannot miss the first connection.
std::atomic<uint32_t> servreg_loc_state{SERVREG_UNINIT};
velo_mutex servreg_loc_lock;
velo_signal servreg_loc_signal;

namespace {

constexpr uint32_t kRetryTaskStack = 2048;
constexpr uint16_t kRetryTaskPriority = 93;

}  // namespace

void servreg_loc_task_init() {
  servreg_loc_state = SERVREG_UNINIT;
  velo_mutex_init(&servreg_loc_lock);
  velo_signal_init(&servreg_loc_signal);

  // The driver takes a writable buffer: hand it a copy of the constant name.
  char name[PROCINFO_TEXT_SIZE] = {};
  const auto* domain = static_cast<const char*>(servreg_localdb_info(SERVREG_LOCALDB_DOMAIN_NAME));
  // A missing name counts as length 0, and the copy below then reads from an empty string because
  // memcpy must not be given null. A name that fills the buffer has no terminator, so the length
  // is passed along with it.
  const size_t length = domain != nullptr ? strnlen(domain, sizeof(name)) : 0;
  std::memcpy(name, domain != nullptr ? domain : "", length);
  procinfo_dak_access(PROCINFO_OP_SET, PROCINFO_KIND_DOMAIN_NAME, name,
                      static_cast<uint32_t>(length));

  servreg_monitor_init();
  servreg_dak_init();
  servreg_dak_notifier_start();

  tms_utils_task_create("sr_retry_task", kRetryTaskStack, kRetryTaskPriority,
                        servreg_loc_retry_task, nullptr, 1);
}
