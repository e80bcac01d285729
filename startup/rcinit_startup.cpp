// Run-control start-up and the per-group handshake.
#include "devaccess/devaccess.h"
#include "diagnostics/diagnostics.h"
#include "health/health.h"
#include "startup/startup.h"
#include "tasks/tasks.h"

// Both handles are null until rcinit_lite_startup creates the name, which happens before the first
// group runs.
rce_handle_type* rcinit_lite_initgroups_rcesn = nullptr;
rce_handle_type* rcinit_lite_initgroups_rcevt = nullptr;

namespace {

constexpr char kInitGroupsName[] = "initgroups";
constexpr char kHandshakeName[] = "rcinit_lite:task:hs";
constexpr uint32_t kInitGroupsDone = 1;
constexpr char kStartupSource[] = "rcinit_lite_task";
// The start-up marker; the end line carries its lower-case form.
constexpr char kStartupMarker = 'A';

}  // namespace

void rcinit_lite_startup() {
  DALSYS_InitOnce(nullptr);
  // The run-control tables must exist before names are created in them and before the mask-change
  // raiser below can signal an event.
  rcecb_init();
  rcesn_init();
  rcevt_init();
  // The diagnostics client's mask-change events are run-control events.
  diag_set_mask_event_raiser([](const char* name) { return rcevt_signal_name(name) != nullptr; });
  rcinit_lite_initgroups_rcesn = rcesn_create_name(kInitGroupsName);
  rcinit_lite_initgroups_rcevt = rcevt_create_name(kInitGroupsName);
  // The task layer has to be up before the groups run, because group 8 defines a pax task.
  pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
  rcinit_lite_group_sequence();
  // Set only after group 8 has returned, so whoever sees state 1 knows that every init function
  // has been called and has returned.
  rcesn_signal_handle(rcinit_lite_initgroups_rcesn, kInitGroupsDone);
  rcevt_signal_handle(rcinit_lite_initgroups_rcevt);
  // Moves the letter to lower case: 'A' - 'A' + 'a' is 'a'.
  const char done_marker = static_cast<char>(kStartupMarker - 'A' + 'a');
  tp::tms::line(tp::tms::Log::kStartup, 0xF800C058, kStartupSource, 133,
                "%s:%d:RCInit Processing Done %c", done_marker);
}

void rcinit_lite_provide_handshake() {
  // Logged before the signal, so the line precedes anything a waiter does in response.
  tp::tms::line(tp::tms::Log::kStartup, 0xF800C050, kStartupSource, 68,
                "%s:%d:Providing handshake signal");
  rcevt_signal_name(kHandshakeName);
}
