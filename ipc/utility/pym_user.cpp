// pym client: the state words and values read once at start-up.
#include "ipc/utility/utility_clients.h"

pym_user_state pym_user = {-1, 0, 0, 0, 0};

namespace {

constexpr char kDevicePath[] = "/dev/utils/pym";
constexpr uint32_t kMethodStateA = 256;
constexpr uint32_t kMethodStateB = 257;
constexpr uint32_t kMethodValueA = 261;
constexpr uint32_t kMethodValueB = 262;
constexpr uint32_t kValueATrace = 0xF8026000;
constexpr uint32_t kValueBTrace = 0xF8026065;
constexpr uint32_t kTraceTag = 0x1F14;

}  // namespace

void pym_user_init() {
  // The words start at 0: a failed open or call leaves nothing stale.
  pym_user = {velo_dak_open(kDevicePath), 0, 0, 0, 0};
  const int h = pym_user.handle;
  (void)velo_dak_handle_invoke(h, kMethodStateA, &pym_user.state_a);
  (void)velo_dak_handle_invoke(h, kMethodStateB, &pym_user.state_b);
  (void)velo_dak_handle_invoke(h, kMethodValueA, &pym_user.value_a);
  (void)mtrace_user_record(kValueATrace, pym_user.value_a, kTraceTag, pym_user.value_a);
  (void)velo_dak_handle_invoke(h, kMethodValueB, &pym_user.value_b);
  (void)mtrace_user_record(kValueBTrace, pym_user.value_b, kTraceTag, pym_user.value_a);
}
